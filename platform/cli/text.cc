/*
 * Formats and reads texts for the command-line parser: quoting for messages, integer and
 * truth-value readers, and a byte-wise edit distance. Quote walks its input one UTF-8 sequence at
 * a time with DecodeRune. It escapes invalid bytes as \xNN and hands each code point to
 * AppendQuotedRune, which QuoteLetter also uses and which BackQuote reaches through Quote.
 * AppendQuotedRune keeps printable code points as UTF-8 via Prints and AppendUtf8, and writes the
 * others as named or hex escapes. ParseInt and ParseBool report failures through ParseError, whose
 * message embeds the quoted input.
 */
#include "platform/cli/text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace platform::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at the start of `s`: the code point and its
// length, or -1 and 1 for a byte that does not start a valid sequence
// (overlong forms and surrogates included).
std::pair<int32_t, size_t> DecodeRune(std::string_view s) {
  // s must not be empty, because s[0] is read unchecked; Quote and BackQuote call this only while
  // text remains.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  int32_t rune;
  int32_t min;
  // Lead bytes 0xC0 and 0xC1 are excluded because every two-byte form they start is overlong. Lead
  // bytes above 0xF4 would go past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // A sequence cut off by the end of the text counts as one invalid byte, and decoding resumes at
  // the next byte.
  if (s.size() < len) return {-1, 1};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, with length 2.
    rune = (rune << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms. For example, E0 80 80 decodes to 0, which is below 0x800.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return {-1, 1};
  }
  return {rune, len};
}

// Code points at or above U+0080 that do not print: controls, separators
// other than the blank, format characters and private use. Sorted.
constexpr std::array<std::pair<int32_t, int32_t>, 20> kNonPrinting = {{
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},    {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},    {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xE000, 0xF8FF},    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
}};

bool Prints(int32_t rune) {
  // ASCII controls and DEL do not print; the space and every other ASCII character do.
  if (rune < 0x80) return rune >= 0x20 && rune != 0x7F;
  // A linear scan of the ranges. Any code point outside them counts as printing, unassigned ones
  // included.
  return std::none_of(
      kNonPrinting.begin(), kNonPrinting.end(),
      [rune](const auto& r) { return rune >= r.first && rune <= r.second; });
}

void AppendHex(std::string& out, uint32_t value, int digits) {
  // Emits exactly `digits` hex digits, most significant first: AppendHex(out, 0x7, 2) writes 07.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHex[(value >> shift) & 0xF];
  }
}

