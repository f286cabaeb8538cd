/*
 * Holds the out-of-line paths of the byte reader: LEB128 decoding that runs past one byte or past
 * the bytes at hand, bounded pread of a file stretch, and the window refills through which a
 * file-backed ByteReader sees its stretch. Window buffers come from a per-thread pool of up to
 * eight, which Refill takes from and which growth or destruction gives back to. The header's
 * inline fast paths call SlowUleb, SlowSleb and Refill only when the window runs short.
 */
#include "platform/debuginfo/byte_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::debuginfo {

Leb DecodeUlebSlow(const std::uint8_t* p, const std::uint8_t* end) {
  std::uint64_t v = 0;
  for (unsigned shift = 0; p < end; shift += 7) {
    const std::uint8_t b = *p++;
    // Bytes at shift 64 or more are still consumed but add nothing, which drops bits past 64 and
    // avoids a shift by 64 or more.
    if (shift < 64) v |= std::uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return {p, v};
  }
  // The bytes ran out before one without the high bit; a null end marks the number as cut short.
  return {nullptr, 0};
}

Leb DecodeSlebSlow(const std::uint8_t* p, const std::uint8_t* end) {
  std::uint64_t v = 0;
  for (unsigned shift = 0; p < end;) {
    const std::uint8_t b = *p++;
    if (shift < 64) v |= std::uint64_t{b & 0x7fu} << shift;
    shift += 7;
    if ((b & 0x80) == 0) {
      // Sign extension from bit 6 of the last byte: 0x40 alone leaves shift at 7 and fills bits 7
      // and up, giving -64. At shift 64 or more no bit is left to fill.
      if (shift < 64 && (b & 0x40)) v |= ~std::uint64_t{0} << shift;
      return {p, v};
    }
  }
  return {nullptr, 0};
}

std::size_t FileRange::ReadInto(std::uint64_t at, std::size_t n, void* dst) const {
  // A position at or past the size reads nothing, which also keeps size - at below from wrapping.
  if (at >= size) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
  auto* out = static_cast<char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd, out + done, n - done, static_cast<off_t>(offset + at + done));
    // A read interrupted by a signal is retried; any other error, or the end of the file, stops
    // with what was read so far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string FileRange::Read(std::uint64_t at, std::size_t n) const {
  std::string out;
  // Not the size the operation is handed: libstdc++ 12 hands it the new
  // capacity, which may be more than was asked for.
  out.resize_and_overwrite(n, [&](char* p, std::size_t) { return ReadInto(at, n, p); });
  return out;
}

std::string FileRange::String(std::uint64_t at) const {
  std::string out;
  char chunk[256];
  for (;;) {
    const std::size_t got = ReadInto(at, sizeof chunk, chunk);
    // Only the bytes actually read are searched, never the stale tail of chunk.
    const void* nul = std::memchr(chunk, 0, got);
    if (nul != nullptr) {
      out.append(chunk, static_cast<std::size_t>(static_cast<const char*>(nul) - chunk));
      return out;
    }
    // A short chunk with no NUL means the stretch or file ended first: the partial text is dropped
    // and the result is empty. A full chunk with no NUL moves on 256 bytes.
    if (got < sizeof chunk) return {};  // ran into the stretch's end
    out.append(chunk, got);
    at += got;
  }
}

namespace {

// Windows given back by readers that are done, for the next ones: a lookup
// makes and drops readers unit after unit, and fresh memory for each would
// cost a page fault per page.
class WindowPool {
 public:
  ~WindowPool() {
    for (Slot& s : slots_) delete[] s.buf;
  }
  // A buffer of at least `n` bytes, the smallest at hand; `*size` gets its
  // size.
  std::uint8_t* Take(std::size_t n, std::size_t* size) {
    Slot* best = nullptr;
    for (Slot& s : slots_) {
      // Best fit: the smallest free buffer that is big enough, so large buffers stay free for
      // large requests.
      if (s.buf != nullptr && s.size >= n && (best == nullptr || s.size < best->size)) best = &s;
    }
    if (best == nullptr) {
      *size = n;
      // No free buffer fits, so exactly n bytes are allocated; the buffer joins the pool when it
      // is given back.
      return new std::uint8_t[n];
    }
    std::uint8_t* buf = best->buf;
    *size = best->size;
    *best = {};
    return buf;
  }
  void Give(std::uint8_t* buf, std::size_t size) {
    for (Slot& s : slots_) {
      if (s.buf == nullptr) {
        s = {buf, size};
        return;
      }
    }
    // All eight slots are taken, so the buffer is freed rather than kept.
    delete[] buf;
  }

