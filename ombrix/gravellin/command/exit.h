// The one way a failing action ends the process: an "Error:" line on
// standard error and an exit code that tells the kind of failure.
//
// The exit-code constants (ExitCodeTimeout, ...) and
// adminClientErrToAdminCommandExitErrCode keep the admin system's own
// spelling; everything else here follows the house style.
#ifndef OMBRIX_GRAVELLIN_COMMAND_EXIT_H_
#define OMBRIX_GRAVELLIN_COMMAND_EXIT_H_

#include "platform/errors/errors.h"

namespace ombrix::gravellin::command {

inline constexpr int ExitCodeGeneric = 1;
inline constexpr int ExitCodeTimeout = 2;
inline constexpr int ExitCodeUnavailable = 3;
inline constexpr int ExitCodeInvalidState = 4;
inline constexpr int ExitCodeClusterIDMismatch = 5;
inline constexpr int ExitCodeClusterAlreadyBootstrapped = 6;
inline constexpr int ExitCodeNotAClusterMember = 7;
inline constexpr int ExitCodeClusterMembersAccess = 8;
inline constexpr int ExitCodeLocalKVStore = 9;
inline constexpr int ExitCodeNamespaceMemberNotFound = 12;
inline constexpr int ExitCodeIsANamespaceMember = 13;
inline constexpr int ExitCodeSoleNamespaceMember = 14;
inline constexpr int ExitCodeRemovePending = 15;
inline constexpr int ExitCodeUserAlreadyExists = 16;
inline constexpr int ExitCodeUserNotFound = 17;
inline constexpr int ExitCodeMemberLearnerNotReady = 18;
inline constexpr int ExitCodeAuthenticationFailed = 19;
inline constexpr int ExitCodeAgentFailure = 127;

// The exit code for `err`: 0 for no error; the transport's fixed values and
// the status errors by identity; 1 for everything else.
int adminClientErrToAdminCommandExitErrCode(const platform::errors::Error& err);

// Writes "Error: <text>" and a line feed to standard error and ends the
// process at once with the mapped code. Nothing of the caller runs after it.
[[noreturn]] void ExitWithError(const platform::errors::Error& err);

// Prepares the standard streams for a run, first thing in main: a closed
// descriptor 0, 1 or 2 is opened on /dev/null (and output to a closed one
// fails as unwritten), and SIGPIPE is ignored, so no write to standard
// error, a closed pipe or the admin socket can end the process.
void SetUpStandardStreams();

// Ends the run when anything written to standard output (the result
// record, a help text) failed to go out whole: an output that could not be
// written is not success. When standard output's reader has gone and
// SIGPIPE had its default action at start-up, the process ends by SIGPIPE,
// quietly, as pipelines expect; otherwise through ExitWithError with the
// write's error (exit code 1). Returns when all output went out.
void ExitIfOutputLost();

}  // namespace ombrix::gravellin::command

#endif  // OMBRIX_GRAVELLIN_COMMAND_EXIT_H_
