// Help, usage and the parser's errors, as the user sees them.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_support.h"
#include "testing/stderr_capture.h"

namespace pellucor_e2e {
namespace {

using Words = std::vector<std::string>;

// The lines of the three persistent flags; the longest flag part is that of
// --ipcPath, so every usage text starts in the same column.
const std::string kPersistentFlagLines =
    "      --ipcPath string   The IPC Path of the Admin Server (default \"/var/run/tamrel/ombrixAdminIPC.sock\")\n"
    "      --opid string      Operation ID\n"
    "  -t, --timeout int      Timeout in seconds. Default is 60s (default 60)\n";

// As every command below the root lists them.
const std::string kGlobalFlags = "Global Flags:\n" + kPersistentFlagLines;

// Builds the root's usage around the flag lines passed in, so the full help and the usage printed
// for an unknown help topic differ only in the -h line; the text ends with the pointer to
// per-command help.
std::string RootUsage(const std::string& flag_lines) {
  return "Usage:\n"
         "  pellucor [command]\n"
         "\n"
         "Available Commands:\n"
         "  cluster     Cluster related administration\n"
         "  help        Help about any command\n"
         "\n"
         "Flags:\n" +
         flag_lines +
         "\n"
         "Use \"pellucor [command] --help\" for more information about a command.\n";
}

// The root's help, printed alike for a bare run, --help, -h and the help command; the -h
// description starts at column 25, the same as that of "--ipcPath string", which is 6 spaces, 16
// characters and 3 spaces.
const std::string kRootHelp =
    RootUsage("  -h, --help             help for pellucor\n" + kPersistentFlagLines);
// Before the parser has given the root its help flag.
const std::string kRootUsageWithoutHelpFlag = RootUsage(kPersistentFlagLines);

// Leaf commands are listed in name order, each description starting one column after the longest
// name, forceStandalone with 15 letters; the group's own Flags block holds only -h, so its column
// is narrower than that of the global flags that follow.
const std::string kClusterHelp =
    "Cluster related administration\n"
    "\n"
    "Usage:\n"
    "  pellucor cluster [command]\n"
    "\n"
    "Available Commands:\n"
    "  bootstrap       Bootstrap the cluster\n"
    "  createUser      Create etcd user\n"
    "  deleteUser      Delete etcd user\n"
    "  forceStandalone Force the member to be in Standalone state\n"
    "  health          Health of the cluster store as inferred by this member\n"
    "  promoteReplica  Promote cluster store replica from RAFT learner to voting member\n"
    "  removeReplica   Remove cluster store replica\n"
    "  runReplica      Add member to cluster store, and start replica corresponding to the added member\n"
    "  status          Status of the cluster\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for cluster\n"
    "\n" +
    kGlobalFlags +
    "\n"
    "Use \"pellucor cluster [command] --help\" for more information about a command.\n";

// Usage of a command that has only the help flag of its own.
std::string PlainUsage(const std::string& use, const std::string& name) {
  // Appends " [flags]" to the given use line and closes with the global flags; unlike the group
  // texts it has no trailing "Use ... --help" line, and the parser error cases add the empty line
  // after it themselves.
  return "Usage:\n"
         "  " + use + " [flags]\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for " + name + "\n"
         "\n" +
         kGlobalFlags;
}

// Written out rather than built with PlainUsage because the "--hostname string" line widens the
// flag column: -h's description moves out to column 26, three spaces after the widest flag.
const std::string kBootstrapUsage =
    "Usage:\n"
    "  pellucor cluster bootstrap <clusterID> <username> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for bootstrap\n"
    "      --hostname string   FQDN address with which the member is to be bootstrapped\n"
    "\n" +
    kGlobalFlags;

// Same layout as bootstrap with a second flag of its own; "--hostname string" and "--password
// string" are equally long, so both share one column with -h.
const std::string kRunReplicaUsage =
    "Usage:\n"
    "  pellucor cluster runReplica <clusterID> <hostname1:port1[,hostname2:port2,...>] <username> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for runReplica\n"
    "      --hostname string   FQDN address with which the replica member will be added\n"
    "      --password string   Password of the user with the specified username\n"
    "\n" +
    kGlobalFlags;

// The first argument is the use line as printed, placeholders included; the second is the name
// after "help for", which need not be the last word of the use line.
const std::string kCreateUserUsage =
    PlainUsage("pellucor cluster createUser <clusterID> <username>", "createUser");
const std::string kDeleteUserUsage =
    PlainUsage("pellucor cluster deleteUser <clusterID> <username>", "deleteUser");
const std::string kPromoteReplicaUsage =
    PlainUsage("pellucor cluster promoteReplica <clusterID>", "promoteReplica");
const std::string kRemoveReplicaUsage =
    PlainUsage("pellucor cluster removeReplica <clusterID> <hostname:port>", "removeReplica");
const std::string kStatusUsage = PlainUsage("pellucor cluster status", "status");
const std::string kForceStandaloneUsage =
    PlainUsage("pellucor cluster forceStandalone", "forceStandalone");
const std::string kHealthUsage = PlainUsage("pellucor cluster health <clusterID>", "health");
// The help command's own usage, printed when its own flags fail, as in HelpCommandChecksTimeout,
// and after a description for help --help.
const std::string kHelpUsage = PlainUsage("pellucor help [command]", "help");

// A command's help is its short description, an empty line, then its usage; status and health have
// named texts because several cases, among them those where --help wins over other errors, expect
// the same output.
const std::string kStatusHelp = "Status of the cluster\n\n" + kStatusUsage;
const std::string kHealthHelp =
    "Health of the cluster store as inferred by this member\n\n" + kHealthUsage;

// One help run: name becomes the test name, args are the words after the program name, and out is
// the whole expected standard output.
struct HelpCase {
  const char* name;
  Words args;
  std::string out;
};

// GoogleTest calls this overload to show the parameter in its messages, so a failing case is shown
// by its name rather than as the raw bytes of the struct.
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

// Every way of asking for help listed below must write only to standard output, leave standard
// error empty and exit with status zero.
TEST_P(HelpTest, PrintsHelpOnStandardOutputAndExitsZero) {
  const HelpCase& c = GetParam();
  const Outcome run = RunPellucor(c.args);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

// The lambda names each instance after its case, so every name must be unique and made only of
// letters, digits or underscores. ClusterUnknownWord shows that a word the group does not know
// prints the group's help, unlike at the root. The HelpBeats cases show help is answered before
// timeout and argument checks, and -ht5 groups -h with -t taking 5.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, HelpTest,
    ::testing::Values(
        HelpCase{"Root", {}, kRootHelp},
        HelpCase{"RootLongFlag", {"--help"}, kRootHelp},
        HelpCase{"RootShorthand", {"-h"}, kRootHelp},
        HelpCase{"HelpCommand", {"help"}, kRootHelp},
        // The hook runs only before an action, and the root has none.
        HelpCase{"RootWithNegativeTimeout", {"-t", "-1"}, kRootHelp},
        HelpCase{"Cluster", {"cluster"}, kClusterHelp},
        HelpCase{"ClusterLongFlag", {"cluster", "--help"}, kClusterHelp},
        HelpCase{"ClusterUnknownWord", {"cluster", "foo"}, kClusterHelp},
        // Before the lookup knows --help, it takes the next word as its value.
        HelpCase{"HelpFlagHidesCommandWord", {"cluster", "--help", "status"}, kClusterHelp},
        HelpCase{"ClusterHelpWord", {"cluster", "help"}, kClusterHelp},
        HelpCase{"HelpCluster", {"help", "cluster"}, kClusterHelp},
        HelpCase{"HelpClusterIgnoresRest", {"help", "cluster", "x", "y"}, kClusterHelp},
        HelpCase{"ClusterWithNegativeTimeout", {"cluster", "-t", "-1"}, kClusterHelp},
        HelpCase{"Bootstrap", {"cluster", "bootstrap", "--help"},
                 "Bootstrap the cluster\n\n" + kBootstrapUsage},
        HelpCase{"CreateUser", {"cluster", "createUser", "-h"},
                 "Create etcd user\n\n" + kCreateUserUsage},
        HelpCase{"DeleteUser", {"cluster", "deleteUser", "--help"},
                 "Delete etcd user\n\n" + kDeleteUserUsage},
        HelpCase{"RunReplica", {"cluster", "runReplica", "--help"},
                 "Add member to cluster store, and start replica corresponding "
                 "to the added member\n\n" + kRunReplicaUsage},
        HelpCase{"PromoteReplica", {"cluster", "promoteReplica", "--help"},
                 "Promote cluster store replica from RAFT learner to voting "
                 "member\n\n" + kPromoteReplicaUsage},
        HelpCase{"RemoveReplica", {"cluster", "removeReplica", "--help"},
                 "Remove cluster store replica\n\n" + kRemoveReplicaUsage},
        HelpCase{"Status", {"cluster", "status", "--help"}, kStatusHelp},
        HelpCase{"ForceStandalone", {"cluster", "forceStandalone", "--help"},
                 "Force the member to be in Standalone state\n\n" + kForceStandaloneUsage},
        HelpCase{"Health", {"cluster", "health", "--help"}, kHealthHelp},
        HelpCase{"HelpBeatsBadTimeout", {"cluster", "status", "--help", "-t", "-1"},
                 kStatusHelp},
        HelpCase{"HelpBeatsArgumentCount", {"cluster", "health", "-h", "x", "y"},
                 kHealthHelp},
        HelpCase{"HelpInShorthandGroup", {"cluster", "status", "-ht5"}, kStatusHelp},
        HelpCase{"HelpFlagWithValue", {"cluster", "status", "--help=true"}, kStatusHelp},
        HelpCase{"HelpCommandOnCommand", {"help", "cluster", "health"}, kHealthHelp},
        HelpCase{"HelpOfHelp", {"help", "--help"},
                 "Help provides help for any command in the application.\n"
                 "Simply type pellucor help [path to command] for full details.\n\n" +
                     kHelpUsage}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown topic is not an error: the root's usage goes to standard error and the status stays
// zero. Topics are listed in brackets, each in backquotes, except that a word containing a
// backquote is put in double quotes, as "a`b" shows.
TEST(HelpTest, UnknownHelpTopicGoesToStandardErrorAndExitsZero) {
  const Outcome run = RunPellucor({"help", "foo", "a`b"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Unknown help topic [`foo` \"a`b\"]\n" + kRootUsageWithoutHelpFlag);
  EXPECT_EQ(run.exit_code, 0);
}

// One parser failure; each is expected to leave standard output empty, exit with status one and
// carry the same message both on the Error: line and in one log entry.
struct ParserErrorCase {
  const char* name;
  Words args;
  // The error's message; "{any}" marks the number reader's own wording.
  std::string message;
  // What follows the "Error:" line: a command's usage and an empty line, or
  // the pointer to --help.
  std::string tail;
};

void PrintTo(const ParserErrorCase& c, std::ostream* os) { *os << c.name; }

class ParserErrorTest : public ::testing::TestWithParam<ParserErrorCase> {};

// The expected standard error is the Error: line, the tail, then the log entry whose error field
// is the message quoted as JSON, so quotes, or the newlines and tab of a suggestion, must appear
// escaped there. The whole text goes through MatchesPattern against MaskLog's version of standard
// error, so {any} is matched in both places the message appears.
TEST_P(ParserErrorTest, ReportsOnStandardErrorLogsOnceAndExitsOne) {
  const ParserErrorCase& c = GetParam();
  const Outcome run = RunPellucor(c.args);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(MatchesPattern(
      "Error: " + c.message + "\n" + c.tail +
          LogLine("ERROR", "adminCommand.Execute failed",
                  "{\"error\": " + JsonQuote(c.message) + "}"),
      testing_peer::MaskLog(run.err)));
}

// The tail for failures in the root's lookup: instead of a usage text, a single line pointing to
// the root's help.
const std::string kSeeRootHelp = "Run 'pellucor --help' for usage.\n";
// Appended to the message, not the tail, so it also lands inside the log entry's error field; it
// is offered for clustr and CL but not for h.
const std::string kDidYouMeanCluster = "\n\nDid you mean this?\n\tcluster\n";

// Every case here fails before any command below the root is chosen: an unknown word, even with
// --help after it, a leaf command named without its cluster group, or a word left over after a
// flag took its value.
INSTANTIATE_TEST_SUITE_P(
    Lookup, ParserErrorTest,
    ::testing::Values(
        ParserErrorCase{"UnknownWordAtRoot", {"foo"},
                        "unknown command \"foo\" for \"pellucor\"", kSeeRootHelp},
        ParserErrorCase{"HelpFlagComesAfterLookup", {"foo", "--help"},
                        "unknown command \"foo\" for \"pellucor\"", kSeeRootHelp},
        ParserErrorCase{"Misspelt", {"clustr"},
                        "unknown command \"clustr\" for \"pellucor\"" + kDidYouMeanCluster,
                        kSeeRootHelp},
        ParserErrorCase{"PrefixInOtherCase", {"CL"},
                        "unknown command \"CL\" for \"pellucor\"" + kDidYouMeanCluster,
                        kSeeRootHelp},
        ParserErrorCase{"NothingToSuggest", {"h"},
                        "unknown command \"h\" for \"pellucor\"", kSeeRootHelp},
        ParserErrorCase{"CommandWithoutGroup", {"status"},
                        "unknown command \"status\" for \"pellucor\"", kSeeRootHelp},
        // --opid takes "cluster" as its value, so "status" follows the root.
        ParserErrorCase{"FlagValueSwallowsCommandWord", {"--opid", "cluster", "status"},
                        "unknown command \"status\" for \"pellucor\"", kSeeRootHelp}),
    [](const auto& info) { return std::string(info.param.name); });

// These fail on a chosen leaf command, so the tail is its usage plus an empty line. The argument
// count is checked before the timeout, and the help command checks the timeout although the root
// does not (compare RootWithNegativeTimeout). A word given to a command that takes none is
// reported as an unknown command under its full path, with a double quote escaped as \".
INSTANTIATE_TEST_SUITE_P(
    ArgumentsAndTimeout, ParserErrorTest,
    ::testing::Values(
        ParserErrorCase{"HealthWithoutClusterID", {"cluster", "health"},
                        "accepts 1 arg(s), received 0", kHealthUsage + "\n"},
        ParserErrorCase{"CreateUserWithThree", {"cluster", "createUser", "a", "b", "c"},
                        "accepts 2 arg(s), received 3", kCreateUserUsage + "\n"},
        ParserErrorCase{"RunReplicaWithOne", {"cluster", "runReplica", "c1"},
                        "requires at least 2 arg(s), only received 1",
                        kRunReplicaUsage + "\n"},
        ParserErrorCase{"BootstrapWithNone", {"cluster", "bootstrap"},
                        "requires at least 1 arg(s), only received 0",
                        kBootstrapUsage + "\n"},
        ParserErrorCase{"StatusWithArgument", {"cluster", "status", "x"},
                        "unknown command \"x\" for \"pellucor cluster status\"",
                        kStatusUsage + "\n"},
        ParserErrorCase{"ForceStandaloneWithArgument",
                        {"cluster", "forceStandalone", "a\"b"},
                        "unknown command \"a\\\"b\" for \"pellucor cluster forceStandalone\"",
                        kForceStandaloneUsage + "\n"},
        ParserErrorCase{"NegativeTimeout", {"cluster", "status", "-t", "-1"},
                        "timeout cannot be negative", kStatusUsage + "\n"},
        ParserErrorCase{"ArgumentCountBeforeTimeout", {"cluster", "health", "-t", "-1"},
                        "accepts 1 arg(s), received 0", kHealthUsage + "\n"},
        ParserErrorCase{"HelpCommandChecksTimeout", {"help", "-t", "-1"},
                        "timeout cannot be negative", kHelpUsage + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Flag parsing fails before help is answered, unlike the argument and timeout checks. -t08 takes
// the rest of the shorthand as the value, 9223372036854775808 is one more than the largest signed
// 64-bit integer, and a flag that only another command declares, such as --password or --hostname,
// is unknown here.
INSTANTIATE_TEST_SUITE_P(
    Flags, ParserErrorTest,
    ::testing::Values(
        ParserErrorCase{"FlagErrorBeatsHelp", {"cluster", "status", "--bogus", "--help"},
                        "unknown flag: --bogus", kStatusUsage + "\n"},
        ParserErrorCase{"UnknownFlagWithValue", {"cluster", "status", "--bogus=1"},
                        "unknown flag: --bogus", kStatusUsage + "\n"},
        ParserErrorCase{"TimeoutNotANumber", {"cluster", "status", "-t", "abc"},
                        "invalid argument \"abc\" for \"-t, --timeout\" flag: "
                        "{any}: parsing \"abc\": invalid syntax",
                        kStatusUsage + "\n"},
        ParserErrorCase{"TimeoutEmpty", {"cluster", "health", "c1", "--timeout="},
                        "invalid argument \"\" for \"-t, --timeout\" flag: "
                        "{any}: parsing \"\": invalid syntax",
                        kHealthUsage + "\n"},
        ParserErrorCase{"TimeoutBadOctal", {"cluster", "status", "-t08"},
                        "invalid argument \"08\" for \"-t, --timeout\" flag: "
                        "{any}: parsing \"08\": invalid syntax",
                        kStatusUsage + "\n"},
        ParserErrorCase{"TimeoutOutOfRange",
                        {"cluster", "status", "--timeout", "9223372036854775808"},
                        "invalid argument \"9223372036854775808\" for \"-t, --timeout\" "
                        "flag: {any}: parsing \"9223372036854775808\": value out of range",
                        kStatusUsage + "\n"},
        ParserErrorCase{"HelpFlagBadValue", {"cluster", "status", "--help=maybe"},
                        "invalid argument \"maybe\" for \"-h, --help\" flag: {any}",
                        kStatusUsage + "\n"},
        ParserErrorCase{"ShorthandLastWithoutValue", {"cluster", "status", "-t"},
                        "flag needs an argument: 't' in -t", kStatusUsage + "\n"},
        ParserErrorCase{"LongFlagLastWithoutValue", {"cluster", "status", "--timeout"},
                        "flag needs an argument: --timeout", kStatusUsage + "\n"},
        ParserErrorCase{"UnknownShorthand", {"cluster", "status", "-x"},
                        "unknown shorthand flag: 'x' in -x", kStatusUsage + "\n"},
        ParserErrorCase{"ThreeDashes", {"cluster", "status", "---x"},
                        "bad flag syntax: ---x", kStatusUsage + "\n"},
        ParserErrorCase{"PasswordOnlyForRunReplica",
                        {"cluster", "createUser", "c", "u", "--password", "p"},
                        "unknown flag: --password", kCreateUserUsage + "\n"},
        ParserErrorCase{"HostnameNotForHealth", {"cluster", "health", "c", "--hostname", "h"},
                        "unknown flag: --hostname", kHealthUsage + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// regex_search lets the entry and its trace sit anywhere in standard error, after the Error: line
// and the usage pointer.
TEST(ParserErrorTest, LogEntryCarriesAStackTrace) {
  const Outcome run = RunPellucor({"foo"});
  // The entry line, then at least one frame: a function line and a tab-led
  // "file:line" line.
  static const std::regex entry_with_trace(
      "\tERROR\tombrix\tadminCommand\\.Execute failed\t\\{[^\n]*\\}\n"
      "[^\t\n][^\n]*\n\t[^\n]+:[0-9]+\n");
  // The whole standard error is printed on failure, since the pattern alone does not show which
  // part did not match.
  EXPECT_TRUE(std::regex_search(run.err, entry_with_trace)) << run.err;
  EXPECT_EQ(run.exit_code, 1);
}

// Names and paths come from the command tree, not from how the program was
// started.
TEST(ParserErrorTest, NamesTheRootWhateverTheProgramName) {
  // Only the fourth argument differs from the other runs of {"foo"}; the expected text is the same
  // as theirs, naming "pellucor" in both the message and the log entry.
  const Outcome run = RunPellucor({"foo"}, "", 20s, "/usr/local/bin/other-name");
  EXPECT_TRUE(MatchesPattern(
      "Error: unknown command \"foo\" for \"pellucor\"\n" + kSeeRootHelp +
          LogLine("ERROR", "adminCommand.Execute failed",
                  R"({"error": "unknown command \"foo\" for \"pellucor\""})"),
      testing_peer::MaskLog(run.err)));
  EXPECT_EQ(run.exit_code, 1);
}

// Log times are local: with a zone three and a half hours west of UTC the
// time column ends in -0330.
TEST(ParserErrorTest, LogTimeCarriesTheLocalZoneOffset) {
  // getenv gives null when TZ is unset, which must be told apart from an empty value so the exact
  // prior state can be put back.
  const char* saved = std::getenv("TZ");
  // The value is copied because the string getenv returned may be overwritten by the setenv that
  // follows.
  const std::string old = saved ? saved : "";
  ::setenv("TZ", "XYZ+3:30", 1);  // a POSIX zone rule: no time-zone files needed
  // The run sees the changed TZ; in a POSIX rule the zone name is only a label, and "+3:30" means
  // local time is UTC minus three and a half hours, hence the -0330 expected.
  const Outcome run = RunPellucor({"foo"});
  // TZ goes back, or is removed if it was unset, right after the run and before the expectations,
  // so later tests in this process see the old zone.
  saved ? ::setenv("TZ", old.c_str(), 1) : ::unsetenv("TZ");
  // Matches the start of a log line: date, time with milliseconds, the offset in four digits and
  // the tab before the level; the leading newline ties it to a line start.
  static const std::regex entry(
      "\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}-0330\tERROR\t");
  EXPECT_TRUE(std::regex_search(run.err, entry)) << run.err;
}

}  // namespace
}  // namespace pellucor_e2e
