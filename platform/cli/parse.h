// The readers of flag values: integers and truth values as they are written
// on a command line. Error messages quote the text with platform/strconv.
#ifndef PLATFORM_CLI_PARSE_H_
#define PLATFORM_CLI_PARSE_H_

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/errors/errors.h"

namespace platform::cli {

// Reads a signed 64-bit integer: an optional sign, then decimal digits, or
// a base prefix 0x/0X, 0b/0B, 0o/0O or a leading 0 (octal) and digits; one
// underscore may stand between two digits or after the prefix. Errors read
// "parse int: parsing \"<text>\": invalid syntax" (any other form, the
// empty text included) or "... : value out of range".
std::expected<int64_t, errors::Error> ParseInt(std::string_view text);

// Reads a truth value: 1 t T TRUE true True, or 0 f F FALSE false False.
// Error: "parse bool: parsing \"<text>\": invalid syntax".
std::expected<bool, errors::Error> ParseBool(std::string_view text);

}  // namespace platform::cli

#endif  // PLATFORM_CLI_PARSE_H_
