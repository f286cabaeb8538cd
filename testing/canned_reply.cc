/*
 * Builds canned reply payloads out of protocol-buffer fields. Envelope writes the type and status
 * fields that every reply carries. CannedReply adds one result record chosen by request type,
 * built from fixed host names by StatusReply, NamespaceMember and Addresses. CannedReplyFor first
 * gets the request type through RequestType and falls back to an error envelope when there is
 * none.
 */
#include "testing/canned_reply.h"

#include "testing/peer_wire.h"

namespace testing_peer {
namespace {

constexpr std::uint64_t kStatusOk = 1;
constexpr std::uint64_t kStatusUnknown = 0;

// Reply field numbers.
constexpr int kType = 1;
constexpr int kStatus = 2;
constexpr int kStatusReply = 3;
constexpr int kHealthReply = 4;
constexpr int kBootstrapReply = 5;
constexpr int kCreateUserReply = 6;
constexpr int kRunReplicaReply = 7;

// The status record is nested as bytes in field kStatus; its error message, field 2, is left out
// when empty, so a success envelope holds exactly two top-level fields.
std::string Envelope(std::int32_t type, std::uint64_t code,
                     std::string_view error_msg = {}) {
  std::string status = VarintField(1, code);
  if (!error_msg.empty()) status += BytesField(2, error_msg);
  return VarintField(kType, static_cast<std::uint32_t>(type)) +
         BytesField(kStatus, status);
}

// Peer address on port 2380, API address on 2379, field 3 as 1, the primary flag as the text
// "true" or "false" rather than a varint, and field 5 as 0.
std::string NamespaceMember(std::string_view host, bool primary) {
  const std::string h(host);
  return BytesField(1, h + ":2380") + BytesField(2, h + ":2379") +
         VarintField(3, 1) + BytesField(4, primary ? "true" : "false") +
         VarintField(5, 0);
}

std::string StatusReply() {
  constexpr std::string_view kHost1 = "node-1.cluster.test";
  constexpr std::string_view kHost2 = "node-2.cluster.test";
  const std::string members =
      VarintField(1, 1) + BytesField(2, kHost1) + BytesField(2, kHost2);
  const std::string ns = BytesField(1, "default") + VarintField(2, 1) +
                         BytesField(3, NamespaceMember(kHost1, true)) +
                         BytesField(3, NamespaceMember(kHost2, false));
  return BytesField(1, "running") + BytesField(2, "test-cluster") +
         VarintField(3, 0) + VarintField(5, 1) + BytesField(6, members) +
         BytesField(7, ns);
}

std::string Addresses(std::string_view host) {
  const std::string h(host);
  return BytesField(1, h + ":2380") + BytesField(2, h + ":2379");
}

}  // namespace

// Types 4, 6, 7 and 8 get no result record; the default case answers with type 0 rather than
// echoing back the unknown number.
std::string CannedReply(std::int32_t type) {
  switch (type) {
    case 1:
      return Envelope(type, kStatusOk) + BytesField(kStatusReply, StatusReply());
    case 2:
      return Envelope(type, kStatusOk) +
             BytesField(kBootstrapReply, Addresses("node-1.cluster.test"));
    case 3:
      // A fixed placeholder: this peer guards nothing, and a stable value
      // keeps the tool's output comparable between runs.
      return Envelope(type, kStatusOk) +
             BytesField(kCreateUserReply, BytesField(1, "canned-password"));
    case 5:
      return Envelope(type, kStatusOk) +
             BytesField(kRunReplicaReply, Addresses("node-3.cluster.test"));
    case 9:
      return Envelope(type, kStatusOk) +
             BytesField(kHealthReply,
                        VarintField(1, 0) +
                            BytesField(2, "all members are healthy"));
    case 4:
    case 6:
    case 7:
    case 8:
      return Envelope(type, kStatusOk);
    default:
      return Envelope(0, kStatusUnknown, "unknown request type");
  }
}

// Any request whose type can be decoded, even an unknown one, goes through CannedReply; only a
// payload with no varint field 1, or with broken wire form, gets "undecodable request".
std::string CannedReplyFor(std::string_view request_payload) {
  const std::optional<std::int32_t> type = RequestType(request_payload);
  if (!type) return Envelope(0, kStatusUnknown, "undecodable request");
  return CannedReply(*type);
}

}  // namespace testing_peer
