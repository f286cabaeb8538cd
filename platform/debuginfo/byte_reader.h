// The one reader of the binary formats here (ELF, DWARF debug information,
// call frame information): little-endian fixed-size values, LEB128 numbers
// and NUL-terminated strings, from bytes in memory or from a stretch of a
// file read on demand.
//
// Every read is checked against the end of what the reader was given. A
// read past it sets failed() and yields zeros, so a caller checks once after
// a run of reads, and a damaged or hostile file can only make a reader fail,
// never read outside its stretch.
#ifndef PLATFORM_DEBUGINFO_BYTE_READER_H_
#define PLATFORM_DEBUGINFO_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace platform::debuginfo {

// A stretch of an open file: `size` bytes at `offset`. Positions given to
// its methods count from the stretch's start. The file is read with
// pread(2) as bytes are needed, never mapped: a mapping brings in the
// neighbouring pages of every page touched, far more than the few windows
// a lookup needs. The descriptor belongs to someone else (see ElfFile).
struct FileRange {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  bool empty() const { return size == 0; }

  // Reads up to `n` bytes at `at` into `dst`, fewer where the stretch or the
  // file ends or the read fails; returns how many. The one place where the
  // readers here read a file.
  std::size_t ReadInto(std::uint64_t at, std::size_t n, void* dst) const;

  // Up to `n` bytes at `at`; for small reads.
  std::string Read(std::uint64_t at, std::size_t n) const;

  // The NUL-terminated string at `at`; empty when none ends inside the
  // stretch.
  std::string String(std::uint64_t at) const;
};

// A LEB128 number decoded from bytes at hand: its value and where it ends;
// `end` is null when it does not end before the bytes do.
struct Leb {
  const std::uint8_t* end;
  std::uint64_t value;  // a signed number's bits, sign-extended
};

// The careful paths of DecodeUlebAt and DecodeSlebAt: numbers longer than a
// byte, and those cut short.
Leb DecodeUlebSlow(const std::uint8_t* p, const std::uint8_t* end);
Leb DecodeSlebSlow(const std::uint8_t* p, const std::uint8_t* end);

// An unsigned LEB128 number that lies whole in [p, end). Bits past 64 are
// dropped. For loops that hold the bytes at hand; the one-byte numbers that
// most of debug information is made of take a few instructions.
[[gnu::always_inline]] inline Leb DecodeUlebAt(const std::uint8_t* p, const std::uint8_t* end) {
  if (p < end && *p < 0x80) [[likely]] return {p + 1, *p};
  return DecodeUlebSlow(p, end);
}

// A signed LEB128 number, as DecodeUlebAt.
[[gnu::always_inline]] inline Leb DecodeSlebAt(const std::uint8_t* p, const std::uint8_t* end) {
  if (p < end && *p < 0x80) [[likely]] {
    return {p + 1, (*p & 0x40) ? *p - std::uint64_t{0x80} : std::uint64_t{*p}};
  }
  // Two bytes: the line steps of line programs mostly are.
  if (end - p >= 2 && p[1] < 0x80) {
    const std::uint64_t v = std::uint64_t{p[0] & 0x7fu} | std::uint64_t{p[1]} << 7;
    return {p + 2, (p[1] & 0x40) ? v - (std::uint64_t{1} << 14) : v};
  }
  return DecodeSlebSlow(p, end);
}

// As DecodeUlebAt, moving *p past the number; false (and *p unmoved) when
// it does not end before `end`.
inline bool DecodeUleb(const std::uint8_t** p, const std::uint8_t* end, std::uint64_t* value) {
  const Leb n = DecodeUlebAt(*p, end);
  if (n.end == nullptr) return false;
  *p = n.end;
  *value = n.value;
  return true;
}

inline bool DecodeSleb(const std::uint8_t** p, const std::uint8_t* end, std::int64_t* value) {
  const Leb n = DecodeSlebAt(*p, end);
  if (n.end == nullptr) return false;
  *p = n.end;
  *value = static_cast<std::int64_t>(n.value);
  return true;
}

// Reads little-endian values from memory or through a window on a file
// stretch, as described at the top of this file. Positions count from the
// start of the memory or of the stretch.
class ByteReader {
 public:
  static constexpr std::size_t kDefaultWindow = 4096;

  // Over [begin, end) in memory.
  ByteReader(const std::uint8_t* begin, const std::uint8_t* end)
      : mem_(begin), end_(static_cast<std::uint64_t>(end - begin)), buf_(begin),
        cur_(begin), lim_(end) {}
  explicit ByteReader(std::string_view bytes)
      : ByteReader(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                   reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size()) {}

