// Text helpers of the command-line parser: quoting for messages, the flag
// value readers, and the edit distance behind "Did you mean this?".
//
// Quoting follows the conventions users of the tool's messages already
// know: double-quoted texts with backslash escapes, single-quoted letters,
// back-quoted texts where no escape is needed.
#ifndef PLATFORM_CLI_TEXT_H_
#define PLATFORM_CLI_TEXT_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace platform::cli {

// `text` in double quotes. Escaped: the double quote and the backslash
// (\" and \\); \a \b \f \n \r \t \v; other ASCII control characters and
// DEL as \xNN; bytes that are not valid UTF-8 as \xNN; code points that do
// not print as \uNNNN (or \UNNNNNNNN above U+FFFF). "Do not print" covers
// the C1 controls, the Unicode space separators other than the blank, the
// line and paragraph separators, format characters (soft hyphen,
// zero-width and bidirectional marks, the byte-order mark) and private use
// areas; code points not yet assigned pass through unescaped. Hex digits
// are in lower case.
std::string Quote(std::string_view text);

// The letter `c` in single quotes, escaped as in Quote (with \' in place of
// \"). A byte of 0x80 and above stands for the code point of that number,
// so 0xE9 is quoted as 'é' and 0x85 as '\u0085'.
std::string QuoteLetter(unsigned char c);

// `text` in back quotes when that needs no escape (no back quote, no
// control character other than the tab, no DEL, no byte-order mark, valid
// UTF-8); otherwise Quote(text).
std::string BackQuote(std::string_view text);

// Reads a signed 64-bit integer: an optional sign, then decimal digits, or
// a base prefix 0x/0X, 0b/0B, 0o/0O or a leading 0 (octal) and digits; one
// underscore may stand between two digits or after the prefix. Errors read
// "parse int: parsing \"<text>\": invalid syntax" (any other form, the
// empty text included) or "... : value out of range".
std::expected<int64_t, errors::Error> ParseInt(std::string_view text);

// Reads a truth value: 1 t T TRUE true True, or 0 f F FALSE false False.
// Error: "parse bool: parsing \"<text>\": invalid syntax".
std::expected<bool, errors::Error> ParseBool(std::string_view text);

// The Levenshtein distance between `a` and `b`, counting bytes; with
// `ignore_case` both are compared in ASCII lower case.
int EditDistance(std::string_view a, std::string_view b, bool ignore_case);

}  // namespace platform::cli

#endif  // PLATFORM_CLI_TEXT_H_
