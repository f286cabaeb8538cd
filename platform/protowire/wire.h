// Wire-format primitives shared by the codec and the text form: varints,
// tags and skipping one field's value. Reads never go past the end of the
// data they are given.
#ifndef PLATFORM_PROTOWIRE_WIRE_H_
#define PLATFORM_PROTOWIRE_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::protowire::wire {

enum WireType : int {
  kVarint = 0,
  kFixed64 = 1,
  kBytes = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// A read position in a byte range.
struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;

  explicit Cursor(std::span<const std::uint8_t> data)
      : p(data.data()), end(data.data() + data.size()) {}
  explicit Cursor(std::string_view data)
      : p(reinterpret_cast<const std::uint8_t*>(data.data())),
        end(p + data.size()) {}
  bool done() const { return p == end; }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

// Reads one varint. False when it runs past the end or does not fit in 64
// bits (more than ten bytes, or a tenth byte above 1); the cursor is then
// unspecified.
bool ReadVarint(Cursor& c, std::uint64_t& value);

// Reads a length-delimited value's length and takes that many bytes.
bool ReadBytes(Cursor& c, std::span<const std::uint8_t>& value);

// Reads a little-endian fixed-width value of `width` (4 or 8) bytes.
bool ReadFixed(Cursor& c, int width, std::uint64_t& value);

// Skips the value of a field whose tag (of wire type `wire_type`) has just
// been read. A group is skipped to its end, counting nested groups without
// recursion; an end-group tag closes the innermost open group whatever its
// number. Errors: "unexpected EOF", "proto: can't skip unknown wire type N".
platform::errors::Error SkipValue(Cursor& c, int wire_type);

// The error for a wire type that cannot be skipped (4, 6, 7).
platform::errors::Error ErrCannotSkip(int wire_type);

void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t value);
std::size_t VarintSize(std::uint64_t value);
inline std::uint64_t Tag(std::int32_t number, WireType type) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 3) |
         static_cast<std::uint64_t>(type);
}

}  // namespace platform::protowire::wire

#endif  // PLATFORM_PROTOWIRE_WIRE_H_
