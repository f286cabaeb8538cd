/*
 * Decodes and encodes UTF-8 one code point at a time. DecodeRune takes width and payload bits from
 * the lead byte, adds six bits per continuation byte, then rejects overlong forms and values that
 * are not code points. AppendRune is the inverse for valid code points.
 */
#include "platform/strconv/utf8.h"

#include <cstddef>
#include <cstdint>

namespace platform::strconv {

Rune DecodeRune(std::string_view s) {
  // Read without a check, so callers must pass a non-empty view.
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  constexpr Rune kInvalid{kReplacementChar, 1, false};
  int width;
  char32_t value;
  char32_t min;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above are never valid and fall to kInvalid.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    value = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    value = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    value = b0 & 0x07;
    min = 0x10000;
  } else {
    return kInvalid;
  }
  // Checked before any continuation byte is read, so a truncated sequence never reads past the
  // end.
  if (s.size() < static_cast<std::size_t>(width)) return kInvalid;
  for (int i = 1; i < width; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    value = (value << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ValidRune rejects
  // surrogates and values above U+10FFFF.
  if (value < min || !ValidRune(value)) return kInvalid;
  return {value, width, true};
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace platform::strconv
