// The JSON form of messages and reading enum values from JSON text.
//
// JSON form: a message is an object whose members are its fields in
// field-number order under their schema names. An unset singular field and an
// empty repeated field are left out; a set field is written whatever its
// value (false, 0, "", or an object without members for an empty nested
// message). Strings are JSON strings, bools true/false, enums their decimal
// number (never the name), repeated fields arrays. Held bytes of set-aside
// fields are never written. Layout and escaping are those of
// platform::json::IndentWriter.
#ifndef PLATFORM_PROTOWIRE_JSON_FORM_H_
#define PLATFORM_PROTOWIRE_JSON_FORM_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/protowire/message.h"

namespace platform::protowire {

using platform::errors::Error;

// The JSON form of `*m` indented by `indent` per level, or "null" when `m` is
// null. No line break follows. Fails only for messages nested deeper than
// kMaxDepth (codec.h), which a schema that does not contain itself cannot
// build.
std::expected<std::string, Error> MarshalJSONIndent(const Message* m,
                                                    std::string_view indent);

// Reads one JSON value naming a value of `type`:
//   - text beginning with a double quote is decoded as a JSON string (its
//     error is returned when that fails) and looked up by name; an unknown
//     name fails with "unrecognized enum FLAT value \"NAME\"" (the name
//     %q-quoted, see Quote in platform/strconv/quote.h);
//   - other text is read as a JSON integer in the signed 32-bit range, listed
//     or not; the literal null gives 0; anything else fails with
//     "cannot unmarshal RAW into enum FLAT", RAW being the text quoted by
//     QuoteBackquoted.
std::expected<std::int32_t, Error> UnmarshalJSONEnum(const EnumType& type,
                                                     std::string_view text);

}  // namespace platform::protowire

#endif  // PLATFORM_PROTOWIRE_JSON_FORM_H_
