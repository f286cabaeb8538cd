// The one-line text form of a message.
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

#include "platform/protowire/message.h"

namespace platform::protowire {

// The text form of `*m`, or "<nil>" when `m` is null.
std::string String(const Message* m);

}  // namespace platform::protowire

#endif  // PLATFORM_PROTOWIRE_TEXT_H_
