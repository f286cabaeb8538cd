/*
 * Turns text into JSON string literals, and reads back a JSON string or a 32-bit integer.
 * AppendString copies runs of plain bytes, found through a 256-entry table, escapes the other
 * ASCII bytes itself and hands every byte from 0x80 up to DecodeRune. IndentWriter keeps one
 * has-entries flag per open object or array, plus a flag for a pending key. Each value first calls
 * BeforeValue, which writes the comma and the indented line break; Close pops a flag and uses it
 * to decide whether the bracket gets a line of its own. Both readers trim JSON white space and
 * refuse any text left after their one value.
 */
#include "platform/json/json.h"

#include <array>
#include <cstdio>
#include <limits>

#include "platform/strconv/quote.h"
#include "platform/strconv/utf8.h"

namespace platform::json {
namespace {

using platform::strconv::AppendRune;
using platform::strconv::DecodeRune;
using platform::strconv::kReplacementChar;
using platform::strconv::Rune;

void AppendUnicodeEscape(std::string& out, char32_t c) {
  out += "\\u";
  platform::strconv::AppendHex(out, c, 4);
}

// The bytes that stand for themselves inside a JSON string, as tables: the
// writer looks every byte of its text up in one of them.
constexpr std::array<bool, 256> PlainBytes(bool html_safe) {
  // The table starts all false, so bytes below 0x20 and every byte from 0x80 up always leave the
  // fast copy loop.
  std::array<bool, 256> plain{};
  // DEL (0x7F) is in this range and counts as plain, so it is written raw.
  for (int b = 0x20; b < 0x80; ++b) {
    plain[b] = b != '"' && b != '\\' &&
               !(html_safe && (b == '<' || b == '>' || b == '&'));
  }
  return plain;
}
constexpr auto kPlain = PlainBytes(false);
constexpr auto kPlainHTMLSafe = PlainBytes(true);

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A character as the reader's errors show it: 'x', or '\xNN' when it does not
// print.
std::string DescribeChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  // 0x7F counts as not printing here, so it shows as '\x7f'.
  if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", b);
  return buf;
}

Error ErrUnexpectedEnd() {
  return platform::errors::New("unexpected end of JSON input");
}

Error ErrInvalidChar(char c, std::string_view context) {
  return platform::errors::New("invalid character " + DescribeChar(c) + " " +
                               std::string(context));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits of a \u escape at s[i..]; -1 when they are not
// there.
long ReadHex4(std::string_view s, std::size_t i) {
  if (s.size() < i + 4) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = HexValue(s[i + k]);
    if (h < 0) return -1;
    // Four hex digits give at most 0xFFFF, so a successful result is never negative and -1 cannot
    // be mistaken for a value.
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

void AppendString(std::string& out, std::string_view s, Escape escape) {
  const bool html_safe = escape == Escape::kHTMLSafe;
  const std::array<bool, 256>& plain = html_safe ? kPlainHTMLSafe : kPlain;
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy runs of plain bytes at once: most text is plain.
    std::size_t run = i;
    while (run < s.size() && plain[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.substr(i, run - i));
    i = run;
    // Stops when the text ended inside a plain run, so s[i] is never read past the end.
    if (i == s.size()) break;
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // This covers the other control bytes, and <, > and & in HTML-safe mode only; in minimal
        // mode those three are plain and never reach this switch.
        default: AppendUnicodeEscape(out, b);  // other controls, <, >, &
      }
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s.substr(i));
    if (!r.valid) {
      out += "\\ufffd";
    } else if (html_safe && (r.value == 0x2028 || r.value == 0x2029)) {
      AppendUnicodeEscape(out, r.value);
    } else {
      // A valid sequence is copied byte for byte, not re-encoded.
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

void IndentWriter::NewLine(std::size_t depth) {
  out_ += '\n';
  const std::size_t width = depth * indent_.size();
  while (margin_.size() < width) margin_ += indent_;
  out_.append(margin_, 0, width);
}

void IndentWriter::BeforeValue() {
  // A value right after Key stays on the key's line after ": ". Key has already written the comma
  // and the line break.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_entries_.empty()) return;  // the top-level value
  // An element of an array.
  if (has_entries_.back()) out_ += ',';
  has_entries_.back() = true;
  // Depth is the number of open containers, so an element of the outermost array is indented once.
  NewLine(has_entries_.size());
}

void IndentWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  // A new container starts without entries; Close relies on this flag to write "{}" or "[]".
  has_entries_.push_back(false);
}

void IndentWriter::Close(char bracket) {
  const bool had_entries = has_entries_.back();
  has_entries_.pop_back();
  // After the pop, size() is the parent's depth, which puts the bracket at the indentation of the
  // line that opened it.
  if (had_entries) NewLine(has_entries_.size());
  out_ += bracket;
}

void IndentWriter::BeginObject() { Open('{'); }
void IndentWriter::EndObject() { Close('}'); }
void IndentWriter::BeginArray() { Open('['); }
void IndentWriter::EndArray() { Close(']'); }

void IndentWriter::Key(std::string_view name) {
  // Object members get their comma and line break here instead of in BeforeValue; the value that
  // follows sees after_key_ and adds nothing.
  if (has_entries_.back()) out_ += ',';
  has_entries_.back() = true;
  NewLine(has_entries_.size());
  AppendString(out_, name, Escape::kHTMLSafe);
  out_ += ": ";
  after_key_ = true;
}

void IndentWriter::String(std::string_view value) {
  BeforeValue();
  AppendString(out_, value, Escape::kHTMLSafe);
}

void IndentWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void IndentWriter::Int(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void IndentWriter::Null() {
  BeforeValue();
  out_ += "null";
}

std::string IndentWriter::Take() {
  std::string out = std::move(out_);
  // A moved-from string is only valid with an unspecified value; clearing it lets the writer start
  // a new document. margin_ is kept as a cache.
  out_.clear();
  has_entries_.clear();
  after_key_ = false;
  return out;
}

std::expected<std::string, Error> DecodeString(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return std::unexpected(ErrUnexpectedEnd());
  if (text[0] != '"') {
    return std::unexpected(
        ErrInvalidChar(text[0], "looking for beginning of string"));
  }
  std::string out;
  std::size_t i = 1;
  while (true) {
    if (i >= text.size()) return std::unexpected(ErrUnexpectedEnd());
    const char c = text[i];
    if (c == '"') {
      ++i;
      break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(ErrInvalidChar(c, "in string literal"));
    }
    if (c != '\\') {
      // A raw character is decoded and re-encoded. The tests show that a stray 0xFF comes out as
      // U+FFFD, so an invalid byte is replaced, not copied.
      const Rune r = DecodeRune(text.substr(i));
      AppendRune(out, r.value);
      i += r.width;
      continue;
    }
    if (i + 1 >= text.size()) return std::unexpected(ErrUnexpectedEnd());
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case '"': case '\\': case '/': out += e; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default:
        return std::unexpected(ErrInvalidChar(e, "in string escape code"));
    }
    const long u = ReadHex4(text, i);
    if (u < 0) {
      if (text.size() < i + 4) return std::unexpected(ErrUnexpectedEnd());
      std::size_t bad = i;
      while (HexValue(text[bad]) >= 0) ++bad;
      return std::unexpected(
          ErrInvalidChar(text[bad], "in \\u hexadecimal character escape"));
    }
    i += 4;
    char32_t r = static_cast<char32_t>(u);
    if (r >= 0xD800 && r <= 0xDFFF) {
      // A high surrogate combines with a directly following escaped low
      // surrogate; anything else is unpaired and becomes U+FFFD, leaving
      // what follows to be read on its own.
      long low = -1;
      // Only a high surrogate (below 0xDC00) looks ahead; a lone low surrogate goes straight to
      // U+FFFD.
      if (r < 0xDC00 && text.size() >= i + 6 && text[i] == '\\' &&
          text[i + 1] == 'u') {
        low = ReadHex4(text, i + 2);
      }
      if (low >= 0xDC00 && low <= 0xDFFF) {
        r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        i += 6;
      } else {
        r = kReplacementChar;
      }
    }
    AppendRune(out, r);
  }
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size()) {
    return std::unexpected(ErrInvalidChar(text[i], "after top-level value"));
  }
  return out;
}

std::expected<std::optional<std::int32_t>, Error> DecodeInt32(
    std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return std::unexpected(ErrUnexpectedEnd());
  if (text == "null") return std::optional<std::int32_t>();
  // The message quotes the trimmed text.
  const auto not_an_integer = [&] {
    return std::unexpected(platform::errors::New(
        "cannot unmarshal " + std::string(text) + " into a 32-bit integer"));
  };
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') {
    return not_an_integer();
  }
  // JSON allows no leading zeros: "0" stands alone.
  const std::size_t digits_begin = i;
  // A leading 0 ends the digits at once. In "01", i is left on '1', which is neither '.' nor 'e',
  // so the end check refuses it.
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  const std::size_t digits_end = i;
  bool fraction_or_exponent = false;
  if (i < text.size() && text[i] == '.') {
    fraction_or_exponent = true;
    ++i;
    const std::size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == begin) return not_an_integer();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    fraction_or_exponent = true;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == begin) return not_an_integer();
  }
  // The full number grammar is parsed first, yet any fraction or exponent is refused, even "1.0".
  if (i != text.size() || fraction_or_exponent) return not_an_integer();
  // The magnitude, stopping as soon as it leaves the 32-bit range.
  constexpr std::int64_t kLimit =
      static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  std::int64_t magnitude = 0;
  for (std::size_t k = digits_begin; k < digits_end; ++k) {
    magnitude = magnitude * 10 + (text[k] - '0');
    // kLimit is 2147483648. Stopping as soon as the magnitude passes it keeps the int64 from
    // overflowing, e.g. twenty nines fail at the tenth digit.
    if (magnitude > kLimit) return not_an_integer();
  }
  // 2147483648 is accepted only with a minus sign, which gives INT32_MIN.
  if (!negative && magnitude == kLimit) return not_an_integer();
  return std::optional<std::int32_t>(
      static_cast<std::int32_t>(negative ? -magnitude : magnitude));
}

}  // namespace platform::json
