// Quoting of texts for messages and error texts: double-quoted with
// backslash escapes, a single code point in single quotes, or back-quoted
// where the text needs no escape.
//
// What "prints": ASCII 0x20 to 0x7E, and code points above ASCII other
// than the C1 controls, the Unicode spaces other than the blank (U+00A0,
// U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000), the line and paragraph
// separators, format characters (soft hyphen, zero-width and bidirectional
// marks, the byte-order mark, the Arabic and other number and annotation
// marks, the interlinear annotation characters and the like), private-use
// code points and noncharacters (U+FDD0 to U+FDEF, and the last two code
// points of every plane). Code points not yet assigned pass through
// unescaped, so the table needs no full character database; the unassigned
// ones inside the blocks of format characters (U+2065, U+E0000 to U+E007F)
// are escaped with their neighbours.
#ifndef PLATFORM_STRCONV_QUOTE_H_
#define PLATFORM_STRCONV_QUOTE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::strconv {

// Appends the lowest `digits` hexadecimal digits of `value`, in lower case.
void AppendHex(std::string& out, std::uint32_t value, int digits);

// Whether the code point `r` prints (see above).
bool IsPrint(char32_t r);

// `s` in double quotes. Escaped: the double quote and the backslash (\" and
// \\); \a \b \f \n \r \t \v; other ASCII control characters and DEL as
// \xNN; each byte that is not part of valid UTF-8 as \xNN; other code points
// that do not print as \uNNNN, or \UNNNNNNNN above U+FFFF. Hex digits are in
// lower case. Everything else, the single quote included, stands as it is.
std::string Quote(std::string_view s);

// The code point `r` in single quotes, escaped as in Quote but with \' in
// place of \" (a double quote stands as it is). A value that is not a code
// point (a surrogate, or above U+10FFFF) is quoted as U+FFFD. A byte taken
// as a code point of its own number gives 'é' for 0xE9 and '\u0085' for
// 0x85.
std::string QuoteRune(char32_t r);

// `s` between back quotes when it holds no back quote, no control character
// other than the tab, no DEL, no byte-order mark and no invalid UTF-8, so
// that it reads unchanged; otherwise Quote(s).
std::string QuoteBackquoted(std::string_view s);

}  // namespace platform::strconv

#endif  // PLATFORM_STRCONV_QUOTE_H_
