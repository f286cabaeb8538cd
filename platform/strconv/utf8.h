// UTF-8 decoding and encoding, one code point at a time.
//
// DecodeRune never reads past the end of its input and never fails: an
// invalid or truncated sequence, an overlong form, a surrogate (U+D800 to
// U+DFFF) or a value above U+10FFFF is reported as one invalid byte, so
// callers that replace each invalid byte by U+FFFD, or escape it, treat
// every byte that is not part of valid UTF-8 alike.
#ifndef PLATFORM_STRCONV_UTF8_H_
#define PLATFORM_STRCONV_UTF8_H_

#include <string>
#include <string_view>

namespace platform::strconv {

inline constexpr char32_t kReplacementChar = U'\uFFFD';
inline constexpr char32_t kMaxRune = U'\U0010FFFF';

struct Rune {
  char32_t value;  // the code point; kReplacementChar when !valid
  int width;       // bytes taken from the input: 1 to 4 (1 when !valid)
  bool valid;
};

// The code point at the start of `s`. `s` must not be empty.
Rune DecodeRune(std::string_view s);

// Whether `r` is a code point that has a UTF-8 form: at most U+10FFFF and
// not a surrogate.
constexpr bool ValidRune(char32_t r) {
  return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF);
}

// Appends the UTF-8 form of `r`, which must satisfy ValidRune.
void AppendRune(std::string& out, char32_t r);

}  // namespace platform::strconv

#endif  // PLATFORM_STRCONV_UTF8_H_
