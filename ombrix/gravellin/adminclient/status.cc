/*
 * Builds the seventeen fixed status error values once, in a table indexed by status code, and
 * hands out references into that table. StatusCodeErr maps a code to its entry and sends every
 * code outside 2..17 to entry 0. NewStatus wraps that entry, together with the server's message,
 * in a new Status. Callers compare values by identity, so every accessor returns the same table
 * entry instead of making a new error.
 */
#include "ombrix/gravellin/adminclient/status.h"

#include <array>
#include <memory>

namespace ombrix::gravellin::adminclient {
namespace {

// Indexed by status code; entry 1 (success) is never handed out. Scripts may
// match on these texts, so their spelling stays as it has always been.
struct StatusErrors {
  // Eighteen slots for codes 0 to 17. Slot 1 keeps a default Error because its text is null.
  std::array<Error, 18> by_code;
  StatusErrors() {
    const char* const texts[18] = {
        "unknown",
        nullptr,
        "timeout",
        "unavailable",
        "invalid state",
        "cluster ID mismatch",
        "cluster already boostrapped",
        "not a cluster member",
        "error when accesssing cluster members",
        "local KV store error",
        "namespace member not found",
        "is a namespace member",
        "cannot remove sole namespace member",
        "remove is pending",
        "user already exists",
        "user not found",
        "member learner not ready to be promoted",
        "authentication failed; invalid username or password",
    };
    // Null texts are skipped, which leaves slot 1 as a default Error.
    for (int code = 0; code < 18; ++code) {
      if (texts[code]) by_code[code] = platform::errors::New(texts[code]);
    }
  }
};

// A function-local static is built once, on the first call, and the language makes that first
// construction thread-safe. Every accessor therefore shares one table, whichever is called first.
const StatusErrors& Values() {
  static const StatusErrors values;
  return values;
}

}  // namespace

const Error& ErrUnknown() { return Values().by_code[0]; }
const Error& ErrTimeout() { return Values().by_code[2]; }
const Error& ErrUnavailable() { return Values().by_code[3]; }
const Error& ErrInvalidState() { return Values().by_code[4]; }
const Error& ErrClusterIDMismatch() { return Values().by_code[5]; }
const Error& ErrClusterAlreadyBootstrapped() { return Values().by_code[6]; }
const Error& ErrNotAClusterMember() { return Values().by_code[7]; }
const Error& ErrClusterMembersAccess() { return Values().by_code[8]; }
const Error& ErrLocalKVStore() { return Values().by_code[9]; }
const Error& ErrNamespaceMemberNotFound() { return Values().by_code[10]; }
const Error& ErrIsANamespaceMember() { return Values().by_code[11]; }
const Error& ErrSoleNamespaceMember() { return Values().by_code[12]; }
const Error& ErrRemovePending() { return Values().by_code[13]; }
const Error& ErrUserAlreadyExists() { return Values().by_code[14]; }
const Error& ErrUserNotFound() { return Values().by_code[15]; }
const Error& ErrMemberLearnerNotReady() { return Values().by_code[16]; }
const Error& ErrAuthenticationFailed() { return Values().by_code[17]; }

const Error& StatusCodeErr(std::int32_t code) {
  // Code 1 would hit the empty slot and code 18 would read past the array, so both go to
  // ErrUnknown. For example, 15 returns by_code[15] ("user not found"), while -1, 0 and 18 return
  // by_code[0].
  if (code < 2 || code > 17) return ErrUnknown();
  return Values().by_code[code];
}

Error NewStatus(std::int32_t code, std::string msg) {
  // Err comes from StatusCodeErr, so As<Status>()->Err compares equal to the accessor for the same
  // code.
  return Error(std::make_shared<Status>(StatusCodeErr(code), std::move(msg)));
}

}  // namespace ombrix::gravellin::adminclient
