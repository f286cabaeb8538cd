/*
 * Reads wire-format values through a Cursor and encodes varints. Each reader advances the cursor
 * past what it consumed and returns false rather than read past end. SkipValue builds on the
 * readers to pass over one field's value, counting nested groups in a loop. AppendVarint and
 * VarintSize are the encoding side of ReadVarint.
 */
#include "platform/protowire/wire.h"

#include "platform/protowire/codec.h"

namespace platform::protowire::wire {

bool ReadVarint(Cursor& c, std::uint64_t& value) {
  std::uint64_t v = 0;
  // Ten groups of seven bits cover 64 bits. The byte at i == 9 lands at bit 63, so only 0 or 1
  // fits there: 2^64-1 is nine 0xFF bytes and then 0x01.
  for (int i = 0; i < 10; ++i) {
    if (c.p == c.end) return false;
    const std::uint8_t b = *c.p++;
    // Checked before the shift, so a tenth byte above 1 fails even when it would otherwise end the
    // varint.
    if (i == 9 && b > 1) return false;
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      value = v;
      return true;
    }
  }
  return false;
}

bool ReadBytes(Cursor& c, std::span<const std::uint8_t>& value) {
  std::uint64_t n;
  // The length is compared with what is left before the span is built, so a declared length larger
  // than the data fails instead of overrunning.
  if (!ReadVarint(c, n) || n > c.left()) return false;
  value = std::span<const std::uint8_t>(c.p, static_cast<std::size_t>(n));
  c.p += n;
  return true;
}

bool ReadFixed(Cursor& c, int width, std::uint64_t& value) {
  if (c.left() < static_cast<std::size_t>(width)) return false;
  std::uint64_t v = 0;
  // Walks from the highest byte down, so the bytes 01 02 03 04 give 0x04030201.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | c.p[i];
  c.p += width;
  value = v;
  return true;
}

platform::errors::Error ErrCannotSkip(int wire_type) {
  return platform::errors::New("proto: can't skip unknown wire type " +
                               std::to_string(wire_type));
}

// Skips one value of a wire type other than a group's start or end.
static bool SkipPlain(Cursor& c, int wire_type) {
  std::uint64_t ignored;
  std::span<const std::uint8_t> ignored_bytes;
  switch (wire_type) {
    case kVarint: return ReadVarint(c, ignored);
    case kFixed64: return ReadFixed(c, 8, ignored);
    case kBytes: return ReadBytes(c, ignored_bytes);
    case kFixed32: return ReadFixed(c, 4, ignored);
    default: return false;
  }
}

platform::errors::Error SkipValue(Cursor& c, int wire_type) {
  // Rejects end-group and types 6 and 7, which have no value to skip.
  if (wire_type == kEndGroup || wire_type > kFixed32) {
    return ErrCannotSkip(wire_type);
  }
  if (wire_type != kStartGroup) {
    if (!SkipPlain(c, wire_type)) return ErrUnexpectedEOF();
    return {};
  }
  // The group just opened counts as one; nested start-group tags raise the count and any end-group
  // tag lowers it.
  std::size_t open = 1;
  while (open > 0) {
    std::uint64_t tag;
    if (!ReadVarint(c, tag)) return ErrUnexpectedEOF();
    const int type = static_cast<int>(tag & 7);
    if (type == kStartGroup) {
      ++open;
    } else if (type == kEndGroup) {
      --open;
    } else if (type > kFixed32) {
      return ErrCannotSkip(type);
    } else if (!SkipPlain(c, type)) {
      return ErrUnexpectedEOF();
    }
  }
  return {};
}

void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    // Emits the low seven bits with the continuation bit set, then shifts: 300 becomes 0xAC 0x02.
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Counts the bytes AppendVarint would emit: 300 gives 2, and 2^64-1 gives 10.
std::size_t VarintSize(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

}  // namespace platform::protowire::wire
