// Plausible replies of a healthy two-host cluster, one per request type.
//
// These stand in for a real admin server when the tool is tried by hand or
// run end to end without a script: every reply is well formed, answers the
// request's type with STATUS_OK and carries the result record of its
// operation, so each command of the tool has something to print.
#ifndef TESTING_CANNED_REPLY_H_
#define TESTING_CANNED_REPLY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_peer {

// The encoded reply payload (no frame header) for a request of type `type`:
//   1 status: a status_reply (state, cluster_id, is_in_alarm false,
//     is_in_cluster true, members {available true, two hosts}, and one
//     namespace, up to date, with two members, the first of them primary);
//   2 bootstrap and 5 runReplica: the new member's peer_address and
//     api_address;
//   3 createUser: a password;
//   9 health: color 0 (green) and a description;
//   4, 6, 7, 8: type and status alone.
// Any other number gets type 0 and STATUS_UNKNOWN with the error_msg
// "unknown request type".
std::string CannedReply(std::int32_t type);

// The canned reply for an encoded request: CannedReply of its type, or type 0
// and STATUS_UNKNOWN with the error_msg "undecodable request" when the
// payload holds no type.
std::string CannedReplyFor(std::string_view request_payload);

}  // namespace testing_peer

#endif  // TESTING_CANNED_REPLY_H_
