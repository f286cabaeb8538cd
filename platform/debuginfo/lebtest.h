// LEB128 encoders for tests that build debug information byte by byte.
#ifndef PLATFORM_DEBUGINFO_LEBTEST_H_
#define PLATFORM_DEBUGINFO_LEBTEST_H_

#include <cstdint>
#include <string>

namespace platform::debuginfo {

// Appends `v` as unsigned LEB128, padded with continuation bytes to at
// least `pad` bytes (as some producers write numbers they patch later).
inline void PutUleb(std::string* out, std::uint64_t v, int pad = 0) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0 || pad > 1) b |= 0x80;
    out->push_back(static_cast<char>(b));
    --pad;
  } while (v != 0 || pad > 0);
}

// Appends `v` as signed LEB128, padded likewise.
inline void PutSleb(std::string* out, std::int64_t v, int pad = 0) {
  for (;;) {
    const std::uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic
    const bool done = ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) && pad <= 1;
    out->push_back(static_cast<char>(done ? b : b | 0x80));
    --pad;
    if (done) return;
  }
}

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_LEBTEST_H_
