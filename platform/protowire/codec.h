// The proto2 wire codec over the schema tables of message.h.
//
// Encoding writes the set fields in ascending field-number order (an empty
// string or empty sub-message that is set is still written; a repeated field
// gives one entry per element; enums as the varint of their number, negative
// numbers as ten bytes), then the held bytes of set-aside fields.
//
// Decoding follows the rules the admin protocol relies on:
//   - the target is reset first;
//   - an enum field keeps the number as sent (the low 32 bits of the varint),
//     listed or not; a bool is true for any non-zero varint; strings are
//     taken as bytes;
//   - a singular message field that occurs again is merged into the record
//     it already holds; a later enum, bool or string value replaces an
//     earlier one; a repeated field gains one element per occurrence;
//   - a field the schema does not list, and a listed field whose wire type
//     does not fit, is set aside (its bytes appended to the message's held
//     bytes);
//   - when all bytes are read, every record of the tree must have its
//     required fields.
// Error texts: "unexpected EOF" (a varint or length running past its data, a
// varint longer than 64 bits, a set-aside group without its end),
// "proto: can't skip unknown wire type N" (wire types 4, 6 and 7) and
// "proto: required field \"PATH\" not set", PATH being the field names that
// lead to the missing field joined by ".". Which missing field is named: a
// message passes on the first report of its nested records, in the order the
// records arrived; failing that, when it lacks required fields itself, it
// names the last of them in field-number order.
//
// Memory stays proportional to the input: each record costs about a hundred
// bytes however few bytes it takes on the wire, so a 1 MiB reply made of
// empty nested records needs some 90 MB, the worst case (the reference C++
// library needs about half that for the same input). Recursion is bounded
// by kMaxDepth.
#ifndef PLATFORM_PROTOWIRE_CODEC_H_
#define PLATFORM_PROTOWIRE_CODEC_H_

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/protowire/message.h"

namespace platform::protowire {

using platform::errors::Error;

// How deep messages may nest on the wire. Only a schema that contains itself
// can come near it; decoding deeper fails with
// "proto: exceeded maximum nesting depth".
inline constexpr int kMaxDepth = 64;

// The fixed "unexpected EOF" error of the decoder.
const Error& ErrUnexpectedEOF();

// Encodes `m`. Fails, producing nothing, when a required field is unset
// anywhere in the tree, with "proto: required field \"PATH\" not set" (the
// first missing field found in field-number order, depth first).
std::expected<std::vector<std::uint8_t>, Error> Marshal(const Message& m);

// Resets `m` and decodes `data` into it. On failure `m` holds a partial
// result that the caller must not use.
Error Unmarshal(std::span<const std::uint8_t> data, Message& m);

}  // namespace platform::protowire

#endif  // PLATFORM_PROTOWIRE_CODEC_H_
