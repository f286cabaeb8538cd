/*
 * Implements the frame header, protocol-buffer field encoding, request-type scanning and hex
 * decoding, on top of two private varint routines shared by the encoders and by RequestType.
 */
#include "testing/peer_wire.h"

namespace testing_peer {
namespace {

// Emits seven bits per byte, least significant first, with the high bit set on every byte but the
// last; 300 becomes 0xAC 0x02.
void AppendVarint(std::string* out, std::uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Reads a varint at *pos; false when it runs past the end or past ten bytes.
bool ReadVarint(std::string_view data, std::size_t* pos, std::uint64_t* value) {
  *value = 0;
  // Ten bytes carry 70 bits, enough for any 64-bit value; a tenth byte that still has its
  // continuation bit set fails. Bits of the tenth byte above bit 63 are shifted out.
  for (int shift = 0; shift < 70; shift += 7) {
    if (*pos >= data.size()) return false;
    const auto byte = static_cast<unsigned char>(data[(*pos)++]);
    *value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Most significant byte first, so 0x01020304 becomes bytes 01 02 03 04.
std::string FrameHeader(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

std::string Frame(std::string_view payload) {
  std::string frame = FrameHeader(static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

std::string VarintField(int number, std::uint64_t value) {
  std::string out;
  AppendVarint(&out, static_cast<std::uint64_t>(number) << 3);
  AppendVarint(&out, value);
  return out;
}

std::string BytesField(int number, std::string_view bytes) {
  std::string out;
  AppendVarint(&out, (static_cast<std::uint64_t>(number) << 3) | 2);
  AppendVarint(&out, bytes.size());
  out.append(bytes);
  return out;
}

// Scans every top-level field rather than stopping at the first field 1, so a later field 1
// overwrites an earlier one, and a malformed tail makes the whole payload undecodable.
std::optional<std::int32_t> RequestType(std::string_view payload) {
  std::optional<std::int32_t> type;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    std::uint64_t key = 0;
    if (!ReadVarint(payload, &pos, &key)) return std::nullopt;
    const std::uint64_t number = key >> 3;
    std::uint64_t value = 0;
    switch (key & 7) {
      case 0:
        if (!ReadVarint(payload, &pos, &value)) return std::nullopt;
        // The cast keeps the low 32 bits, so 2^32 reads as 0 and the all-ones varint as -1.
        if (number == 1) type = static_cast<std::int32_t>(value);
        break;
      case 1:
      case 5: {
        const std::size_t width = (key & 7) == 1 ? 8 : 4;
        // pos never passes payload.size() here, so the remaining count cannot underflow.
        if (payload.size() - pos < width) return std::nullopt;
        pos += width;
        break;
      }
      case 2:
        if (!ReadVarint(payload, &pos, &value)) return std::nullopt;
        if (value > payload.size() - pos) return std::nullopt;
        pos += value;
        break;
      // Wire types 3, 4, 6 and 7 have no skip rule here and make the payload invalid.
      default:
        return std::nullopt;
    }
  }
  return type;
}

std::optional<std::string> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

}  // namespace testing_peer
