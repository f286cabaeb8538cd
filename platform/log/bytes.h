// Decoding shared by the readers of debug and unwind information: the
// variable-length numbers (LEB128) both formats use, and a bounded reader
// over bytes in memory.
#ifndef PLATFORM_LOG_BYTES_H_
#define PLATFORM_LOG_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::log {

// An unsigned LEB128 number from `r`, which offers `std::uint8_t U8()` and
// `bool failed() const`; 0 once `r` has failed. Bits past 64 are dropped.
template <typename Reader>
std::uint64_t ReadUleb(Reader& r) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = r.U8();
    if (r.failed()) return 0;
    if (shift < 64) v |= std::uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

// A signed LEB128 number, as ReadUleb.
template <typename Reader>
std::int64_t ReadSleb(Reader& r) {
  std::uint64_t v = 0;
  int shift = 0;
  std::uint8_t b = 0;
  do {
    b = r.U8();
    if (r.failed()) return 0;
    if (shift < 64) v |= std::uint64_t{b & 0x7fu} << shift;
    shift += 7;
  } while (b & 0x80);
  if (shift < 64 && (b & 0x40)) v |= ~std::uint64_t{0} << shift;
  return static_cast<std::int64_t>(v);
}

// Decodes an unsigned LEB128 number that lies whole in [*p, end), moving *p
// past it; false (and *p unmoved) when it does not, for the careful path
// above to take over. The common case, for readers with bytes at hand.
inline bool DecodeUlebInPlace(const std::uint8_t** p, const std::uint8_t* end,
                              std::uint64_t* value) {
  std::uint64_t v = 0;
  const std::uint8_t* q = *p;
  for (int shift = 0; q < end && shift < 64; shift += 7) {
    const std::uint8_t b = *q++;
    v |= std::uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) {
      *p = q;
      *value = v;
      return true;
    }
  }
  return false;
}

// Reads little-endian values from [p, end). A read past the end sets
// failed() and yields zeros, so callers check once after a run of reads.
struct MemReader {
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;

  MemReader() = default;
  MemReader(const std::uint8_t* begin, const std::uint8_t* stop) : p(begin), end(stop) {}
  explicit MemReader(std::string_view bytes)
      : p(reinterpret_cast<const std::uint8_t*>(bytes.data())), end(p + bytes.size()) {}

  bool failed() const { return failed_; }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  bool Has(std::size_t n) {
    if (!failed_ && left() >= n) return true;
    failed_ = true;
    return false;
  }
  void Skip(std::size_t n) {
    if (Has(n)) p += n;
  }
  std::uint64_t Fixed(std::size_t n) {
    if (!Has(n)) return 0;
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    p += n;
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Fixed(1)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Fixed(4)); }
  std::uint64_t Uleb() {
    std::uint64_t v;
    if (!failed_ && DecodeUlebInPlace(&p, end, &v)) return v;
    return ReadUleb(*this);
  }
  std::int64_t Sleb() { return ReadSleb(*this); }

 private:
  bool failed_ = false;
};

// The GNU build ID in a run of ELF notes (as in a PT_NOTE segment or an
// SHT_NOTE section); empty when there is none.
inline std::string_view BuildIdIn(std::string_view notes) {
  // Each note: name size, descriptor size, type, then both, 4-aligned.
  constexpr std::uint32_t kGnuBuildId = 3;
  MemReader r(notes);
  while (r.left() >= 12) {
    const std::uint32_t namesz = r.U32();
    const std::uint32_t descsz = r.U32();
    const std::uint32_t type = r.U32();
    const std::size_t name_len = (std::size_t{namesz} + 3) & ~std::size_t{3};
    const std::size_t desc_len = (std::size_t{descsz} + 3) & ~std::size_t{3};
    if (r.left() < name_len || r.left() - name_len < desc_len) break;
    const auto* name = reinterpret_cast<const char*>(r.p);
    if (type == kGnuBuildId && std::string_view(name, namesz) == std::string_view("GNU\0", 4)) {
      return std::string_view(name + name_len, descsz);
    }
    r.Skip(name_len + desc_len);
  }
  return {};
}

}  // namespace platform::log

#endif  // PLATFORM_LOG_BYTES_H_