 private:
  struct Slot {
    std::uint8_t* buf = nullptr;
    std::size_t size = 0;
  };
  Slot slots_[8];
};

WindowPool& Pool() {
  // One pool per thread, so Take and Give need no locking, and a buffer given back stays with the
  // pool of the thread that gave it.
  thread_local WindowPool pool;
  return pool;
}

}  // namespace

ByteReader::~ByteReader() {
  // Only file readers set owned_, so only they hand a window back.
  if (owned_ != nullptr) Pool().Give(owned_, owned_size_);
}

bool ByteReader::Refill(std::size_t n) {
  const std::uint64_t at = pos();
  // A failed reader stays failed, and so does one past the end, one with fewer than n bytes left,
  // or one asked for zero bytes. end_ - at is computed only after at > end_ is ruled out, so it
  // cannot wrap.
  if (failed_ || at > end_ || end_ - at < n || n == 0) {
    Fail();
    return false;
  }
  if (range_ == nullptr) {
    // Memory holds the whole stretch: the window is all of it again.
    buf_ = mem_;
    base_ = 0;
    cur_ = mem_ + at;
    lim_ = mem_ + end_;
    return true;
  }
  // The window grows to the largest request seen and never shrinks; a buffer too small is given
  // back and a larger one taken.
  capacity_ = std::max(n, capacity_);
  if (owned_ == nullptr || owned_size_ < capacity_) {
    if (owned_ != nullptr) Pool().Give(owned_, owned_size_);
    owned_ = Pool().Take(capacity_, &owned_size_);
  }
  std::uint64_t start = at;
  if (backward_) {
    // After a step back, the window ends near at instead of starting there. It keeps ahead bytes
    // from at on (at least n, else up to 256) and spends the rest of the capacity before at. For
    // example, with capacity 4096, n 4 and at 10000: ahead is 256 and start is 10000 - 3840 =
    // 6160.
    const std::size_t ahead = std::max<std::size_t>(n, std::min<std::size_t>(256, capacity_));
    start = at - std::min<std::uint64_t>(at, capacity_ - ahead);
    backward_ = false;
  }
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, end_ - start));
  const std::size_t got = range_->ReadInto(start, want, owned_);
  base_ = start;
  buf_ = owned_;
  cur_ = buf_ + (at - start);
  lim_ = buf_ + got;
  // Fewer bytes came back than reach at + n, as when the file is shorter than the stretch claims,
  // so the reader fails with cur_ at the end of what was read.
  if (got < (at - start) + n) {
    cur_ = lim_;
    Fail();
    return false;
  }
  return true;
}

std::uint64_t ByteReader::SlowUleb() {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = U8();
    // Returns 0 rather than the bits gathered before the cut.
    if (failed_) return 0;
    if (shift < 64) v |= std::uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

std::int64_t ByteReader::SlowSleb() {
  std::uint64_t v = 0;
  int shift = 0;
  std::uint8_t b = 0;
  do {
    b = U8();
    if (failed_) return 0;
    if (shift < 64) v |= std::uint64_t{b & 0x7fu} << shift;
    shift += 7;
  } while (b & 0x80);
  // Sign extension works as in DecodeSlebSlow.
  if (shift < 64 && (b & 0x40)) v |= ~std::uint64_t{0} << shift;
  return static_cast<std::int64_t>(v);
}

void ByteReader::CString(std::string* text) {
  for (;;) {
    // Refill(1) fails when no byte is left, so a stretch that ends before the NUL fails the
    // reader, with text keeping what was appended so far.
    if (cur_ == lim_ && !Refill(1)) return;
    const void* nul = std::memchr(cur_, 0, static_cast<std::size_t>(lim_ - cur_));
    const std::uint8_t* stop = nul ? static_cast<const std::uint8_t*>(nul) : lim_;
    if (text) text->append(reinterpret_cast<const char*>(cur_), static_cast<std::size_t>(stop - cur_));
    cur_ = stop;
    if (nul) {
      // Steps past the NUL, so the next read begins after the string.
      ++cur_;
      return;
    }
  }
}

std::uint64_t ByteReader::UnitEnd(bool* dwarf64) {
  std::uint64_t len = U32();
  *dwarf64 = len == 0xffffffff;
  if (*dwarf64) len = U64();
  // len is compared with left() rather than added to pos(), so a huge 64-bit length cannot wrap
  // around 2^64; on failure end_ is returned, a position still inside the reader's bounds.
  if (failed_ || len > left()) {
    Fail();
    return end_;
  }
  return pos() + len;
}

}  // namespace platform::debuginfo
