#include "ombrix/gravellin/command/exit.h"

#include <unistd.h>

#include <string>

#include "ombrix/gravellin/adminclient/status.h"
#include "ombrix/netclient/errors.h"
#include "platform/cli/cli.h"

namespace ombrix::gravellin::command {

namespace ac = ombrix::gravellin::adminclient;
namespace nc = ombrix::netclient;

int adminClientErrToAdminCommandExitErrCode(const platform::errors::Error& err) {
  if (!err) return 0;
  if (err == nc::ErrAgentUnreachable() || err == nc::ErrIO() ||
      err == nc::ErrSerializationFailure()) {
    return ExitCodeAgentFailure;
  }
  if (err == nc::ErrRequestTimedOut()) return ExitCodeTimeout;
  const ac::Status* status = err.As<ac::Status>();
  if (!status) return ExitCodeGeneric;
  const struct {
    const platform::errors::Error& value;
    int code;
  } table[] = {
      {ac::ErrTimeout(), ExitCodeTimeout},
      {ac::ErrUnavailable(), ExitCodeUnavailable},
      {ac::ErrInvalidState(), ExitCodeInvalidState},
      {ac::ErrClusterIDMismatch(), ExitCodeClusterIDMismatch},
      {ac::ErrClusterAlreadyBootstrapped(), ExitCodeClusterAlreadyBootstrapped},
      {ac::ErrNotAClusterMember(), ExitCodeNotAClusterMember},
      {ac::ErrClusterMembersAccess(), ExitCodeClusterMembersAccess},
      {ac::ErrLocalKVStore(), ExitCodeLocalKVStore},
      {ac::ErrNamespaceMemberNotFound(), ExitCodeNamespaceMemberNotFound},
      {ac::ErrIsANamespaceMember(), ExitCodeIsANamespaceMember},
      {ac::ErrSoleNamespaceMember(), ExitCodeSoleNamespaceMember},
      {ac::ErrRemovePending(), ExitCodeRemovePending},
      {ac::ErrUserAlreadyExists(), ExitCodeUserAlreadyExists},
      {ac::ErrUserNotFound(), ExitCodeUserNotFound},
      {ac::ErrMemberLearnerNotReady(), ExitCodeMemberLearnerNotReady},
      {ac::ErrAuthenticationFailed(), ExitCodeAuthenticationFailed},
  };
  for (const auto& row : table) {
    if (status->Err == row.value) return row.code;
  }
  return ExitCodeGeneric;
}

void ExitWithError(const platform::errors::Error& err) {
  // A failed write changes nothing: the exit code still tells the outcome.
  platform::cli::Stderr().Write("Error: " + err.Text() + "\n");
  ::_exit(adminClientErrToAdminCommandExitErrCode(err));
}

}  // namespace ombrix::gravellin::command
