// The run functions of the nine cluster commands.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ombrix/gravellin/adminclient/adminclient.h"
#include "ombrix/gravellin/command/command.h"
#include "ombrix/gravellin/command/exit.h"
#include "ombrix/gravellin/command/password.h"
#include "ombrix/logger/logger.h"
#include "platform/fdio/fdio.h"
#include "platform/log/log.h"
#include "platform/netaddr/hostport.h"
#include "platform/protowire/json_form.h"

namespace ombrix::gravellin::command {
namespace {

namespace ac = ombrix::gravellin::adminclient;
using platform::cli::Command;
using Args = std::vector<std::string>;

// The largest --timeout whose count of nanoseconds fits in 64 bits.
constexpr std::int64_t kMaxTimeoutSeconds =
    std::numeric_limits<std::int64_t>::max() / 1000000000;

ac::AdminClient _newAdminClient() {
  // A longer timeout than the nanosecond count can hold means "as long as
  // possible": it is bounded there rather than left to overflow.
  const std::chrono::nanoseconds ns =
      timeout > kMaxTimeoutSeconds
          ? std::chrono::nanoseconds::max()
          : std::chrono::nanoseconds(timeout * 1000000000);
  return ac::New(ipcPath, ns);
}

// Prints the record (null when absent) as JSON indented by three blanks.
void writeCmdOutput(const platform::protowire::Message* record) {
  auto rendered = platform::protowire::MarshalJSONIndent(record, "   ");
  if (!rendered) ExitWithError(rendered.error());
  rendered->push_back('\n');
  // A failed write is not let pass: standard output keeps its first
  // failure, and Execute ends the run with it once the action returns.
  (void)platform::fdio::Stdout().Write(*rendered);
}

// The record of a successful operation, printed; or the process ends.
template <class Record>
void PrintOrExit(const ac::Result<Record>& result) {
  if (!result) ExitWithError(result.error());
  writeCmdOutput(result->get());
}

void ExitOnError(const platform::errors::Error& err) {
  if (err) ExitWithError(err);
}

}  // namespace

std::vector<std::string> parseAPIAddresses(const std::string& arg) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = arg.find(',', start);
    entries.push_back(arg.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (const std::string& entry : entries) {
    auto split = platform::netaddr::SplitHostPort(entry);
    if (!split) {
      ombrix::logger::DefaultLogger().Warn(
          "Failed to parse address entry as hostname:port",
          {platform::log::String("entry", entry), platform::log::String("arg", arg)});
      ExitWithError(split.error());
    }
  }
  return entries;
}

void bootstrapRun(Command&, const Args& args) {
  const ac::AdminClient client = _newAdminClient();
  const std::string username = args.size() >= 2 ? args[1] : std::string();
  PrintOrExit(client.Bootstrap(args[0], hostname, username, opid));
}

void createUserRun(Command&, const Args& args) {
  const ac::AdminClient client = _newAdminClient();
  PrintOrExit(client.CreateUser(args[0], args[1], opid));
}

void deleteUserRun(Command&, const Args& args) {
  const ac::AdminClient client = _newAdminClient();
  ExitOnError(client.DeleteUser(args[0], args[1], opid));
}

void runReplicaRun(Command&, const Args& args) {
  const std::vector<std::string> addresses = parseAPIAddresses(args[1]);
  std::string username;
  if (args.size() >= 3) {
    username = args[2];
    if (password.empty()) password = PromptPassword(STDIN_FILENO, platform::fdio::Stderr());
  }
  const ac::AdminClient client = _newAdminClient();
  PrintOrExit(
      client.RunReplica(args[0], addresses, hostname, username, password, opid));
}

void promoteReplicaRun(Command&, const Args& args) {
  const ac::AdminClient client = _newAdminClient();
  ExitOnError(client.PromoteReplica(args[0], opid));
}

void removeReplicaRun(Command&, const Args& args) {
  const ac::AdminClient client = _newAdminClient();
  ExitOnError(client.RemoveReplica(args[0], args[1], opid));
}

void statusRun(Command&, const Args&) {
  const ac::AdminClient client = _newAdminClient();
  PrintOrExit(client.Status(opid));
}

void forceStandaloneRun(Command&, const Args&) {
  const ac::AdminClient client = _newAdminClient();
  ExitOnError(client.ForceStandalone(opid));
}

void healthRun(Command&, const Args& args) {
  const ac::AdminClient client = _newAdminClient();
  PrintOrExit(client.Health(args[0], opid));
}

}  // namespace ombrix::gravellin::command
