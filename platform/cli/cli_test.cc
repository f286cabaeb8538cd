#include "platform/cli/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::cli {
namespace {

using errors::Error;

// A tree of the shape of an admin tool: a root with three persistent flags
// and a pre-run hook that refuses a negative timeout, one group, and
// commands with every argument rule and with local flags. Actions record
// what ran and the settings they saw.
class Tree {
 public:
  Tree() {
    root.PersistentFlags().StringVar(&ipc_path, "ipcPath",
                                     "/var/run/tamrel/ombrixAdminIPC.sock",
                                     "The IPC Path of the Admin Server");
    root.PersistentFlags().StringVar(&opid, "opid", "", "Operation ID");
    root.PersistentFlags().IntVar(&timeout, "timeout", 't', 60,
                                  "Timeout in seconds. Default is 60s");
    root.AddCommand(cluster);
    bootstrap.Flags().StringVar(
        &hostname, "hostname", "",
        "FQDN address with which the member is to be bootstrapped");
    run_replica.Flags().StringVar(
        &hostname, "hostname", "",
        "FQDN address with which the replica member will be added");
    run_replica.Flags().StringVar(
        &password, "password", "",
        "Password of the user with the specified username");
    for (Command* c : {&bootstrap, &create_user, &run_replica, &status,
                       &force_standalone, &health}) {
      cluster.AddCommand(*c);
    }
  }

  Action Record() {
    return [this](Command& command, const std::vector<std::string>& args) {
      ran += command.Name();
      ran += '(';
      for (size_t i = 0; i < args.size(); ++i) {
        ran += (i > 0 ? "," : "") + args[i];
      }
      ran += ") opid=" + opid + " t=" + std::to_string(timeout);
      if (ipc_path != "/var/run/tamrel/ombrixAdminIPC.sock") {
        ran += " ipc=" + ipc_path;
      }
      if (!hostname.empty()) ran += " host=" + hostname;
      if (!password.empty()) ran += " pw=" + password;
    };
  }

  Error CheckTimeout(Command& command) {
    auto value = command.GetInt("timeout");
    if (!value) return value.error();
    if (*value < 0) {
      hook_error = errors::New("timeout cannot be negative");
      return hook_error;
    }
    return Error();
  }

  std::string ipc_path, opid, hostname, password;
  int64_t timeout = 0;
  std::string ran;
  Error hook_error;

