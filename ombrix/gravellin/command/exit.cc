/*
 * Turns errors into the process's exit code and owns the two ends of a run's standard streams. The
 * mapping checks the transport's fixed error values by identity first, then unwraps an admin
 * Status and looks its inner error up in a table. SetUpStandardStreams records at start whether
 * SIGPIPE had its default action. ExitIfOutputLost reads that record at the end to choose between
 * dying by SIGPIPE and ExitWithError.
 */
#include "ombrix/gravellin/command/exit.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ombrix/gravellin/adminclient/status.h"
#include "ombrix/netclient/errors.h"
#include "platform/fdio/fdio.h"

namespace ombrix::gravellin::command {

namespace ac = ombrix::gravellin::adminclient;
namespace nc = ombrix::netclient;

int adminClientErrToAdminCommandExitErrCode(const platform::errors::Error& err) {
  if (!err) return 0;
  // Identity, not text: platform::errors::New("agent unreachable") does not match here and, being
  // no Status, maps to 1.
  if (err == nc::ErrAgentUnreachable() || err == nc::ErrIO() ||
      err == nc::ErrSerializationFailure()) {
    return ExitCodeAgentFailure;
  }
  if (err == nc::ErrRequestTimedOut()) return ExitCodeTimeout;
  const ac::Status* status = err.As<ac::Status>();
  if (!status) return ExitCodeGeneric;
  // The first matching row wins. A Status whose inner error is absent from the table, such as
  // ac::ErrUnknown or a Status wrapping nc::ErrIO, falls through to 1.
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
  (void)platform::fdio::Stderr().Write("Error: " + err.Text() + "\n");
  ::_exit(adminClientErrToAdminCommandExitErrCode(err));
}

namespace {

// Whether SIGPIPE had its default action when the process started.
bool g_sigpipe_was_default = false;

}  // namespace

void SetUpStandardStreams() {
  platform::fdio::SanitizeStandardDescriptors();
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // If sigaction fails the flag stays false, so the output check never raises SIGPIPE.
  if (sigaction(SIGPIPE, &ignore, &old) == 0) {
    g_sigpipe_was_default = old.sa_handler == SIG_DFL;
  }
}

void ExitIfOutputLost() {
  const platform::errors::Error err = platform::fdio::Stdout().FirstError();
  if (!err) return;
  const auto* path_error = err.As<platform::errors::PathError>();
  if (g_sigpipe_was_default && path_error != nullptr &&
      platform::errors::BareErrno(path_error->inner()) == EPIPE) {
    // The reader of our output has gone: end as a pipeline expects, quietly
    // by SIGPIPE, as the write itself would have ended us.
    signal(SIGPIPE, SIG_DFL);
    // Should the process survive the raise, for instance with SIGPIPE blocked, the ExitWithError
    // below still ends it.
    raise(SIGPIPE);
  }
  ExitWithError(err);
}

}  // namespace ombrix::gravellin::command
