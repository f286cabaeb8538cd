/*
 * Reads flag value texts as a signed 64-bit integer or a truth value. Failures are reported as
 * "<reader>: parsing <quoted text>: <reason>". ParseInt takes one pass: an optional sign, an
 * optional base prefix, then digits gathered into an unsigned magnitude. Overflow is only noted
 * while scanning, and the range is checked after the whole text is read, so a malformed text is
 * always reported as a syntax error first.
 */
#include "platform/cli/parse.h"

#include <limits>
#include <string>
#include <utility>

#include "platform/strconv/quote.h"

namespace platform::cli {
namespace {

errors::Error ParseError(std::string_view reader, std::string_view text,
                         std::string_view reason) {
  std::string message(reader);
  message += ": parsing ";
  message += strconv::Quote(text);
  message += ": ";
  message += reason;
  return errors::New(std::move(message));
}

// Folds only ASCII letters and does not depend on the locale.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::expected<int64_t, errors::Error> ParseInt(std::string_view text) {
  constexpr std::string_view kReader = "parse int";
  std::string_view s = text;
  bool negative = false;
  // Only one sign is taken, so "--5" fails on its second '-'.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // After a base prefix, or after the leading 0 of an octal number, an
  // underscore may come before the next digit.
  bool underscore_allowed = false;
  bool have_digit = false;
  // A prefix needs at least two characters, so a lone "0" stays decimal zero.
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
        // The leading 0 counts as a digit, so "00" is 0, and "0_" fails only for ending in an
        // underscore. "08" fails because 8 is no octal digit.
        base = 8, s.remove_prefix(1), have_digit = true;
        break;
    }
    // An underscore may come right after a prefix, as in "0x_1e", but not two in a row.
    underscore_allowed = true;
  }
  uint64_t value = 0;
  bool overflow = false;
  bool last_underscore = false;
  for (char c : s) {
    // Clearing `underscore_allowed` here rejects "3__0", and a leading "_30" fails because nothing
    // allowed it yet.
    if (c == '_') {
      if (!underscore_allowed) {
        return std::unexpected(ParseError(kReader, text, "invalid syntax"));
      }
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
      // Letters past 'f', and 'a'..'f' in bases below 16, fall through to this failing value.
      digit = base;  // not a digit in any base
    }
    if (digit >= base) {
      return std::unexpected(ParseError(kReader, text, "invalid syntax"));
    }
    // Checks digit and base before multiplying, so `value` never wraps. Scanning goes on after an
    // overflow, and "99999999999999999999x" is still reported as a syntax error.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      overflow = true;
    } else {
      value = value * base + digit;
    }
    have_digit = true;
    underscore_allowed = true;
    last_underscore = false;
  }
  // No digits covers "", "+" and "0x"; a final underscore covers "30_".
  if (!have_digit || last_underscore) {
    return std::unexpected(ParseError(kReader, text, "invalid syntax"));
  }
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // of INT64_MIN
  // A positive value may reach 2^63-1 and a negative one 2^63. "9223372036854775808" fails as
  // positive, but as "-9223372036854775808" it is INT64_MIN.
  if (overflow || value > kMaxMagnitude - (negative ? 0 : 1)) {
    return std::unexpected(ParseError(kReader, text, "value out of range"));
  }
  if (negative) {
    // Negate in unsigned arithmetic: -2^63 has no positive counterpart.
    return static_cast<int64_t>(uint64_t{0} - value);
  }
  return static_cast<int64_t>(value);
}

// Only the twelve exact spellings are accepted, case included, so "tRUE", "yes" and "" fail.
std::expected<bool, errors::Error> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::unexpected(ParseError("parse bool", text, "invalid syntax"));
}

}  // namespace platform::cli
