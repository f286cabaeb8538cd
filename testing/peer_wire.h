// Wire helpers of the test admin peer.
//
// The peer speaks the admin socket's framing (a 4-byte big-endian payload
// length, then the payload) and knows just enough of the protocol-buffer wire
// form to write canned replies and to find a request's type. It is written
// apart from the tool's own codec on purpose: a test peer that shared the
// client's code paths would agree with the client's bugs.
#ifndef TESTING_PEER_WIRE_H_
#define TESTING_PEER_WIRE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testing_peer {

// The largest payload a frame may announce to either side: 1 MiB.
inline constexpr std::uint32_t kMaxFramePayload = 1u << 20;

// The 4-byte big-endian header announcing `length` payload bytes.
std::string FrameHeader(std::uint32_t length);
// `payload` behind its header. The payload must fit the 32-bit length.
std::string Frame(std::string_view payload);

// Protocol-buffer fields: a varint field (wire type 0) and a length-delimited
// field (wire type 2: strings, bytes and nested messages).
std::string VarintField(int number, std::uint64_t value);
std::string BytesField(int number, std::string_view bytes);

// The `type` of an encoded request: the value of the last top-level field 1
// sent as a varint, read as a signed 32-bit number the way enums are. None
// when the payload holds no such field or is not valid wire form; fields of
// other numbers are skipped whatever their wire type (0, 1, 2 or 5).
std::optional<std::int32_t> RequestType(std::string_view payload);

// Bytes from hexadecimal text ("08011200"; either case; no separators). None
// for an odd length or a character that is not a hex digit.
std::optional<std::string> DecodeHex(std::string_view hex);

}  // namespace testing_peer

#endif  // TESTING_PEER_WIRE_H_
