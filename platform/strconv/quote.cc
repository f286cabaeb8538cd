/*
 * Quotes text for messages. Quote decodes the input one code point at a time, passes valid ones to
 * AppendQuotedRune and escapes each invalid byte as \xNN. QuoteRune uses the same per-code-point
 * escaper with the single quote. QuoteBackquoted first scans the text and falls back to Quote when
 * an escape would be needed. IsPrint decides what passes through unescaped: ASCII by range,
 * plane-final noncharacters by bit pattern, and everything else by binary search in kNonPrinting.
 */
#include "platform/strconv/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/strconv/utf8.h"

namespace platform::strconv {
namespace {

// Code points above ASCII that do not print, as sorted inclusive ranges;
// the noncharacters at the end of each plane are tested apart.
constexpr std::array<std::pair<char32_t, char32_t>, 25> kNonPrinting = {{
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    {0xF0000, 0x10FFFF},
}};

// Appends the code point `r` as it stands inside a text closed by `quote`.
void AppendQuotedRune(std::string& out, char32_t r, char quote) {
  // Tested before IsPrint because the closing quote and the backslash both print; the other quote
  // character falls through and stands as is.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x80) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Emits from the highest requested digit down, so digits = 2 with 0x1f gives "1f" and any higher
  // digits of value are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  // Matches xFFFE and xFFFF in every plane, for example 0x1FFFE, which is why the table leaves
  // them out.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  // The first range that ends at or after `r` is the only one that can
  // hold it.
  const auto it = std::lower_bound(
      kNonPrinting.begin(), kNonPrinting.end(), r,
      [](const auto& range, char32_t v) { return range.second < v; });
  // For r = 0xAC the first range ending at or after it is {0xAD, 0xAD}; 0xAC is below its start,
  // so it prints.
  return it == kNonPrinting.end() || r < it->first;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (r.valid) {
      AppendQuotedRune(out, r.value, '"');
    } else {
      out += "\\x";
      // DecodeRune reports width 1 for an invalid sequence, so only this byte is escaped and
      // decoding resumes at the next one: "\xFFa" gives \xff and then a.
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    }
    s.remove_prefix(r.width);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  // A value with no UTF-8 form becomes U+FFFD, which prints, so AppendQuotedRune is only ever
  // given a valid code point.
  AppendQuotedRune(out, ValidRune(r) ? r : kReplacementChar, '\'');
  out += '\'';
  return out;
}

std::string QuoteBackquoted(std::string_view s) {
  for (std::string_view rest = s; !rest.empty();) {
    const Rune r = DecodeRune(rest);
    // The tab is the one control character allowed. Any failure quotes the whole of s, not just
    // what is left of it.
    if (!r.valid || r.value == '`' || r.value == 0x7F || r.value == 0xFEFF ||
        (r.value < 0x20 && r.value != '\t')) {
      return Quote(s);
    }
    rest.remove_prefix(r.width);
  }
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

}  // namespace platform::strconv
