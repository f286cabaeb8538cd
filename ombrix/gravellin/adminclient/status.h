// The admin client's errors for a reply whose status is not success.
//
// A Status pairs one of seventeen fixed status error values (Err) with the
// server's own message (Msg). The fixed values are made once, in code order,
// on first use of any of them, and are recognised by identity only: callers
// find a Status with Error::As<Status>() and compare its Err with the values.
#ifndef OMBRIX_GRAVELLIN_ADMINCLIENT_STATUS_H_
#define OMBRIX_GRAVELLIN_ADMINCLIENT_STATUS_H_

#include <cstdint>
#include <string>

#include "platform/errors/errors.h"

namespace ombrix::gravellin::adminclient {

using platform::errors::Error;

class Status : public platform::errors::ErrorObject {
 public:
  Status(Error err, std::string msg) : Err(std::move(err)), Msg(std::move(msg)) {}
  // The text of Err, ": ", then Msg (the colon and blank stay when Msg is
  // empty).
  std::string Text() const override { return Err.Text() + ": " + Msg; }

  const Error Err;
  const std::string Msg;
};

const Error& ErrUnknown();
const Error& ErrTimeout();
const Error& ErrUnavailable();
const Error& ErrInvalidState();
const Error& ErrClusterIDMismatch();
const Error& ErrClusterAlreadyBootstrapped();
const Error& ErrNotAClusterMember();
const Error& ErrClusterMembersAccess();
const Error& ErrLocalKVStore();
const Error& ErrNamespaceMemberNotFound();
const Error& ErrIsANamespaceMember();
const Error& ErrSoleNamespaceMember();
const Error& ErrRemovePending();
const Error& ErrUserAlreadyExists();
const Error& ErrUserNotFound();
const Error& ErrMemberLearnerNotReady();
const Error& ErrAuthenticationFailed();

// The status error value for a failing status code: the listed codes 2 to 17
// map to their values, and 0, 1, every negative number and every number
// above 17 to ErrUnknown. (Code 1 means success and never gets this far.)
const Error& StatusCodeErr(std::int32_t code);

// A new Status error for a failing code and the server's message.
Error NewStatus(std::int32_t code, std::string msg);

}  // namespace ombrix::gravellin::adminclient

#endif  // OMBRIX_GRAVELLIN_ADMINCLIENT_STATUS_H_
