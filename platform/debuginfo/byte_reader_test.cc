#include "platform/debuginfo/byte_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/debuginfotest.h"

#include "platform/fdio/fdio.h"

namespace platform::debuginfo {
namespace {

// Junk around the bytes a file reader is given, so that a read outside its
// stretch shows as wrong bytes rather than as the end of the file.
constexpr std::string_view kJunkBefore = "\xa5\xa5\xa5\xa5\xa5";
constexpr std::string_view kJunkAfter = "\x01\x02\x03\x04\x05\x06\x07\x00";

// A file in memory holding `bytes` between two runs of junk; range() is the
// stretch of the bytes alone.
class StretchFile {
 public:
  explicit StretchFile(std::string_view bytes)
      : fd_(memfd_create("byte_reader_test", MFD_CLOEXEC)), size_(bytes.size()) {
    EXPECT_GE(fd_.get(), 0);
    const std::string all = std::string(kJunkBefore) + std::string(bytes) + std::string(kJunkAfter);
    EXPECT_FALSE(platform::fdio::WriteAll(fd_.get(), all));
  }
  FileRange range() const { return FileRange{fd_.get(), kJunkBefore.size(), size_}; }

 private:
  platform::fdio::UniqueFd fd_;
  std::uint64_t size_;
};

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// The window sizes every file-reader test runs through: every size up to a
// few times the largest value, so that refills land at every offset of
// every value, and a few of the sizes the readers use.
std::vector<std::size_t> WindowSizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= 40; ++n) sizes.push_back(n);
  for (std::size_t n : {48, 64, 100, 255, 256, 1000, 4096, 65536}) sizes.push_back(n);
  return sizes;
}

TEST(FileRangeTest, ReadsInsideItsStretchOnly) {
  const StretchFile file(std::string_view("hello\0world", 11));
  const FileRange r = file.range();
  EXPECT_EQ(r.Read(0, 5), "hello");
  EXPECT_EQ(r.Read(6, 100), "world");  // clipped at the stretch's end, not the file's
  EXPECT_EQ(r.Read(11, 1), "");
  EXPECT_EQ(r.Read(~std::uint64_t{0}, 1), "");
  char buf[16];
  EXPECT_EQ(r.ReadInto(3, sizeof buf, buf), 8u);
  EXPECT_EQ(r.String(0), "hello");
  EXPECT_EQ(r.String(6), "");  // "world" ends with the stretch, before its NUL
  EXPECT_EQ(r.String(5), "");  // the empty string
}

// Exactly as many bytes as asked for, whatever the string's growth: the
// C++ library may hand a string's writer more room than was asked for.
TEST(FileRangeTest, ReadsNoMoreThanAskedFor) {
  const StretchFile file(std::string(200, 'x'));
  for (std::size_t n = 0; n <= 100; ++n) EXPECT_EQ(file.range().Read(7, n).size(), n) << n;
}

TEST(FileRangeTest, StringLongerThanOneRead) {
  const std::string text(1000, 'x');
  const StretchFile file(text + '\0');
  EXPECT_EQ(file.range().String(0), text);
  EXPECT_EQ(file.range().String(999), "x");
  const StretchFile unterminated(text);
  EXPECT_EQ(unterminated.range().String(0), "");
}

TEST(ByteReaderTest, FixedSizeValuesAreLittleEndian) {
  const std::string bytes = Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
                                   0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12});
  const StretchFile file(bytes);
  const FileRange range = file.range();
  for (std::size_t window : WindowSizes()) {
    SCOPED_TRACE(window);
    ByteReader r(range, 0, UINT64_MAX, window);
    EXPECT_EQ(r.U8(), 0x01);
    EXPECT_EQ(r.U16(), 0x0302);
    EXPECT_EQ(r.U32(), 0x07060504u);
    EXPECT_EQ(r.U64(), 0x0f0e0d0c0b0a0908u);
    EXPECT_EQ(r.Fixed(3), 0x121110u);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.pos(), 18u);
    EXPECT_EQ(r.U8(), 0);  // past the end: zero, and failed
    EXPECT_TRUE(r.failed());
  }
  ByteReader m(bytes);
  EXPECT_EQ(m.Offset(false), 0x04030201u);
  EXPECT_EQ(m.Offset(true), 0x0c0b0a0908070605u);
  EXPECT_EQ(m.Fixed(9), 0u);  // no value has more than 8 bytes
  EXPECT_TRUE(m.failed());
}