// rune must be a valid scalar value, as DecodeRune ensures. QuoteLetter passes only values below
// 0x100.
void AppendUtf8(std::string& out, int32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

// Appends `rune` as it stands inside a quoted text closed by `quote`.
void AppendQuotedRune(std::string& out, int32_t rune, char quote) {
  // The quote and the backslash are tested before Prints, because both print and would otherwise
  // pass through unescaped.
  if (rune == quote || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (Prints(rune)) {
    AppendUtf8(out, rune);
    return;
  }
  // Reached only for runes that do not print; every named escape is below 0x20.
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (rune < 0x80) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

// Message shape: the reader, then "parsing" and the quoted input, then the reason. Example: parse
// int: parsing "1x": invalid syntax.
errors::Error ParseError(std::string_view reader, std::string_view text,
                         std::string_view reason) {
  std::string message(reader);
  message += ": parsing ";
  message += Quote(text);
  message += ": ";
  message += reason;
  return errors::New(std::move(message));
}

char AsciiLower(char c) {
  // Only ASCII letters change, whatever the locale; other bytes, including those of UTF-8
  // sequences, stay as they are.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    auto [rune, len] = DecodeRune(text);
    // An invalid byte is written as its own value and skipped alone (len is 1), so decoding
    // resumes at the next byte.
    if (rune < 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      AppendQuotedRune(out, rune, '"');
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string QuoteLetter(unsigned char c) {
  std::string out = "'";
  // c is taken as a code point and is not decoded: 0xE9 prints, so it comes out as the two UTF-8
  // bytes of é.
  AppendQuotedRune(out, c, '\'');
  out += '\'';
  return out;
}

std::string BackQuote(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    auto [rune, len] = DecodeRune(rest);
    // The whole text is checked before anything is written. Any byte that would need an escape, or
    // a back quote that would end the text early, sends the entire text to Quote; the tab is the
    // only control character allowed.
    if (rune < 0 || rune == '`' || rune == 0x7F || rune == 0xFEFF ||
        (rune < 0x20 && rune != '\t')) {
      return Quote(text);
    }
    rest.remove_prefix(len);
  }
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

std::expected<int64_t, errors::Error> ParseInt(std::string_view text) {
  constexpr std::string_view kReader = "parse int";
  std::string_view s = text;
  bool negative = false;
  // At most one sign is taken. In "--5" the second '-' later fails as a non-digit.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // After a base prefix, or after the leading 0 of an octal number, an
  // underscore may come before the next digit.
  bool underscore_allowed = false;
  bool have_digit = false;
  // Requiring two characters makes "0" alone plain decimal zero.
  if (s.size() > 1 && s[0] == '0') {
    switch (AsciiLower(s[1])) {
      case 'x':
        base = 16, s.remove_prefix(2);
        break;
      case 'b':
        base = 2, s.remove_prefix(2);
        break;
      case 'o':
        base = 8, s.remove_prefix(2);
        break;
      default:
        // Any second character other than a prefix letter makes a leading-0 octal number whose 0
        // already counts as a digit. So "0_7" is accepted, and "08" fails because 8 is not below
        // 8.
        base = 8, s.remove_prefix(1), have_digit = true;
        break;
    }
    // Allows one underscore right after the prefix, so 0x_ff is accepted.
    underscore_allowed = true;
  }
  uint64_t value = 0;
  bool overflow = false;
  bool last_underscore = false;
  for (char c : s) {
    if (c == '_') {
      if (!underscore_allowed) {
        return std::unexpected(ParseError(kReader, text, "invalid syntax"));
      }
      // Cleared so that two underscores in a row fail; the next digit sets it again.
      underscore_allowed = false;
      last_underscore = true;
      continue;
    }
    int digit;
    const char lower = AsciiLower(c);
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (lower >= 'a' && lower <= 'f') {
      digit = lower - 'a' + 10;
    } else {
      // Anything outside 0-9 and a-f fails the check below, as does a letter beyond the base, such
      // as a in base 10.
      digit = base;  // not a digit in any base
    }
    if (digit >= base) {
      return std::unexpected(ParseError(kReader, text, "invalid syntax"));
    }
    // Tests value*base+digit > max without forming the overflowing product. Scanning continues
    // after an overflow, so a bad character later still reports invalid syntax rather than out of
    // range.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      overflow = true;
    } else {
      value = value * base + digit;
    }
    have_digit = true;
    underscore_allowed = true;
    last_underscore = false;
  }
  // Rejects "", a sign alone, a bare prefix such as 0x, and a trailing underscore such as 1_.
  if (!have_digit || last_underscore) {
    return std::unexpected(ParseError(kReader, text, "invalid syntax"));
  }
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // of INT64_MIN
  // A positive value may reach 2^63-1 and a negative one 2^63. So 9223372036854775808 is out of
  // range, while -9223372036854775808 is accepted.
  if (overflow || value > kMaxMagnitude - (negative ? 0 : 1)) {
    return std::unexpected(ParseError(kReader, text, "value out of range"));
  }
  if (negative) {
    // Negate in unsigned arithmetic: -2^63 has no positive counterpart.
    return static_cast<int64_t>(uint64_t{0} - value);
  }
  return static_cast<int64_t>(value);
}

std::expected<bool, errors::Error> ParseBool(std::string_view text) {
  // Matches are exact and case-sensitive: tRUE and yes are invalid.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::unexpected(ParseError("parse bool", text, "invalid syntax"));
}

int EditDistance(std::string_view a, std::string_view b, bool ignore_case) {
  auto at = [ignore_case](std::string_view s, size_t i) {
    return ignore_case ? AsciiLower(s[i]) : s[i];
  };
  // One row of the table at a time.
  std::vector<int> row(b.size() + 1);
  // Row for the empty prefix of a: reaching the first j bytes of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's value at j-1, which is overwritten as the loop goes.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      const int cost = at(a, i - 1) == at(b, j - 1) ? 0 : 1;
      // Takes the cheapest of deletion, insertion, and match or substitution. Example: for "ab"
      // against "b", the last row becomes [2,1], so the distance is 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  // An empty a returns b.size(), and an empty b returns a.size().
  return row[b.size()];
}

}  // namespace platform::cli