  // Over positions [pos, end) of `range` (end clipped to the range's size),
  // read through a window of `window` bytes that is reused as the reader
  // moves on, so a long walk holds only the window. `range` must outlive
  // the reader.
  ByteReader(const FileRange& range, std::uint64_t pos, std::uint64_t end = UINT64_MAX,
             std::size_t window = kDefaultWindow)
      : range_(&range), end_(std::min(end, range.size)), capacity_(window), base_(pos) {}

  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;
  ~ByteReader();

  std::uint64_t pos() const { return base_ + static_cast<std::uint64_t>(cur_ - buf_); }
  std::uint64_t end() const { return end_; }
  std::uint64_t left() const {
    const std::uint64_t p = pos();
    return p < end_ ? end_ - p : 0;
  }
  // Whether a read since construction or the last Seek went past the end.
  bool failed() const { return failed_; }
  // Marks the reader failed, as a read past the end does.
  void Fail() {
    failed_ = true;
    cur_ = lim_;  // every later read refills, and fails
  }
  // Moves to `pos` and clears failed().
  void Seek(std::uint64_t pos) {
    failed_ = false;
    MoveTo(pos);
  }
  void Skip(std::uint64_t n) {
    if (failed_ || n > left()) {
      Fail();
      return;
    }
    MoveTo(pos() + n);
  }

  std::uint8_t U8() {
    if (cur_ < lim_) return *cur_++;
    if (!Refill(1)) return 0;
    return *cur_++;
  }
  // A little-endian value of `n` bytes, n at most 8.
  std::uint64_t Fixed(std::size_t n) {
    if (n > 8) {
      Fail();
      return 0;
    }
    if (static_cast<std::size_t>(lim_ - cur_) < n && !Refill(n)) return 0;
    std::uint64_t v = 0;
    std::memcpy(&v, cur_, n);
    cur_ += n;
    return v;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Fixed(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Fixed(4)); }
  std::uint64_t U64() { return Fixed(8); }
  // A section offset: 8 bytes in the 64-bit DWARF format, else 4.
  std::uint64_t Offset(bool dwarf64) { return dwarf64 ? U64() : U32(); }
  // LEB128 numbers; bits past 64 are dropped.
  std::uint64_t Uleb() {
    std::uint64_t v;
    if (DecodeUleb(&cur_, lim_, &v)) return v;
    return SlowUleb();
  }
  std::int64_t Sleb() {
    std::int64_t v;
    if (DecodeSleb(&cur_, lim_, &v)) return v;
    return SlowSleb();
  }
  // A NUL-terminated string, appended to `text` when given, else passed
  // over. Fails where the stretch ends before the NUL.
  void CString(std::string* text = nullptr);

  // A unit's initial length (DWARF's 32- or 64-bit form): sets `dwarf64`
  // and returns where the unit ends, checked to lie inside the reader's
  // stretch (the reader fails when it does not).
  std::uint64_t UnitEnd(bool* dwarf64);

  // Direct access for tight decoding loops: makes the window hold at least
  // `n` bytes from the current position (fewer where the stretch ends) and
  // returns the bytes readable there; Advance then moves past those
  // consumed (to a point inside the returned span).
  std::pair<const std::uint8_t*, const std::uint8_t*> Window(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - cur_) < n && !failed_ && left() > 0) {
      Refill(static_cast<std::size_t>(std::min<std::uint64_t>(n, left())));
    }
    return {cur_, lim_};
  }
  void Advance(const std::uint8_t* to) { cur_ = to; }

  // For a reader over memory: the address of the byte at the current
  // position (the position itself is relative).
  const std::uint8_t* here() const { return cur_; }

 private:
  void MoveTo(std::uint64_t pos) {
    if (pos >= base_ && pos - base_ <= static_cast<std::uint64_t>(lim_ - buf_)) {
      cur_ = buf_ + (pos - base_);
      return;
    }
    // A step back, as a walk makes over lists written in reverse order: the
    // next window then ends just past `pos` rather than starting there.
    backward_ = pos < base_;
    base_ = pos;  // an empty window there, filled by the next read
    cur_ = lim_ = buf_;
  }
  // Moves the window to start at the current position with at least `n`
  // bytes in it; fails the reader when the stretch holds fewer.
  bool Refill(std::size_t n);
  std::uint64_t SlowUleb();
  std::int64_t SlowSleb();

  const FileRange* range_ = nullptr;  // null: memory
  const std::uint8_t* mem_ = nullptr;
  std::uint64_t end_;
  std::size_t capacity_ = 0;
  std::uint8_t* owned_ = nullptr;  // the window; not zeroed, every byte used is read first
  std::size_t owned_size_ = 0;
  std::uint64_t base_ = 0;  // the position of buf_[0]
  const std::uint8_t* buf_ = nullptr;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* lim_ = nullptr;
  bool failed_ = false;
  bool backward_ = false;
};

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_BYTE_READER_H_