// A value cut by the end of the stretch is zero and fails the reader, though
// the file goes on past the stretch.
TEST(ByteReaderTest, ValueCutByTheEnd) {
  const StretchFile file(Bytes({0x11, 0x22, 0x33}));
  const FileRange range = file.range();
  for (std::size_t window : WindowSizes()) {
    SCOPED_TRACE(window);
    ByteReader r(range, 0, UINT64_MAX, window);
    EXPECT_EQ(r.U8(), 0x11);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.failed());
    // A failed reader stays failed: later reads are zero too.
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.failed());
  }
  // The reader's own end bound holds too.
  ByteReader bounded(range, 0, 2);
  EXPECT_EQ(bounded.U16(), 0x2211);
  EXPECT_EQ(bounded.U8(), 0);
  EXPECT_TRUE(bounded.failed());
}

// A stretch that claims more than its file holds (a file cut short since its
// headers were read): what lies past the file's end fails, in either
// direction a reader moves.
TEST(ByteReaderTest, StretchPastTheFileEnd) {
  const std::string bytes(300, 'b');
  const StretchFile file(bytes);
  FileRange range = file.range();
  range.size += 1000;
  for (std::size_t window : {std::size_t{1}, std::size_t{64}, ByteReader::kDefaultWindow}) {
    SCOPED_TRACE(window);
    ByteReader r(range, 0, UINT64_MAX, window);
    r.Seek(1200);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.failed());
    r.Seek(600);  // back, to a window that would start inside the file
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.failed());
    r.Seek(299);
    EXPECT_EQ(r.U8(), 'b');
    EXPECT_EQ(r.U16(), 0x0201);  // the file's bytes after the stretch, as the stretch claims them
    EXPECT_FALSE(r.failed());
    r.Seek(305);  // three bytes before the file's end
    EXPECT_EQ(r.U64(), 0u);
    EXPECT_TRUE(r.failed());
  }
}

struct LebCase {
  const char* name;
  std::string bytes;  // followed by a sentinel byte in the test
  std::uint64_t uleb;
  std::int64_t sleb;
};

TEST(ByteReaderTest, Leb128) {
  const std::vector<LebCase> cases = {
      {"zero", Bytes({0x00}), 0, 0},
      {"one byte, top bit of seven", Bytes({0x7f}), 127, -1},
      {"one byte, positive", Bytes({0x3f}), 63, 63},
      {"one byte, sign bit", Bytes({0x40}), 64, -64},
      {"two bytes", Bytes({0x80, 0x01}), 128, 128},
      {"two bytes, negative", Bytes({0x80, 0x7f}), 16256, -128},
      {"three bytes", Bytes({0xe5, 0x8e, 0x26}), 624485, 624485},
      {"three bytes, negative", Bytes({0xc0, 0xbb, 0x78}), 1973696, -123456},
      {"padded zero", Bytes({0x80, 0x80, 0x80, 0x00}), 0, 0},
      {"all 64 bits", Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       ~std::uint64_t{0}, -1},
      {"int64 minimum", Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}),
       std::uint64_t{1} << 63, INT64_MIN},
      // Bits past the 64th are dropped, however many bytes follow.
      {"bits past 64 dropped", Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
       ~std::uint64_t{0}, -1},
      {"twelve bytes",
       Bytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 1, 1},
      {"twelve bytes, negative",
       Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
       ~std::uint64_t{0}, -1},
  };
  for (const LebCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.bytes + '\x5a';
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = begin + bytes.size();
    {
      const std::uint8_t* p = begin;
      std::uint64_t u = 0;
      ASSERT_TRUE(DecodeUleb(&p, end, &u));
      EXPECT_EQ(u, c.uleb);
      EXPECT_EQ(p, begin + c.bytes.size());
      p = begin;
      std::int64_t s = 0;
      ASSERT_TRUE(DecodeSleb(&p, end, &s));
      EXPECT_EQ(s, c.sleb);
      EXPECT_EQ(p, begin + c.bytes.size());
    }
    const StretchFile file(bytes);
    const FileRange range = file.range();
    for (std::size_t window : WindowSizes()) {
      SCOPED_TRACE(window);
      for (bool is_signed : {false, true}) {
        ByteReader r(range, 0, UINT64_MAX, window);
        if (is_signed) {
          EXPECT_EQ(r.Sleb(), c.sleb);
        } else {
          EXPECT_EQ(r.Uleb(), c.uleb);
        }
        EXPECT_EQ(r.pos(), c.bytes.size());
        EXPECT_EQ(r.U8(), 0x5a);
        EXPECT_FALSE(r.failed());
      }
    }
  }
}

