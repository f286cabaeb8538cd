// The one-line text form of a message, and quoting helpers for error texts.
//
// Text form: each set field in field-number order as name, ":", value and a
// blank (a repeated field once per element); then the fields that decoding
// set aside, as field number, ":", value and a blank. No line breaks, no
// brackets around the whole message: a message without set fields is the
// empty text. Values: an enum by name (its decimal number when unlisted), a
// bool as true/false, a string in double quotes with newline, carriage
// return, tab, double quote and backslash escaped (\n \r \t \" \\) and
// every other byte outside 0x20..0x7E as a backslash and three octal digits,
// a nested message as "<", its own text form and ">". A set-aside varint
// or fixed-width value is an unsigned decimal number, a set-aside
// length-delimited value a quoted string escaped as above, a set-aside
// group "<" with its inner fields ">". Held bytes that do not form fields
// end the listing; messages nested deeper than kMaxDepth (codec.h) show as
// "<...>".
#ifndef PLATFORM_PROTOWIRE_TEXT_H_
#define PLATFORM_PROTOWIRE_TEXT_H_

#include <string>
#include <string_view>

#include "platform/protowire/message.h"

namespace platform::protowire {

// The text form of `*m`, or "<nil>" when `m` is null.
std::string String(const Message* m);

// `s` in double quotes with backslash escapes for double quotes, backslashes
// and characters that do not print (\a \b \f \n \r \t \v, \xNN for other
// ASCII controls and for bytes that are not valid UTF-8, \uNNNN or
// \UNNNNNNNN for other code points). Printable: ASCII 0x20..0x7E and code
// points beyond ASCII other than controls, spaces other than U+0020, line and
// paragraph separators, format characters, private-use code points and
// noncharacters.
std::string Quote(std::string_view s);

// `s` between backquotes when it holds no backquote, no control character
// other than tab, no DEL, no byte-order mark and no invalid UTF-8; else
// Quote(s).
std::string QuoteBackquoted(std::string_view s);

}  // namespace platform::protowire

#endif  // PLATFORM_PROTOWIRE_TEXT_H_
