// The tool's command tree: the root `pellucor`, the group `cluster` and its
// nine commands, their flags and the settings the flags fill.
//
// The flag settings (ipcPath, opid, ...), the actions (bootstrapRun, ...),
// checkTimeout and parseAPIAddresses keep the admin system's own spelling;
// everything else here follows the house style.
#ifndef OMBRIX_GRAVELLIN_COMMAND_COMMAND_H_
#define OMBRIX_GRAVELLIN_COMMAND_COMMAND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/errors/errors.h"

namespace ombrix::gravellin::command {

// Flag settings: each holds its flag's default from registration on and the
// parsed value once the parser has run. The two --hostname flags share one.
extern std::string ipcPath;
extern std::string opid;
extern std::int64_t timeout;
extern std::string hostname;
extern std::string password;

// The root command with its three persistent flags and `cluster` below it.
// Call once per process.
platform::cli::Command& InitRootCmd();

// Adds the local flags and the nine commands to `cluster`. Call once, after
// InitRootCmd.
void InitClusterCmd();

// Runs the parser on `args` (the words after the program name). Returns the
// parser's error, already reported on standard error, or none. A run whose
// output could not be written does not return (ExitIfOutputLost).
platform::errors::Error Execute(platform::cli::Command& root,
                                std::vector<std::string> args);

// The root's pre-run hook: refuses a negative --timeout.
platform::errors::Error checkTimeout(platform::cli::Command& cmd,
                                     const std::vector<std::string>& args);

// The actions of the nine commands.
void bootstrapRun(platform::cli::Command&, const std::vector<std::string>& args);
void createUserRun(platform::cli::Command&, const std::vector<std::string>& args);
void deleteUserRun(platform::cli::Command&, const std::vector<std::string>& args);
void runReplicaRun(platform::cli::Command&, const std::vector<std::string>& args);
void promoteReplicaRun(platform::cli::Command&, const std::vector<std::string>& args);
void removeReplicaRun(platform::cli::Command&, const std::vector<std::string>& args);
void statusRun(platform::cli::Command&, const std::vector<std::string>& args);
void forceStandaloneRun(platform::cli::Command&, const std::vector<std::string>& args);
void healthRun(platform::cli::Command&, const std::vector<std::string>& args);

// Splits the address list of runReplica at commas and checks every entry as
// host:port. A bad entry is logged as a warning and ends the process through
// ExitWithError (exit code 1).
std::vector<std::string> parseAPIAddresses(const std::string& arg);

}  // namespace ombrix::gravellin::command

#endif  // OMBRIX_GRAVELLIN_COMMAND_COMMAND_H_