TEST(ByteReaderTest, Leb128CutByTheEnd) {
  for (const std::string& bytes :
       {Bytes({0x80}), Bytes({0xff, 0xff}),
        Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80})}) {
    SCOPED_TRACE(bytes.size());
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint8_t* p = begin;
    std::uint64_t u = 7;
    std::int64_t s = 7;
    EXPECT_FALSE(DecodeUleb(&p, begin + bytes.size(), &u));
    EXPECT_FALSE(DecodeSleb(&p, begin + bytes.size(), &s));
    EXPECT_EQ(p, begin);  // unmoved

    const StretchFile file(bytes);
    const FileRange range = file.range();
    for (std::size_t window : WindowSizes()) {
      SCOPED_TRACE(window);
      ByteReader r(range, 0, UINT64_MAX, window);
      EXPECT_EQ(r.Uleb(), 0u);
      EXPECT_TRUE(r.failed());
      ByteReader t(range, 0, UINT64_MAX, window);
      EXPECT_EQ(t.Sleb(), 0);
      EXPECT_TRUE(t.failed());
    }
    ByteReader m(bytes);
    EXPECT_EQ(m.Uleb(), 0u);
    EXPECT_TRUE(m.failed());
  }
}

TEST(ByteReaderTest, CStrings) {
  const std::string long_text(300, 'q');
  const std::string bytes = std::string("abc\0\0", 5) + long_text + '\0' + "tail";
  const StretchFile file(bytes);
  const FileRange range = file.range();
  for (std::size_t window : WindowSizes()) {
    SCOPED_TRACE(window);
    ByteReader r(range, 0, UINT64_MAX, window);
    std::string text;
    r.CString(&text);
    EXPECT_EQ(text, "abc");
    text.clear();
    r.CString(&text);
    EXPECT_EQ(text, "");
    r.CString();  // passed over
    EXPECT_EQ(r.pos(), 5 + long_text.size() + 1);
    EXPECT_FALSE(r.failed());
    r.CString();  // "tail" has no NUL before the end
    EXPECT_TRUE(r.failed());
  }
}

TEST(ByteReaderTest, SkipAndSeek) {
  const std::string bytes = "0123456789";
  const StretchFile file(bytes);
  const FileRange range = file.range();
  for (std::size_t window : {std::size_t{1}, std::size_t{3}, ByteReader::kDefaultWindow}) {
    SCOPED_TRACE(window);
    ByteReader r(range, 0, UINT64_MAX, window);
    r.Skip(3);
    EXPECT_EQ(r.U8(), '3');
    r.Skip(6);  // to the end exactly
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.left(), 0u);
    r.Skip(1);
    EXPECT_TRUE(r.failed());
    r.Seek(2);  // clears the failure
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.U8(), '2');
    r.Skip(~std::uint64_t{0});  // no wrap past the end back into the stretch
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.U8(), 0);
    r.Seek(50);  // past the end: the next read fails
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.left(), 0u);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.failed());
    r.Seek(9);
    EXPECT_EQ(r.U8(), '9');
    r.Seek(0);  // backward, out of the window
    EXPECT_EQ(r.U8(), '0');
    r.Fail();
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.U8(), 0);
  }
  // A reader over positions [4, 7) of the stretch.
  ByteReader part(range, 4, 7);
  EXPECT_EQ(part.pos(), 4u);
  EXPECT_EQ(part.left(), 3u);
  part.Skip(4);
  EXPECT_TRUE(part.failed());
  part.Seek(4);
  EXPECT_EQ(part.Fixed(3), 0x363534u);
  EXPECT_EQ(part.U8(), 0);
  EXPECT_TRUE(part.failed());
}

struct UnitEndCase {
  const char* name;
  std::string bytes;
  bool ok;
  bool dwarf64;
  std::uint64_t end;  // when ok
};