  Command root{{.use = "pellucor",
                .persistent_pre_run = [this](Command& c,
                                             const std::vector<std::string>&) {
                  return CheckTimeout(c);
                }}};
  Command cluster{
      {.use = "cluster", .short_desc = "Cluster related administration"}};
  Command bootstrap{{.use = "bootstrap <clusterID> <username>",
                     .short_desc = "Bootstrap the cluster",
                     .args = ArgRule::AtLeast(1),
                     .run = Record()}};
  Command create_user{{.use = "createUser <clusterID> <username>",
                       .short_desc = "Create etcd user",
                       .args = ArgRule::Exactly(2),
                       .run = Record()}};
  Command run_replica{
      {.use = "runReplica <clusterID> "
              "<hostname1:port1[,hostname2:port2,...>] <username>",
       .short_desc = "Add member to cluster store, and start replica "
                     "corresponding to the added member",
       .args = ArgRule::AtLeast(2),
       .run = Record()}};
  Command status{{.use = "status",
                  .short_desc = "Status of the cluster",
                  .args = ArgRule::None(),
                  .run = Record()}};
  Command force_standalone{
      {.use = "forceStandalone",
       .short_desc = "Force the member to be in Standalone state",
       .args = ArgRule::None(),
       .run = Record()}};
  Command health{
      {.use = "health <clusterID>",
       .short_desc = "Health of the cluster store as inferred by this member",
       .args = ArgRule::Exactly(1),
       .run = Record()}};
};

// What one run of the parser did.
struct Outcome {
  std::string out = {};
  std::string err = {};
  std::string error = {};  // the returned error's text
  std::string ran = {};
};

Outcome RunTree(Tree& tree, const std::vector<std::string>& args) {
  StringWriter out, err;
  Error error = tree.root.Execute(args, out, err);
  return {out.text(), err.text(), error.Text(), tree.ran};
}

Outcome RunTree(const std::vector<std::string>& args) {
  auto tree = std::make_unique<Tree>();
  return RunTree(*tree, args);
}

std::string Join(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += "[" + a + "]";
  return line;
}

// The expected texts, written out by hand.

const std::string kRootHelp =
    "Usage:\n"
    "  pellucor [command]\n"
    "\n"
    "Available Commands:\n"
    "  cluster     Cluster related administration\n"
    "  help        Help about any command\n"
    "\n"
    "Flags:\n"
    "  -h, --help             help for pellucor\n"
    "      --ipcPath string   The IPC Path of the Admin Server (default "
    "\"/var/run/tamrel/ombrixAdminIPC.sock\")\n"
    "      --opid string      Operation ID\n"
    "  -t, --timeout int      Timeout in seconds. Default is 60s (default 60)\n"
    "\n"
    "Use \"pellucor [command] --help\" for more information about a "
    "command.\n";

// The root's usage before it was given its help flag.
const std::string kRootUsageWithoutHelpFlag =
    "Usage:\n"
    "  pellucor [command]\n"
    "\n"
    "Available Commands:\n"
    "  cluster     Cluster related administration\n"
    "  help        Help about any command\n"
    "\n"
    "Flags:\n"
    "      --ipcPath string   The IPC Path of the Admin Server (default "
    "\"/var/run/tamrel/ombrixAdminIPC.sock\")\n"
    "      --opid string      Operation ID\n"
    "  -t, --timeout int      Timeout in seconds. Default is 60s (default 60)\n"
    "\n"
    "Use \"pellucor [command] --help\" for more information about a "
    "command.\n";

const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --ipcPath string   The IPC Path of the Admin Server (default "
    "\"/var/run/tamrel/ombrixAdminIPC.sock\")\n"
    "      --opid string      Operation ID\n"
    "  -t, --timeout int      Timeout in seconds. Default is 60s (default "
    "60)\n";

const std::string kClusterHelp =
    "Cluster related administration\n"
    "\n"
    "Usage:\n"
    "  pellucor cluster [command]\n"
    "\n"
    "Available Commands:\n"
    "  bootstrap       Bootstrap the cluster\n"
    "  createUser      Create etcd user\n"
    "  forceStandalone Force the member to be in Standalone state\n"
    "  health          Health of the cluster store as inferred by this "
    "member\n"
    "  runReplica      Add member to cluster store, and start replica "
    "corresponding to the added member\n"
    "  status          Status of the cluster\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for cluster\n"
    "\n" +
    kGlobalFlags +
    "\n"
    "Use \"pellucor cluster [command] --help\" for more information about a "
    "command.\n";

const std::string kHealthUsage =
    "Usage:\n"
    "  pellucor cluster health <clusterID> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for health\n"
    "\n" +
    kGlobalFlags;

const std::string kHealthHelp =
    "Health of the cluster store as inferred by this member\n\n" + kHealthUsage;

const std::string kStatusUsage =
    "Usage:\n"
    "  pellucor cluster status [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for status\n"
    "\n" +
    kGlobalFlags;

const std::string kStatusHelp = "Status of the cluster\n\n" + kStatusUsage;

const std::string kRunReplicaUsage =
    "Usage:\n"
    "  pellucor cluster runReplica <clusterID> "
    "<hostname1:port1[,hostname2:port2,...>] <username> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for runReplica\n"
    "      --hostname string   FQDN address with which the replica member "
    "will be added\n"
    "      --password string   Password of the user with the specified "
    "username\n"
    "\n" +
    kGlobalFlags;

const std::string kBootstrapUsage =
    "Usage:\n"
    "  pellucor cluster bootstrap <clusterID> <username> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for bootstrap\n"
    "      --hostname string   FQDN address with which the member is to be "
    "bootstrapped\n"
    "\n" +
    kGlobalFlags;

const std::string kCreateUserUsage =
    "Usage:\n"
    "  pellucor cluster createUser <clusterID> <username> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for createUser\n"
    "\n" +
    kGlobalFlags;

const std::string kHelpCommandHelp =
    "Help provides help for any command in the application.\n"
    "Simply type pellucor help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  pellucor help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n"
    "\n" +
    kGlobalFlags;

const std::string kRunRootHelp = "Run 'pellucor --help' for usage.\n";

// The report of an error found after the lookup: the message, the chosen
// command's usage and an empty line.
std::string Report(const std::string& message, const std::string& usage) {
  return "Error: " + message + "\n" + usage + "\n";
}

void Check(const std::vector<std::string>& args, const Outcome& want) {
  const Outcome got = RunTree(args);
  EXPECT_EQ(got.out, want.out) << Join(args);
  EXPECT_EQ(got.err, want.err) << Join(args);
  EXPECT_EQ(got.error, want.error) << Join(args);
  EXPECT_EQ(got.ran, want.ran) << Join(args);
}

struct Case {
  std::vector<std::string> args;
  Outcome want;
};

TEST(ExecuteTest, ShowsHelp) {
  const Case cases[] = {
      {{}, {.out = kRootHelp}},
      {{"--help"}, {.out = kRootHelp}},
      {{"-h"}, {.out = kRootHelp}},
      {{"help"}, {.out = kRootHelp}},
      {{"--help=true"}, {.out = kRootHelp}},
      {{"--opid", "x"}, {.out = kRootHelp}},
      {{"cluster"}, {.out = kClusterHelp}},
      {{"cluster", "foo"}, {.out = kClusterHelp}},
      {{"cluster", "foo", "bar", "-t", "3"}, {.out = kClusterHelp}},
      {{"cluster", "help"}, {.out = kClusterHelp}},
      {{"cluster", "--help"}, {.out = kClusterHelp}},
      {{"help", "cluster"}, {.out = kClusterHelp}},
      {{"help", "cluster", "nothing", "here"}, {.out = kClusterHelp}},
      {{"help", "cluster", "health"}, {.out = kHealthHelp}},
      {{"help", "help"}, {.out = kHelpCommandHelp}},
      {{"help", "--help"}, {.out = kHelpCommandHelp}},
      {{"cluster", "health", "--help"}, {.out = kHealthHelp}},
      {{"cluster", "health", "-h", "a", "b", "c"}, {.out = kHealthHelp}},
      {{"cluster", "status", "--help", "-t", "-1"}, {.out = kStatusHelp}},
      {{"cluster", "status", "-ht5"}, {.out = kStatusHelp}},
      // The hook runs only before an action.
      {{"cluster", "-t", "-1"}, {.out = kClusterHelp}},
      {{"-t", "-1"}, {.out = kRootHelp}},
      // --help written before a command word hides it from the lookup; the
      // word is then a positional argument of the command found so far.
      {{"--help", "cluster"}, {.out = kRootHelp}},
      {{"-h", "cluster"}, {.out = kRootHelp}},
      {{"cluster", "--help", "health"}, {.out = kClusterHelp}},
      // "--" ends the lookup.
      {{"--", "cluster"}, {.out = kRootHelp}},
      {{"cluster", "--", "status"}, {.out = kClusterHelp}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

TEST(ExecuteTest, ReportsUnknownCommandsAfterTheRoot) {
  const std::string kSuggest = "\n\nDid you mean this?\n\tcluster\n";
  const Case cases[] = {
      {{"foo"},
       {.err =
            "Error: unknown command \"foo\" for \"pellucor\"\n" + kRunRootHelp,
        .error = "unknown command \"foo\" for \"pellucor\""}},
      {{"h"},
       {.err = "Error: unknown command \"h\" for \"pellucor\"\n" + kRunRootHelp,
        .error = "unknown command \"h\" for \"pellucor\""}},
      // Within distance 2, in any case.
      {{"clustr"},
       {.err = "Error: unknown command \"clustr\" for \"pellucor\"" + kSuggest +
               "\n" + kRunRootHelp,
        .error = "unknown command \"clustr\" for \"pellucor\"" + kSuggest}},
      {{"CLUSTERS"},
       {.err = "Error: unknown command \"CLUSTERS\" for \"pellucor\"" +
               kSuggest + "\n" + kRunRootHelp,
        .error = "unknown command \"CLUSTERS\" for \"pellucor\"" + kSuggest}},
      // A prefix, in any case.
      {{"CL"},
       {.err = "Error: unknown command \"CL\" for \"pellucor\"" + kSuggest +
               "\n" + kRunRootHelp,
        .error = "unknown command \"CL\" for \"pellucor\"" + kSuggest}},
      // Distance 2 still suggests; distance 3 that is no prefix does not.
      {{"clxstxr"},
       {.err = "Error: unknown command \"clxstxr\" for \"pellucor\"" +
               kSuggest + "\n" + kRunRootHelp,
        .error = "unknown command \"clxstxr\" for \"pellucor\"" + kSuggest}},
      {{"cxxstxr"},
       {.err = "Error: unknown command \"cxxstxr\" for \"pellucor\"\n" +
               kRunRootHelp,
        .error = "unknown command \"cxxstxr\" for \"pellucor\""}},
      // "help" is never suggested.
      {{"hel"},
       {.err =
            "Error: unknown command \"hel\" for \"pellucor\"\n" + kRunRootHelp,
        .error = "unknown command \"hel\" for \"pellucor\""}},
      // The lookup comes before flags: --help does not rescue it, and a
      // flag error later on the line is never seen.
      {{"foo", "--help"},
       {.err =
            "Error: unknown command \"foo\" for \"pellucor\"\n" + kRunRootHelp,
        .error = "unknown command \"foo\" for \"pellucor\""}},
      {{"--opid", "x", "foo", "--bogus"},
       {.err =
            "Error: unknown command \"foo\" for \"pellucor\"\n" + kRunRootHelp,
        .error = "unknown command \"foo\" for \"pellucor\""}},
      // Names match exactly.
      {{"Cluster", "status"},
       {.err = "Error: unknown command \"Cluster\" for \"pellucor\"" +
               kSuggest + "\n" + kRunRootHelp,
        .error = "unknown command \"Cluster\" for \"pellucor\"" + kSuggest}},
      {{"fo\"o\n"},
       {.err = "Error: unknown command \"fo\\\"o\\n\" for \"pellucor\"\n" +
               kRunRootHelp,
        .error = "unknown command \"fo\\\"o\\n\" for \"pellucor\""}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

TEST(ExecuteTest, HelpCommandWithAnUnknownTopic) {
  const Case cases[] = {
      {{"help", "foo"},
       {.err = "Unknown help topic [`foo`]\n" + kRootUsageWithoutHelpFlag}},
      {{"help", "foo", "a`b", "c\td", "e\nf"},
       {.err = "Unknown help topic [`foo` \"a`b\" `c\td` \"e\\nf\"]\n" +
               kRootUsageWithoutHelpFlag}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

TEST(ExecuteTest, ParsesFlags) {
  const Case cases[] = {
      {{"cluster", "status"}, {.ran = "status() opid= t=60"}},
      {{"cluster", "status", "--opid=x"}, {.ran = "status() opid=x t=60"}},
      {{"cluster", "status", "--opid", "x"}, {.ran = "status() opid=x t=60"}},
      {{"--opid", "x", "cluster", "status"}, {.ran = "status() opid=x t=60"}},
      {{"cluster", "--opid", "x", "status"}, {.ran = "status() opid=x t=60"}},
      {{"cluster", "status", "--opid=a=b"}, {.ran = "status() opid=a=b t=60"}},
      {{"cluster", "status", "--opid="}, {.ran = "status() opid= t=60"}},
      // The next word is the value whatever it looks like.
      {{"cluster", "status", "--opid", "-t"}, {.ran = "status() opid=-t t=60"}},
      {{"cluster", "status", "--opid", "--help"},
       {.ran = "status() opid=--help t=60"}},
      {{"cluster", "status", "--opid", "--"}, {.ran = "status() opid=-- t=60"}},
      {{"cluster", "status", "-t5"}, {.ran = "status() opid= t=5"}},
      {{"cluster", "status", "-t=5"}, {.ran = "status() opid= t=5"}},
      {{"cluster", "status", "-t", "5"}, {.ran = "status() opid= t=5"}},
      {{"cluster", "status", "--timeout", "5"}, {.ran = "status() opid= t=5"}},
      {{"cluster", "status", "--timeout=5"}, {.ran = "status() opid= t=5"}},
      {{"-t", "7", "cluster", "status"}, {.ran = "status() opid= t=7"}},
      {{"cluster", "status", "-t", "0"}, {.ran = "status() opid= t=0"}},
      {{"cluster", "status", "--ipcPath", "/tmp/s"},
       {.ran = "status() opid= t=60 ipc=/tmp/s"}},
      // The last occurrence wins.
      {{"--opid", "a", "cluster", "status", "--opid", "b"},
       {.ran = "status() opid=b t=60"}},
      {{"cluster", "status", "-t", "1", "-t", "2"},
       {.ran = "status() opid= t=2"}},
      // Flags and positional arguments mix freely.
      {{"cluster", "createUser", "-t", "3", "id", "--opid", "o", "user"},
       {.ran = "createUser(id,user) opid=o t=3"}},
      {{"cluster", "runReplica", "id", "h:1", "--password", "pw",
        "--hostname=hn", "u"},
       {.ran = "runReplica(id,h:1,u) opid= t=60 host=hn pw=pw"}},
      {{"cluster", "bootstrap", "--hostname", "hn", "id"},
       {.ran = "bootstrap(id) opid= t=60 host=hn"}},
      // "--" makes every later word positional; "-" and the empty word are
      // positional.
      {{"cluster", "health", "--", "-x"}, {.ran = "health(-x) opid= t=60"}},
      {{"cluster", "createUser", "a", "--", "--opid", "x"},
       {.err = Report("accepts 2 arg(s), received 3", kCreateUserUsage),
        .error = "accepts 2 arg(s), received 3"}},
      {{"cluster", "health", "-"}, {.ran = "health(-) opid= t=60"}},
      {{"cluster", "health", ""}, {.ran = "health() opid= t=60"}},
      // A command word equal to an earlier flag value: the value stays.
      {{"--opid", "cluster", "-t", "5", "cluster", "status"},
       {.ran = "status() opid=cluster t=5"}},
      {{"--opid", "cluster", "cluster", "status"},
       {.ran = "status() opid=cluster t=60"}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

TEST(ExecuteTest, ReadsEveryIntegerForm) {
  for (const char* value :
       {"30", "0x1e", "036", "0b11110", "0o36", "3_0", "+30"}) {
    Check({"cluster", "status", "-t", value}, {.ran = "status() opid= t=30"});
    Check({"cluster", "status", std::string("--timeout=") + value},
          {.ran = "status() opid= t=30"});
  }
  Check({"cluster", "status", "-t", "-5"},
        {.err = Report("timeout cannot be negative", kStatusUsage),
         .error = "timeout cannot be negative"});
}

TEST(ExecuteTest, ReportsFlagErrors) {
  struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
    const std::string& usage;
  };
  const ErrorCase cases[] = {
      {{"cluster", "status", "--x"}, "unknown flag: --x", kStatusUsage},
      {{"cluster", "status", "--x=1"}, "unknown flag: --x", kStatusUsage},
      {{"--x"}, "unknown flag: --x", kRootHelp},
      {{"cluster", "status", "---x"}, "bad flag syntax: ---x", kStatusUsage},
      {{"cluster", "status", "--=x"}, "bad flag syntax: --=x", kStatusUsage},
      {{"cluster", "status", "--timeout"},
       "flag needs an argument: --timeout",
       kStatusUsage},
      {{"cluster", "status", "-t"},
       "flag needs an argument: 't' in -t",
       kStatusUsage},
      {{"cluster", "status", "-ht"},
       "flag needs an argument: 't' in -t",
       kStatusUsage},
      {{"cluster", "status", "-x"},
       "unknown shorthand flag: 'x' in -x",
       kStatusUsage},
      {{"cluster", "status", "-hx5"},
       "unknown shorthand flag: 'x' in -x5",
       kStatusUsage},
      {{"cluster", "status", "-t", "abc"},
       "invalid argument \"abc\" for \"-t, --timeout\" flag: parse int: "
       "parsing \"abc\": invalid syntax",
       kStatusUsage},
      {{"cluster", "status", "-t", "08"},
       "invalid argument \"08\" for \"-t, --timeout\" flag: parse int: "
       "parsing \"08\": invalid syntax",
       kStatusUsage},
      {{"cluster", "status", "--timeout="},
       "invalid argument \"\" for \"-t, --timeout\" flag: parse int: "
       "parsing \"\": invalid syntax",
       kStatusUsage},
      // A "=" right after the letter is dropped, leaving an empty value.
      {{"cluster", "status", "-t="},
       "invalid argument \"\" for \"-t, --timeout\" flag: parse int: "
       "parsing \"\": invalid syntax",
       kStatusUsage},
      {{"cluster", "status", "-t", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"-t, --timeout\" flag: "
       "parse int: parsing \"9223372036854775808\": value out of range",
       kStatusUsage},
      {{"cluster", "status", "--help=x"},
       "invalid argument \"x\" for \"-h, --help\" flag: parse bool: "
       "parsing \"x\": invalid syntax",
       kStatusUsage},
      // Local flags belong to their own command only.
      {{"cluster", "status", "--password", "x"},
       "unknown flag: --password",
       kStatusUsage},
      {{"cluster", "bootstrap", "id", "--password=x"},
       "unknown flag: --password",
       kBootstrapUsage},
      {{"cluster", "health", "id", "--hostname", "h"},
       "unknown flag: --hostname",
       kHealthUsage},
      // A flag error anywhere wins over the help flag.
      {{"cluster", "status", "--bogus", "--help"},
       "unknown flag: --bogus",
       kStatusUsage},
      {{"cluster", "status", "--help", "--bogus"},
       "unknown flag: --bogus",
       kStatusUsage},
  };
  for (const ErrorCase& c : cases) {
    Check(c.args, {.err = Report(c.message, c.usage), .error = c.message});
  }
}

TEST(ExecuteTest, ChecksArgumentRulesBeforeTheHook) {
  const Case cases[] = {
      {{"cluster", "health"},
       {.err = Report("accepts 1 arg(s), received 0", kHealthUsage),
        .error = "accepts 1 arg(s), received 0"}},
      {{"cluster", "health", "-t", "-1"},
       {.err = Report("accepts 1 arg(s), received 0", kHealthUsage),
        .error = "accepts 1 arg(s), received 0"}},
      {{"cluster", "health", "a", "b"},
       {.err = Report("accepts 1 arg(s), received 2", kHealthUsage),
        .error = "accepts 1 arg(s), received 2"}},
      {{"cluster", "runReplica", "id"},
       {.err = Report("requires at least 2 arg(s), only received 1",
                      kRunReplicaUsage),
        .error = "requires at least 2 arg(s), only received 1"}},
      {{"cluster", "bootstrap"},
       {.err = Report("requires at least 1 arg(s), only received 0",
                      kBootstrapUsage),
        .error = "requires at least 1 arg(s), only received 0"}},
      {{"cluster", "bootstrap", "a", "b", "c"},
       {.ran = "bootstrap(a,b,c) opid= t=60"}},
      {{"cluster", "status", "x"},
       {.err = Report("unknown command \"x\" for \"pellucor cluster status\"",
                      kStatusUsage),
        .error = "unknown command \"x\" for \"pellucor cluster status\""}},
      {{"cluster", "status", "-t", "-1"},
       {.err = Report("timeout cannot be negative", kStatusUsage),
        .error = "timeout cannot be negative"}},
      {{"help", "-t", "-1"},
       {.err = Report("timeout cannot be negative",
                      kHelpCommandHelp.substr(kHelpCommandHelp.find("Usage:"))),
        .error = "timeout cannot be negative"}},
  };
  for (const Case& c : cases) Check(c.args, c.want);
}

TEST(ExecuteTest, ReturnsTheHookErrorItself) {
  Tree tree;
  StringWriter out, err;
  Error error = tree.root.Execute({"cluster", "status", "-t", "-2"}, out, err);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error == tree.hook_error);
  EXPECT_EQ(tree.ran, "");
}

TEST(ExecuteTest, ActionsSeeTheRunsWriters) {
  Command root({.use = "tool"});
  Command hello({.use = "hello",
                 .short_desc = "Says hello",
                 .run = [](Command& c, const std::vector<std::string>&) {
                   c.Out().Write("hello\n");
                   c.Err().Write("to err\n");
                 }});
  root.AddCommand(hello);
  StringWriter out, err;
  EXPECT_FALSE(root.Execute({"hello"}, out, err));
  EXPECT_EQ(out.text(), "hello\n");
  EXPECT_EQ(err.text(), "to err\n");
}

TEST(ExecuteTest, RunsTheNearestHookOnlyBeforeAnAction) {
  std::vector<std::string> calls;
  auto hook = [&calls](std::string name) -> Hook {
    return [&calls, name](Command& c, const std::vector<std::string>& args) {
      std::string call = name + ":" + std::string(c.Name());
      for (const std::string& a : args) call += " " + a;
      calls.push_back(call);
      return Error();
    };
  };
  auto run = [&calls](Command& c, const std::vector<std::string>&) {
    calls.push_back("run:" + std::string(c.Name()));
  };
  Command root({.use = "tool", .persistent_pre_run = hook("root")});
  Command group({.use = "group", .persistent_pre_run = hook("group")});
  Command leaf({.use = "leaf", .run = run});
  Command top({.use = "top", .run = run});
  root.AddCommand(group);
  root.AddCommand(top);
  group.AddCommand(leaf);

  struct HookCase {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  const HookCase cases[] = {
      {{"group", "leaf", "a", "b"}, {"group:leaf a b", "run:leaf"}},
      {{"top", "x"}, {"root:top x", "run:top"}},
      {{"help"}, {"root:help"}},
      {{"group"}, {}},
      {{"group", "leaf", "--help"}, {}},
  };
  for (const HookCase& c : cases) {
    calls.clear();
    StringWriter out, err;
    EXPECT_FALSE(root.Execute(c.args, out, err)) << Join(c.args);
    EXPECT_EQ(calls, c.calls) << Join(c.args);
  }
}

TEST(ExecuteTest, ExecuteFromAChildRunsFromTheRoot) {
  Tree tree;
  StringWriter out, err;
  EXPECT_FALSE(tree.status.Execute({"cluster", "health", "id"}, out, err));
  EXPECT_EQ(tree.ran, "health(id) opid= t=60");
}

TEST(RenderTest, FlagLinesAndSections) {
  std::string alpha, none;
  bool beta = false, off = false;
  int64_t zed = 0, count = 0;
  Command root({.use = "tool",
                .short_desc = "ignored",
                .long_desc = "A tool.\nIt does things.  \n\n"});
  // Registered out of order: listings sort by name.
  root.Flags().IntVar(&zed, "zed", 0, "");
  root.Flags().StringVar(&alpha, "alpha", 'a', "say \"hi\"\n", "Alpha text");
  root.Flags().BoolVar(&beta, "beta", true, "Beta switch");
  root.Flags().BoolVar(&off, "off", false, "Off switch");
  root.Flags().StringVar(&none, "mid", "", "");
  root.PersistentFlags().IntVar(&count, "count", 'c', -3, "How many");
  Command run({.use = "run <x>",
               .short_desc = "Runs",
               .run = [](Command&, const std::vector<std::string>&) {}});
  // Not listed (no action, nothing below it), but its name sets the width.
  Command silent({.use = "averyveryverylongname", .short_desc = "Hidden"});
  root.AddCommand(run);
  root.AddCommand(silent);
  StringWriter out, err;
  ASSERT_FALSE(root.Execute({}, out, err));
  EXPECT_EQ(
      out.text(),
      "A tool.\n"
      "It does things.\n"
      "\n"
      "Usage:\n"
      "  tool [command]\n"
      "\n"
      "Available Commands:\n"
      "  help                  Help about any command\n"
      "  run                   Runs\n"
      "\n"
      "Flags:\n"
      "  -a, --alpha string   Alpha text (default \"say \\\"hi\\\"\\n\")\n"
      "      --beta           Beta switch (default true)\n"
      "  -c, --count int      How many (default -3)\n"
      "  -h, --help           help for tool\n"
      "      --mid string     \n"
      "      --off            Off switch\n"
      "      --zed int\n"
      "\n"
      "Use \"tool [command] --help\" for more information about a "
      "command.\n");
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(alpha, "say \"hi\"\n");
  EXPECT_TRUE(beta);
  EXPECT_EQ(count, -3);

  // A runnable command with subcommands shows both usage lines; its
  // inherited flags are the persistent ones of its ancestors.
  StringWriter run_out, run_err;
  ASSERT_FALSE(root.Execute({"run", "--help"}, run_out, run_err));
  EXPECT_EQ(run_out.text(),
            "Runs\n"
            "\n"
            "Usage:\n"
            "  tool run <x> [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for run\n"
            "\n"
            "Global Flags:\n"
            "  -c, --count int   How many (default -3)\n");
}

TEST(RenderTest, RunnableGroupAndShadowedFlags) {
  std::string outer, inner;
  bool helpish = false;
  Command root({.use = "tool"});
  Command group({.use = "group",
                 .short_desc = "Both",
                 .run = [](Command&, const std::vector<std::string>&) {}});
  Command leaf({.use = "leaf",
                .short_desc = "Leaf",
                .run = [](Command&, const std::vector<std::string>&) {}});
  root.PersistentFlags().StringVar(&outer, "name", "outer", "Outer name");
  group.PersistentFlags().StringVar(&inner, "name", "inner", "Inner name");
  // Takes -h, so the help flag the parser adds has no shorthand.
  group.Flags().BoolVar(&helpish, "hush", 'h', false, "Quiet");
  root.AddCommand(group);
  group.AddCommand(leaf);
  StringWriter out, err;
  ASSERT_FALSE(root.Execute({"group", "--help", "--name=x"}, out, err));
  EXPECT_EQ(out.text(),
            "Both\n"
            "\n"
            "Usage:\n"
            "  tool group [flags]\n"
            "  tool group [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        Leaf\n"
            "\n"
            "Flags:\n"
            "      --help          help for group\n"
            "  -h, --hush          Quiet\n"
            "      --name string   Inner name (default \"inner\")\n"
            "\n"
            "Use \"tool group [command] --help\" for more information about "
            "a command.\n");
  EXPECT_EQ(inner, "x");
  EXPECT_EQ(outer, "outer");
}

TEST(FlagTest, GetIntReadsWhatTheCommandSees) {
  Tree tree;
  StringWriter out, err;
  ASSERT_FALSE(tree.root.Execute({"cluster", "status", "-t", "9"}, out, err));
  auto value = tree.status.GetInt("timeout");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 9);
  auto missing = tree.status.GetInt("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "flag accessed but not defined: nope");
  auto wrong = tree.status.GetInt("opid");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(),
            "trying to get int value of flag of type string");
}

TEST(FlagTest, RegisteringSetsTheDefaultAndTwoFlagsMayShareASetting) {
  Tree tree;
  EXPECT_EQ(tree.ipc_path, "/var/run/tamrel/ombrixAdminIPC.sock");
  EXPECT_EQ(tree.timeout, 60);
  StringWriter out, err;
  ASSERT_FALSE(tree.root.Execute(
      {"cluster", "bootstrap", "id", "--hostname", "b"}, out, err));
  EXPECT_EQ(tree.hostname, "b");
  EXPECT_TRUE(tree.bootstrap.FindFlag("hostname")->changed);
  EXPECT_FALSE(tree.run_replica.FindFlag("hostname")->changed);
}

TEST(FlagDeathTest, RegisteringANameTwiceAborts) {
  std::string a, b;
  FlagSet set;
  set.StringVar(&a, "name", "", "");
  EXPECT_DEATH(set.StringVar(&b, "name", "", ""), "registered twice: name");
  EXPECT_DEATH(set.StringVar(&b, "other", 'n', "", "");
               set.StringVar(&b, "third", 'n', "", ""), "registered twice: n");
}

}  // namespace
}  // namespace platform::cli
