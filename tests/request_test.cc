// What each command line puts on the wire: the exact request frame the
// server receives, including the password read from a pipe.
#include <cctype>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_support.h"
#include "testing/peer_wire.h"

namespace pellucor_e2e {
namespace {

using Words = std::vector<std::string>;

// Request types, as numbered on the wire.
enum : int {
  // These numbers are the first varint in the hex payloads below. "08 01" begins a status request
  // and "08 08" a forceStandalone request. The op ID follows as 12, a length, then its bytes, so
  // "abc" is "12 03 61 62 63" and an empty op ID is "12 00".
  kStatus = 1,
  kBootstrap = 2,
  kCreateUser = 3,
  kDeleteUser = 4,
  kRunReplica = 5,
  kPromoteReplica = 6,
  kRemoveReplica = 7,
  kForceStandalone = 8,
  kHealth = 9,
};

// This set decides whether the test expects "null\n" on standard output. Any type added to it must
// also be a command that prints a result record.
bool HasResult(int type) {
  return type == kStatus || type == kBootstrap || type == kCreateUser ||
         type == kRunReplica || type == kHealth;
}

// A run-replica sub-message.
std::string RunReplicaArgs(const std::string& cluster_id, const Words& addresses,
                           const std::string& hostname, const std::string& username,
                           const std::string& password) {
  // Fields go in a fixed order: cluster ID under 1, then one field 2 per address in the given
  // order, then hostname, username and password under 3, 4 and 5. Empty strings are still handed
  // to Bytes, so the expected payload contains whatever Bytes makes of them rather than leaving
  // them out.
  std::string sub = Bytes(1, cluster_id);
  for (const std::string& a : addresses) sub += Bytes(2, a);
  return sub + Bytes(3, hostname) + Bytes(4, username) + Bytes(5, password);
}

// Builds the run-replica request most cases expect, with cluster "c1", no hostname and an empty op
// ID. The sub-message sits under field 6.
std::string RunReplicaRequest(const Words& addresses, const std::string& username,
                              const std::string& password) {
  return Request(kRunReplica, "", 6,
                 RunReplicaArgs("c1", addresses, "", username, password));
}

// Runs `args` against a server that answers the request's type with
// STATUS_OK and no result record, and returns what the run left behind
// together with the request frame the server received. "--ipcPath" and the
// server's socket are added at the end unless `args` holds "{path}".
struct Exchange {
  // Holds exit code, standard output and standard error of the tool's run.
  Outcome run;
  // Stays empty when the server did not start or the run exited non-zero.
  std::string frame;
};

// `args` is taken by value so "{path}" can be replaced in place without touching the caller's
// case.
Exchange RunAgainstServer(Words args, int type, std::string_view stdin_text = {}) {
  Exchange exchange;
  auto server = StartServer();
  // If the server does not start, this returns a default Exchange with no frame, and the test's
  // expectations fail instead of crashing.
  if (!server) return exchange;
  // The reply is keyed by the expected type, so the server answers whatever request it gets with a
  // reply of that type.
  server->SetDefault(testing_peer::Behavior::Reply(Reply(type, 1)));
  bool placed = false;
  for (std::string& a : args) {
    // Every "{path}" is replaced, not just the first. The comma operator also records that the
    // socket was placed.
    if (a == "{path}") a = server->path(), placed = true;
  }
  // Appending at the end puts the options after the command words. This exercises trailing option
  // parsing for most cases.
  if (!placed) args.insert(args.end(), {"--ipcPath", server->path()});
  exchange.run = RunPellucor(args, stdin_text);
  // The frame is fetched only after a clean exit. On failure the exit-code expectation reports it
  // and the frame stays empty.
  if (exchange.run.exit_code == 0) exchange.frame = RequestFrame(*server);
  return exchange;
}

// One row of the parameterised table: arguments, the request type the server answers, the payload
// expected inside the frame, and what is piped to standard input.
struct RequestCase {
  const char* name;
  Words args;
  int type;
  std::string payload;  // the expected request payload
  // When empty, stdin is passed as empty text. Run-replica cases that prompt then read end of
  // input and send an empty password.
  std::string stdin_text = "";
  std::string err = "";  // standard error: only ever the prompt
};

// Lets gtest print only the case name when a parameter shows up in a failure message, instead of
// dumping the whole struct.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, SendsExactlyTheseBytes) {
  const RequestCase& c = GetParam();
  // The case's type is passed so the canned reply matches the request the tool should send.
  const Exchange x = RunAgainstServer(c.args, c.type, c.stdin_text);
  EXPECT_EQ(x.run.exit_code, 0);
  // Compares all of standard error, not a substring. With no prompt expected, any warning or log
  // line fails the case.
  EXPECT_EQ(x.run.err, c.err);
  // A reply without a result record prints null for the five operations
  // that have one, and nothing for the other four.
  EXPECT_EQ(x.run.out, HasResult(c.type) ? "null\n" : "");
  // Compares whole frames, so a stray or reordered field, or a wrong length, fails the case.
  EXPECT_EQ(x.frame, testing_peer::Frame(c.payload));
}

// Covers option placement (before, after and "=" forms), repeated --opid where the last wins, and
// "{path}" given first. It also shows "--" letting "-x" through as a cluster ID, that bootstrap
// drops its third word, and that removeReplica sends a peer without a colon unchecked.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    ::testing::Values(
        RequestCase{"StatusWithEmptyOpID", {"cluster", "status"}, kStatus,
                    Hex("08 01 12 00")},
        RequestCase{"OpIDBeforeCommandWords",
                    {"--opid", "abc", "cluster", "forceStandalone"}, kForceStandalone,
                    Hex("08 08 12 03 61 62 63")},
        RequestCase{"OpIDAfterCommandWords", {"cluster", "forceStandalone", "--opid=abc"},
                    kForceStandalone, Hex("08 08 12 03 61 62 63")},
        RequestCase{"LastOpIDWins", {"cluster", "status", "--opid", "a", "--opid", "b"},
                    kStatus, Request(kStatus, "b")},
        RequestCase{"IpcPathFirst",
                    {"--ipcPath", "{path}", "cluster", "status", "--opid", "x y"}, kStatus,
                    Request(kStatus, "x y")},
        RequestCase{"PromoteEmptyClusterID", {"cluster", "promoteReplica", ""},
                    kPromoteReplica, Hex("08 06 12 00 3A 02 0A 00")},
        RequestCase{"BootstrapAllEmpty", {"cluster", "bootstrap", ""}, kBootstrap,
                    Hex("08 02 12 00 1A 06 0A 00 12 00 1A 00")},
        RequestCase{"BootstrapIgnoresThirdArgument",
                    {"cluster", "bootstrap", "c1", "u1", "ignored", "--hostname",
                     "h.example", "--opid", "op"},
                    kBootstrap,
                    Request(kBootstrap, "op", 3,
                            Bytes(1, "c1") + Bytes(2, "h.example") + Bytes(3, "u1"))},
        RequestCase{"CreateUser", {"cluster", "createUser", "c1", "u1"}, kCreateUser,
                    Request(kCreateUser, "", 4, Bytes(1, "c1") + Bytes(2, "u1"))},
        RequestCase{"DeleteUser", {"cluster", "deleteUser", "c1", "u1"}, kDeleteUser,
                    Request(kDeleteUser, "", 5, Bytes(1, "c1") + Bytes(2, "u1"))},
        RequestCase{"RemoveReplicaPeerUnchecked",
                    {"cluster", "removeReplica", "c1", "nocolon"}, kRemoveReplica,
                    Request(kRemoveReplica, "", 8, Bytes(1, "c1") + Bytes(2, "nocolon"))},
        RequestCase{"PromoteReplica", {"cluster", "promoteReplica", "c1"}, kPromoteReplica,
                    Request(kPromoteReplica, "", 7, Bytes(1, "c1"))},
        RequestCase{"ForceStandalone", {"cluster", "forceStandalone"}, kForceStandalone,
                    Request(kForceStandalone, "")},
        RequestCase{"HealthClusterIDAfterDoubleDash", {"--ipcPath", "{path}", "cluster", "health", "--", "-x"},
                    kHealth, Request(kHealth, "", 9, Bytes(1, "-x"))}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses are split on commas only. " h:x" keeps its leading space and "h:" or ":1" pass as they
// are. A --password flag is sent as given, and a typed line on stdin is then not read.
INSTANTIATE_TEST_SUITE_P(
    RunReplica, RequestTest,
    ::testing::Values(
        // Without a user name there is no prompt, whatever stdin holds.
        RequestCase{"NoUserNoPrompt",
                    {"cluster", "runReplica", "c1", "h1:1,h2:2", "--hostname", "hn"},
                    kRunReplica,
                    Request(kRunReplica, "", 6,
                            RunReplicaArgs("c1", {"h1:1", "h2:2"}, "hn", "", "")),
                    "typed\n"},
        RequestCase{"NoUserPasswordFlag",
                    {"cluster", "runReplica", "c1", "h:1", "--password", "pw"}, kRunReplica,
                    RunReplicaRequest({"h:1"}, "", "pw")},
        RequestCase{"UserAndPasswordFlag",
                    {"cluster", "runReplica", "c1", "h:1", "u1", "--password", "pw"},
                    kRunReplica, RunReplicaRequest({"h:1"}, "u1", "pw"), "typed\n"},
        RequestCase{"OddButValidEntries",
                    {"cluster", "runReplica", "c1",
                     ":1, h:x,[::1]:5,h:,[fe80::1%eth0]:2379"},
                    kRunReplica,
                    RunReplicaRequest({":1", " h:x", "[::1]:5", "h:", "[fe80::1%eth0]:2379"},
                                      "", "")}),
    [](const auto& info) { return std::string(info.param.name); });

// The password read from a pipe: one word of the first line.
INSTANTIATE_TEST_SUITE_P(
    PasswordFromPipe, RequestTest,
    ::testing::Values(
        RequestCase{"Word", {"cluster", "runReplica", "c1", "h:1", "u1", "ignored"},
                    kRunReplica, RunReplicaRequest({"h:1"}, "u1", "s3cret"), "s3cret\n",
                    "Enter password: "},
        RequestCase{"EmptyUserNameStillPrompts", {"cluster", "runReplica", "c1", "h:1", ""},
                    kRunReplica, RunReplicaRequest({"h:1"}, "", "pw"), "pw\n",
                    "Enter password: "},
        RequestCase{"FirstWordOfLine", {"cluster", "runReplica", "c1", "h:1", "u1"},
                    kRunReplica, RunReplicaRequest({"h:1"}, "u1", "first"),
                    " \t first second\nnext\n", "Enter password: "},
        RequestCase{"EmptyLine", {"cluster", "runReplica", "c1", "h:1", "u1"}, kRunReplica,
                    RunReplicaRequest({"h:1"}, "u1", ""), "\nsecond\n",
                    "Enter password: "},
        RequestCase{"EndOfInput", {"cluster", "runReplica", "c1", "h:1", "u1"}, kRunReplica,
                    RunReplicaRequest({"h:1"}, "u1", ""), "", "Enter password: "},
        RequestCase{"WordEndsInput", {"cluster", "runReplica", "c1", "h:1", "u1"},
                    kRunReplica, RunReplicaRequest({"h:1"}, "u1", "last"), "last",
                    "Enter password: "},
        // U+3000 before the word is skipped, U+00A0 ends it, and each byte
        // that is not valid UTF-8 becomes U+FFFD.
        RequestCase{"UnicodeSpacesAndInvalidBytes",
                    {"cluster", "runReplica", "c1", "h:1", "u1"}, kRunReplica,
                    RunReplicaRequest({"h:1"}, "u1",
                                      "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"),
                    "\xE3\x80\x80" "a\xFF" "b\xE2\x80\xC2\xA0" "rest\n",
                    "Enter password: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Each parameter is one spelling of the -t value.
class TimeoutValueTest : public ::testing::TestWithParam<const char*> {};

// Every way of writing 30 seconds, and values whose count of nanoseconds
// would not fit in 64 bits, which are taken as the longest timeout there is.
TEST_P(TimeoutValueTest, IsAcceptedAndTheRequestGoesOut) {
  // Passing "-t" with the value as its own word checks the short flag. The expected frame equals a
  // plain status request, so the timeout never appears on the wire.
  const Exchange x = RunAgainstServer({"cluster", "status", "-t", GetParam()}, kStatus);
  EXPECT_EQ(x.run.err, "");
  EXPECT_EQ(x.run.out, "null\n");
  EXPECT_EQ(x.run.exit_code, 0);
  EXPECT_EQ(x.frame, testing_peer::Frame(Request(kStatus, "")));
}

// 0x1e, 036, 0b11110, 0o36, 3_0 and +30 all denote 30. 9223372036 seconds is 9223372036000000000
// ns, just under 9223372036854775807. 9223372037 seconds is 9223372037000000000 ns, which
// overflows, as does the last value.
INSTANTIATE_TEST_SUITE_P(Values, TimeoutValueTest,
                         ::testing::Values("0x1e", "036", "0b11110", "0o36", "3_0",
                                           "+30", "9223372036", "9223372037",
                                           "9223372036854775807"),
                         [](const auto& info) {
                           // The "v" prefix keeps each name starting with a letter. "+30" becomes
                           // "v_30" while "3_0" stays "v3_0", so the names remain distinct.
                           std::string name = "v";
                           for (const char* p = info.param; *p; ++p) {
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 0x7F. Every other character becomes '_' so gtest accepts the name.
                             name += std::isalnum(static_cast<unsigned char>(*p))
                                         ? *p
                                         : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace pellucor_e2e