TEST(ByteReaderTest, UnitEnd) {
  std::string body(20, 'x');
  const std::string escape = Bytes({0xff, 0xff, 0xff, 0xff});
  const std::vector<UnitEndCase> cases = {
      {"32-bit", Bytes({20, 0, 0, 0}) + body, true, false, 24},
      {"32-bit, shorter than the stretch", Bytes({5, 0, 0, 0}) + body, true, false, 9},
      {"32-bit, empty", Bytes({0, 0, 0, 0}) + body, true, false, 4},
      {"64-bit", escape + Bytes({20, 0, 0, 0, 0, 0, 0, 0}) + body, true, true, 32},
      {"32-bit, one byte past the end", Bytes({21, 0, 0, 0}) + body, false, false, 0},
      {"64-bit, past the end", escape + Bytes({21, 0, 0, 0, 0, 0, 0, 0}) + body, false, true, 0},
      // Lengths whose end would wrap around 2^64 back into the stretch.
      {"64-bit, wrapping", escape + Bytes({0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) + body,
       false, true, 0},
      {"reserved escape", Bytes({0xf0, 0xff, 0xff, 0xff}) + body, false, false, 0},
      {"cut in the 64-bit length", escape + Bytes({1, 0, 0}), false, true, 0},
      {"cut in the length", Bytes({1, 0}), false, false, 0},
  };
  for (const UnitEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StretchFile file(c.bytes);
    const FileRange range = file.range();
    for (std::size_t window : WindowSizes()) {
      SCOPED_TRACE(window);
      ByteReader r(range, 0, UINT64_MAX, window);
      bool dwarf64 = !c.dwarf64;
      const std::uint64_t end = r.UnitEnd(&dwarf64);
      EXPECT_EQ(r.failed(), !c.ok);
      if (c.ok) {
        EXPECT_EQ(dwarf64, c.dwarf64);
        EXPECT_EQ(end, c.end);
      } else {
        EXPECT_LE(end, c.bytes.size());  // never a position outside the stretch
      }
    }
  }
  // The end is checked against the reader's own end, not the stretch's.
  const StretchFile file(Bytes({20, 0, 0, 0}) + body);
  const FileRange range = file.range();
  ByteReader r(range, 0, 23);
  bool dwarf64 = false;
  r.UnitEnd(&dwarf64);
  EXPECT_TRUE(r.failed());
}

TEST(ByteReaderTest, WindowAndAdvance) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
  const StretchFile file(bytes);
  const FileRange range = file.range();
  for (std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    SCOPED_TRACE(window);
    ByteReader r(range, 10, UINT64_MAX, window);
    // More than the window holds: the window grows.
    auto [p, lim] = r.Window(30);
    ASSERT_GE(lim - p, 30);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 30), bytes.substr(10, 30));
    r.Advance(p + 25);
    EXPECT_EQ(r.pos(), 35u);
    EXPECT_EQ(r.U8(), 35);
    // Near the end: what is left, and no failure.
    r.Seek(95);
    auto [q, qlim] = r.Window(20);
    EXPECT_FALSE(r.failed());
    ASSERT_EQ(qlim - q, 5);
    EXPECT_EQ(q[4], 99);
    r.Advance(qlim);
    EXPECT_EQ(r.left(), 0u);
    auto [e, elim] = r.Window(1);
    EXPECT_EQ(e, elim);
    EXPECT_FALSE(r.failed());
    // A failed reader offers nothing.
    r.Seek(0);
    r.Skip(101);
    auto [f, flim] = r.Window(4);
    EXPECT_EQ(f, flim);
  }
  ByteReader m(bytes);
  m.Skip(40);
  auto [p, lim] = m.Window(8);
  EXPECT_EQ(lim - p, 60);  // memory: all of it
  EXPECT_EQ(p, m.here());
  EXPECT_EQ(*p, 40);
}

// One value of the stream the sweep below reads, and what reading it gives.
struct Item {
  enum Kind { kU8, kU16, kU32, kU64, kFixed3, kUleb, kSleb, kCString, kSkip, kWindow } kind;
  std::uint64_t start = 0;  // its position
  std::uint64_t end = 0;    // the position after it
  std::string want;         // what Read gives
};



// A stream of values of every kind and of many lengths, from a fixed
// generator: what it holds and the bytes.
struct Stream {
  std::vector<Item> items;
  std::string bytes;
};

