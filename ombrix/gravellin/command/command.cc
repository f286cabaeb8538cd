/*
 * Builds the tool's command tree from records made once on first use, binds flags to the shared
 * settings and runs the parser. InitRootCmd creates the root with its persistent flags and the
 * checkTimeout hook, and hangs the still empty `cluster` group under it. InitClusterCmd then adds
 * the local flags and the nine commands to that same group object, so the two must run in that
 * order before Execute. Execute hands the words to the parser and, on success, checks that
 * standard output went out whole.
 */
#include "ombrix/gravellin/command/command.h"

#include <utility>

#include "ombrix/gravellin/command/exit.h"

namespace ombrix::gravellin::command {

using platform::cli::ArgRule;
using platform::cli::Command;
using platform::cli::CommandDef;

std::string ipcPath;
std::string opid;
std::int64_t timeout = 0;
std::string hostname;
std::string password;

namespace {

// The command records, made on first use. `status` and `forceStandalone`
// carry their rule from the start; init gives the other seven theirs.
struct ClusterCommands {
  Command cluster{{.use = "cluster", .short_desc = "Cluster related administration"}};
  Command bootstrap{{.use = "bootstrap <clusterID> <username>",
                     .short_desc = "Bootstrap the cluster",
                     .run = bootstrapRun}};
  Command createUser{{.use = "createUser <clusterID> <username>",
                      .short_desc = "Create etcd user",
                      .run = createUserRun}};
  Command deleteUser{{.use = "deleteUser <clusterID> <username>",
                      .short_desc = "Delete etcd user",
                      .run = deleteUserRun}};
  Command runReplica{
      {.use = "runReplica <clusterID> <hostname1:port1[,hostname2:port2,...>] "
              "<username>",
       .short_desc = "Add member to cluster store, and start replica "
                     "corresponding to the added member",
       .run = runReplicaRun}};
  Command promoteReplica{
      {.use = "promoteReplica <clusterID>",
       .short_desc = "Promote cluster store replica from RAFT learner to voting member",
       .run = promoteReplicaRun}};
  Command removeReplica{{.use = "removeReplica <clusterID> <hostname:port>",
                         .short_desc = "Remove cluster store replica",
                         .run = removeReplicaRun}};
  Command status{{.use = "status",
                  .short_desc = "Status of the cluster",
                  .args = ArgRule::None(),
                  .run = statusRun}};
  Command forceStandalone{{.use = "forceStandalone",
                           .short_desc = "Force the member to be in Standalone state",
                           .args = ArgRule::None(),
                           .run = forceStandaloneRun}};
  Command health{{.use = "health <clusterID>",
                  .short_desc = "Health of the cluster store as inferred by this member",
                  .run = healthRun}};

  // Runs init at construction, so every command has its argument rule before Commands() hands out
  // the first reference.
  ClusterCommands() { init(); }

  void init() {
    bootstrap.SetArgs(ArgRule::AtLeast(1));
    createUser.SetArgs(ArgRule::Exactly(2));
    deleteUser.SetArgs(ArgRule::Exactly(2));
    runReplica.SetArgs(ArgRule::AtLeast(2));
    promoteReplica.SetArgs(ArgRule::Exactly(1));
    removeReplica.SetArgs(ArgRule::Exactly(2));
    health.SetArgs(ArgRule::Exactly(1));
  }
};

// A function-local static: it is built on the first call, only once, and shared by InitRootCmd and
// InitClusterCmd. So the `cluster` that the root holds is the very object that later receives the
// nine commands.
ClusterCommands& Commands() {
  static ClusterCommands commands;
  return commands;
}

}  // namespace

platform::errors::Error checkTimeout(Command& cmd,
                                     const std::vector<std::string>&) {
  auto value = cmd.GetInt("timeout");
  // A failure to read the flag becomes the hook's error and stops the run before any action.
  if (!value) return value.error();
  // --timeout -5 is refused here; 0 and the default 60 pass.
  if (*value < 0) return platform::errors::New("timeout cannot be negative");
  return platform::errors::Error();
}

Command& InitRootCmd() {
  // Static, so the reference returned stays valid for the parser after this function returns.
  static Command root({.use = "pellucor", .persistent_pre_run = checkTimeout});
  platform::cli::FlagSet& flags = root.PersistentFlags();
  flags.StringVar(&ipcPath, "ipcPath", "/var/run/tamrel/ombrixAdminIPC.sock",
                  "The IPC Path of the Admin Server");
  flags.StringVar(&opid, "opid", "", "Operation ID");
  flags.IntVar(&timeout, "timeout", 't', 60, "Timeout in seconds. Default is 60s");
  root.AddCommand(Commands().cluster);
  return root;
}

void InitClusterCmd() {
  ClusterCommands& c = Commands();
  // Both this flag and runReplica's --hostname write into the one `hostname` setting.
  c.bootstrap.Flags().StringVar(
      &hostname, "hostname", "",
      "FQDN address with which the member is to be bootstrapped");
  c.runReplica.Flags().StringVar(
      &hostname, "hostname", "",
      "FQDN address with which the replica member will be added");
  c.runReplica.Flags().StringVar(
      &password, "password", "", "Password of the user with the specified username");
  for (Command* cmd : {&c.bootstrap, &c.createUser, &c.deleteUser, &c.runReplica,
                       &c.promoteReplica, &c.removeReplica, &c.status,
                       &c.forceStandalone, &c.health}) {
    c.cluster.AddCommand(*cmd);
  }
}

platform::errors::Error Execute(Command& root, std::vector<std::string> args) {
  platform::errors::Error err = root.Execute(std::move(args));
  // Only a successful parse checks the output: a run whose result could not be written to standard
  // output ends the process instead of returning as a success. An error is returned unchanged.
  if (!err) ExitIfOutputLost();
  return err;
}

}  // namespace ombrix::gravellin::command