Stream MakeStream() {
  Stream s;
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  const auto next = [&] {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return seed >> 11;
  };
  for (int i = 0; i < 400; ++i) {
    Item it;
    it.kind = static_cast<Item::Kind>(i % 10);
    it.start = s.bytes.size();
    const std::uint64_t v = next();
    const int bits = static_cast<int>(next() % 65);
    const std::uint64_t value = bits == 64 ? v << 11 : v & ((std::uint64_t{1} << bits) - 1);
    const int pad = static_cast<int>(next() % 13);
    switch (it.kind) {
      case Item::kU8:
      case Item::kU16:
      case Item::kU32:
      case Item::kU64:
      case Item::kFixed3: {
        const std::size_t n = it.kind == Item::kU8    ? 1
                              : it.kind == Item::kU16 ? 2
                              : it.kind == Item::kU32 ? 4
                              : it.kind == Item::kU64 ? 8
                                                      : 3;
        const std::uint64_t w = n == 8 ? value : value & ((std::uint64_t{1} << (8 * n)) - 1);
        for (std::size_t k = 0; k < n; ++k) s.bytes.push_back(static_cast<char>(w >> (8 * k)));
        it.want = std::to_string(w);
        break;
      }
      case Item::kUleb:
        PutUleb(&s.bytes, value, pad);
        it.want = std::to_string(value);
        break;
      case Item::kSleb: {
        const auto sv = static_cast<std::int64_t>(value) >> (next() % 2 ? 0 : 1);
        const std::int64_t signed_value = next() % 2 ? sv : ~sv;
        PutSleb(&s.bytes, signed_value, pad);
        it.want = std::to_string(signed_value);
        break;
      }
      case Item::kCString: {
        std::string text;
        for (std::uint64_t n = next() % 50; n > 0; --n)
          text += static_cast<char>('a' + next() % 26);
        s.bytes += text;
        s.bytes.push_back('\0');
        it.want = text;
        break;
      }
      case Item::kSkip:
      case Item::kWindow: {
        // Windows asked for stay small: a larger one grows the reader's.
        std::string text;
        for (std::uint64_t n = next() % (it.kind == Item::kSkip ? 70 : 9); n > 0; --n) {
          text += static_cast<char>(next());
        }
        s.bytes += text;
        it.want = it.kind == Item::kSkip ? std::to_string(text.size()) : text;
        break;
      }
    }
    it.end = s.bytes.size();
    s.items.push_back(std::move(it));
  }
  return s;
}

std::string Read(ByteReader& r, const Item& it) {
  switch (it.kind) {
    case Item::kU8:
      return std::to_string(r.U8());
    case Item::kU16:
      return std::to_string(r.U16());
    case Item::kU32:
      return std::to_string(r.U32());
    case Item::kU64:
      return std::to_string(r.U64());
    case Item::kFixed3:
      return std::to_string(r.Fixed(3));
    case Item::kUleb:
      return std::to_string(r.Uleb());
    case Item::kSleb:
      return std::to_string(r.Sleb());
    case Item::kCString: {
      std::string text;
      r.CString(&text);
      return text;
    }
    case Item::kSkip:
      r.Skip(it.end - it.start);
      return std::to_string(it.end - it.start);
    case Item::kWindow: {
      const std::size_t n = static_cast<std::size_t>(it.end - it.start);
      const auto [p, lim] = r.Window(n);
      if (static_cast<std::size_t>(lim - p) < n) return "short window";
      r.Advance(p + n);
      return std::string(reinterpret_cast<const char*>(p), n);
    }
  }
  return "";
}

// Reads items [first, last) in order; true when each gives what it should
// and ends where it should.
::testing::AssertionResult ReadsAll(ByteReader& r, const Stream& s, std::size_t first,
                                    std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    const Item& it = s.items[i];
    const std::string got = Read(r, it);
    if (got != it.want || r.pos() != it.end || r.failed()) {
      return ::testing::AssertionFailure()
             << "item " << i << " (kind " << it.kind << ") at " << it.start << ": got \"" << got
             << "\" ending at " << r.pos() << (r.failed() ? " failed" : "") << ", want \""
             << it.want << "\" ending at " << it.end;
    }
  }
  return ::testing::AssertionSuccess();
}

// The whole stream read through windows of every size, forwards and after
// seeks back, gives what reading it from memory gives.
TEST(ByteReaderTest, WindowSizesSweep) {
  Stream s = MakeStream();
  const std::size_t whole = s.items.size();
  s.bytes += Bytes({0xff, 0x80});  // a number cut by the end
  const StretchFile file(s.bytes);
  const FileRange range = file.range();
  const auto check = [&](ByteReader& r) {
    ASSERT_TRUE(ReadsAll(r, s, 0, whole));
    EXPECT_EQ(r.Uleb(), 0u);
    EXPECT_TRUE(r.failed());
    // Back, in steps that each land before the last window, then on.
    for (std::size_t first = whole - 7; first >= 37; first -= 37) {
      r.Seek(s.items[first].start);
      ASSERT_TRUE(ReadsAll(r, s, first, first + 7)) << "after a seek back to item " << first;
    }
    r.Seek(s.items[whole / 2].start);  // and forward again, over the window
    ASSERT_TRUE(ReadsAll(r, s, whole / 2, whole));
  };
  {
    SCOPED_TRACE("memory");
    ByteReader r(s.bytes);
    check(r);
  }
  for (std::size_t window : WindowSizes()) {
    SCOPED_TRACE(window);
    ByteReader r(range, 0, UINT64_MAX, window);
    check(r);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace platform::debuginfo
