// Every way an action fails: the log lines of the layers, the "Error:" line
// on standard error, nothing on standard output, and the exit code.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_support.h"
#include "testing/admin_server.h"

namespace pellucor_e2e {
namespace {

using testing_peer::Behavior;
using Words = std::vector<std::string>;

// Action word lists that the cases share, each without --ipcPath: the test appends "--ipcPath" and
// the server's socket unless a case's own words already set one.
const Words kStatus = {"cluster", "status"};
const Words kHealth = {"cluster", "health", "c1"};
const Words kBootstrap = {"cluster", "bootstrap", "c1", "u1"};
const Words kCreateUser = {"cluster", "createUser", "c1", "u1"};
const Words kDeleteUser = {"cluster", "deleteUser", "c1", "u1"};
const Words kRunReplica = {"cluster", "runReplica", "c1", "h:1"};
const Words kPromoteReplica = {"cluster", "promoteReplica", "c1"};
const Words kRemoveReplica = {"cluster", "removeReplica", "c1", "h:2"};
const Words kForceStandalone = {"cluster", "forceStandalone"};

// A request of some 700 KiB, far more than a socket buffers by default, so
// that writing it blocks until the server reads (no single argument may
// exceed 128 KiB).
const std::string kBig(120000, 'x');
// Six arguments of 120,000 bytes each, about 720,000 bytes in all. Each one stays under 131,072
// bytes (128 KiB), so the process still starts, yet the request is far larger than a socket
// buffers, and the client's write blocks until the peer reads it or goes away.
const Words kLargeRequest = {"cluster", "runReplica", kBig, "h:" + kBig, kBig,
                             "--hostname", kBig, "--password", kBig, "--opid", kBig};

// Accept, read nothing and close at once.
Behavior CloseUnread() {
  // A default Behavior changed in one field only. The server accepts the connection but never
  // reads the request, so the client's large write meets a closed peer.
  Behavior b;
  b.read_request = false;
  return b;
}

// `words` is taken by value, so the shared constants stay unchanged. For example, With(kStatus,
// {"-t", "0"}) gives {"cluster", "status", "-t", "0"}.
Words With(Words words, const Words& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// One row of a parameterized table, built by aggregate initialization. Field order is therefore
// part of the contract: AddressCase and every table row fill name, args, behavior, exit_code,
// error, log, stdin_text and no_connection by position.
struct FailureCase {
  const char* name;
  // "{path}" stands for the server's socket. Unless a word sets --ipcPath,
  // "--ipcPath" and the socket are added at the end.
  Words args;
  // std::nullopt leaves the server unscripted. Such cases either point the run at another path or
  // end the run before it dials.
  std::optional<Behavior> behavior;
  // The exit code the whole run must end with, checked next to the empty standard output.
  int exit_code;
  std::string error;  // the text after "Error: "
  // The log lines before the "Error:" line, masked; "{path}" and "{any}" as
  // in MatchesPattern.
  std::string log;
  // This text is written to the run's standard input, and the pipe is then closed. Most cases
  // leave it empty.
  std::string stdin_text = "";
  // The run must end before it connects to the server.
  bool no_connection = false;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture: all the work is in the parameter, and the suites below instantiate it.
class FailureTest : public ::testing::TestWithParam<FailureCase> {};

// Standard output must be empty on every failure.
void ExpectFailure(const Outcome& run, int exit_code, const std::string& error,
                   const std::string& log_pattern) {
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, exit_code);
  std::string log;
  // ASSERT_TRUE inside a void helper returns only from this helper. When the last line is wrong,
  // the log match below is skipped, and the test goes on to its connection check.
  ASSERT_TRUE(EndsWithErrorLine(run.err, "Error: " + error + "\n", &log));
  // The pattern is matched against the log part alone, since EndsWithErrorLine has already split
  // off the "Error:" line.
  EXPECT_TRUE(MatchesPattern(log_pattern, log));
}

TEST_P(FailureTest, EndsWithErrorLineAndExitCode) {
  const FailureCase& c = GetParam();
  // Each case gets its own server on a fresh socket, so connection indexes and probe results never
  // mix between cases.
  auto server = StartServer();
  ASSERT_TRUE(server);
  // Only a scripted server answers. Unscripted cases expect the run never to reach a reply.
  if (c.behavior) server->Script(*c.behavior);
  // Substitution runs before the own-path check, so a case's "{path}.missing" becomes a real but
  // absent file next to the live socket.
  Words args = WithPath(c.args, server->path());
  // Prefix matching catches both the two-word form "--ipcPath X" and the joined form "--ipcPath=".
  // EmptySocketPath relies on the joined form to pass an empty path without the test appending the
  // real one.
  const bool own_path = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("--ipcPath");
  });
  // The option goes after the action words, so the tool's parser must accept it in trailing
  // position.
  if (!own_path) args.insert(args.end(), {"--ipcPath", server->path()});

  // "{path}" in the expected log is replaced the same way, while "{any}" is left for
  // MatchesPattern. A path with quotes or control bytes therefore appears raw in the pattern, and
  // the case writes its JSON-escaped form itself.
  ExpectFailure(RunPellucor(args, c.stdin_text), c.exit_code, c.error,
                WithPath(c.log, server->path()));
  // The probe is made only after the run has exited. If the run had connected, its connection
  // would be queued ahead of the probe and take index 0.
  if (c.no_connection) {
    EXPECT_TRUE(NoConnectionBeforeProbe(*server));
  }
}

// The "Request failed" line for a status record in its text form.
std::string RequestFailed(const std::string& status_text) {
  // For example, RequestFailed("code:STATUS_UNKNOWN error_msg:\"m\" ") gives an ERROR line whose
  // fields are {"status": "code:STATUS_UNKNOWN error_msg:\"m\" "}. JsonQuote escapes the inner
  // quotes, and the trailing space belongs to the record's text form.
  return LogLine("ERROR", "Request failed", "{\"status\": " + JsonQuote(status_text) + "}");
}

// Replies that decode cleanly but carry a failing status code. As the rows expect, codes 2 to 9
// exit with the same number, codes 10 to 17 exit with the code plus two (10 gives 12, 17 gives
// 19), and code 0, code 18 and code -1 all exit with 1 and the "unknown" text. The message is
// appended after ": " even when it is empty or missing.
INSTANTIATE_TEST_SUITE_P(
    ServerStatus, FailureTest,
    ::testing::Values(
        FailureCase{"Unknown", kStatus, Behavior::Reply(FailedReply(1, 0, "m")), 1,
                    "unknown: m", RequestFailed("code:STATUS_UNKNOWN error_msg:\"m\" ")},
        FailureCase{"Timeout", kHealth, Behavior::Reply(FailedReply(9, 2, "slow")), 2,
                    "timeout: slow", RequestFailed("code:STATUS_TIMEOUT error_msg:\"slow\" ")},
        FailureCase{"Unavailable", kBootstrap, Behavior::Reply(FailedReply(2, 3, "a\nb")), 3,
                    "unavailable: a\nb",
                    RequestFailed("code:STATUS_UNAVAILABLE error_msg:\"a\\nb\" ")},
        FailureCase{"InvalidState", kCreateUser, Behavior::Reply(FailedReply(3, 4, "m")), 4,
                    "invalid state: m",
                    RequestFailed("code:STATUS_INVALID_STATE error_msg:\"m\" ")},
        FailureCase{"ClusterIDMismatch", kDeleteUser,
                    Behavior::Reply(FailedReply(4, 5, "m")), 5, "cluster ID mismatch: m",
                    RequestFailed("code:STATUS_CLUSTER_ID_MISMATCH error_msg:\"m\" ")},
        FailureCase{"ClusterAlreadyBootstrapped", kBootstrap,
                    Behavior::Reply(FailedReply(2, 6, "m")), 6,
                    "cluster already boostrapped: m",
                    RequestFailed("code:STATUS_CLUSTER_ALREADY_BOOTSTRAPPED error_msg:\"m\" ")},
        FailureCase{"NotAClusterMember", kPromoteReplica,
                    Behavior::Reply(FailedReply(6, 7, "m")), 7, "not a cluster member: m",
                    RequestFailed("code:STATUS_NOT_A_CLUSTER_MEMBER error_msg:\"m\" ")},
        FailureCase{"ClusterMembersAccess", kRemoveReplica,
                    Behavior::Reply(FailedReply(7, 8, "m")), 8,
                    "error when accesssing cluster members: m",
                    RequestFailed("code:STATUS_CLUSTER_MEMBERS_ACCESS_ERROR error_msg:\"m\" ")},
        FailureCase{"LocalKVStore", kForceStandalone,
                    Behavior::Reply(FailedReply(8, 9, "m")), 9, "local KV store error: m",
                    RequestFailed("code:STATUS_LOCAL_KVSTORE_ERROR error_msg:\"m\" ")},
        FailureCase{"NotANamespaceMemberEmptyMessage", kRunReplica,
                    Behavior::Reply(FailedReply(5, 10, "")), 12,
                    "namespace member not found: ",
                    RequestFailed("code:STATUS_NOT_A_NAMESPACE_MEMBER error_msg:\"\" ")},
        FailureCase{"IsANamespaceMember", kRunReplica,
                    Behavior::Reply(FailedReply(5, 11, "m")), 13, "is a namespace member: m",
                    RequestFailed("code:STATUS_IS_A_NAMESPACE_MEMBER error_msg:\"m\" ")},
        FailureCase{"SoleNamespaceMember", kRemoveReplica,
                    Behavior::Reply(FailedReply(7, 12, "m")), 14,
                    "cannot remove sole namespace member: m",
                    RequestFailed("code:STATUS_SOLE_NAMESPACE_MEMBER error_msg:\"m\" ")},
        FailureCase{"RemovePending", kRemoveReplica, Behavior::Reply(FailedReply(7, 13, "m")),
                    15, "remove is pending: m",
                    RequestFailed("code:STATUS_REMOVE_PENDING error_msg:\"m\" ")},
        FailureCase{"UserAlreadyExists", kCreateUser,
                    Behavior::Reply(FailedReply(3, 14, "m")), 16, "user already exists: m",
                    RequestFailed("code:STATUS_USER_ALREADY_EXIST error_msg:\"m\" ")},
        FailureCase{"UserNotFound", kDeleteUser, Behavior::Reply(FailedReply(4, 15, "m")), 17,
                    "user not found: m",
                    RequestFailed("code:STATUS_USER_NOT_FOUND error_msg:\"m\" ")},
        FailureCase{"MemberLearnerNotReady", kPromoteReplica,
                    Behavior::Reply(FailedReply(6, 16, "m")), 18,
                    "member learner not ready to be promoted: m",
                    RequestFailed("code:STATUS_MEMBER_LEARNER_NOT_READY error_msg:\"m\" ")},
        // No error_msg at all: the text still ends with ": ".
        FailureCase{"AuthenticationFailedNoMessage", kRunReplica,
                    Behavior::Reply(Reply(5, 17)), 19,
                    "authentication failed; invalid username or password: ",
                    RequestFailed("code:STATUS_AUTH_FAILED ")},
        FailureCase{"CodeAboveTheList", kStatus, Behavior::Reply(FailedReply(1, 18, "m")), 1,
                    "unknown: m", RequestFailed("code:18 error_msg:\"m\" ")},
        FailureCase{"NegativeCode", kStatus, Behavior::Reply(Reply(1, -1)), 1, "unknown: ",
                    RequestFailed("code:-1 ")},
        // A failing status wins over a wrong type and over a result record.
        FailureCase{"FailingStatusWithOtherType", kStatus,
                    Behavior::Reply(FailedReply(9, 5, "m")), 5, "cluster ID mismatch: m",
                    RequestFailed("code:STATUS_CLUSTER_ID_MISMATCH error_msg:\"m\" ")},
        FailureCase{"FailingStatusWithRecord", kHealth,
                    Behavior::Reply(FailedReply(9, 3, "m") + Bytes(4, Varint(1, 2))), 3,
                    "unavailable: m",
                    RequestFailed("code:STATUS_UNAVAILABLE error_msg:\"m\" ")}),
    [](const auto& info) { return std::string(info.param.name); });

// Log messages from the transport and decode layers, spelled as the tool logs them. Several suites
// share them, and the expected lines must match them character for character.
const std::string kConnectFailed = "Failed to connect to netserver";
const std::string kHeaderFailed = "Failed to read message header";
const std::string kReceiveFailed = "Failed to receive netclient response";
const std::string kUnmarshalFailed = "Failed to PB-unmarshal reply";

// For example, ErrorField("EOF") gives {"error": "EOF"}. Texts whose wording comes from the socket
// layer use "{any}" instead.
std::string ErrorField(const std::string& text) {
  return "{\"error\": " + JsonQuote(text) + "}";
}

// Failures below the reply: dialing, reading the header or the payload, and sending. Unreachable
// agents and i/o errors exit with 127, and deadlines that expire while dialing or waiting for a
// reply exit with 2. The socket-layer error text is matched with "{any}" wherever its wording is
// not fixed. The two cases with no_connection set also prove the run never dialed the live server.
INSTANTIATE_TEST_SUITE_P(
    Transport, FailureTest,
    ::testing::Values(
        FailureCase{"NoSocketFile", With(kStatus, {"--ipcPath", "{path}.missing"}),
                    std::nullopt, 127, "agent unreachable",
                    LogLine("ERROR", kConnectFailed,
                            "{\"address\": \"{path}.missing\", \"error\": \"{any}\"}")},
        // Log fields are JSON-escaped; the path is not.
        FailureCase{"AwkwardSocketPath",
                    With(kStatus, {"--ipcPath", "{path}.q\"b\\t\t\xFF"}), std::nullopt, 127,
                    "agent unreachable",
                    LogLine("ERROR", kConnectFailed,
                            R"({"address": "{path}.q\"b\\t\t\ufffd", "error": "{any}"})")},
        FailureCase{"EmptySocketPath", With(kHealth, {"--ipcPath="}),
                    std::nullopt, 127, "agent unreachable",
                    LogLine("ERROR", kConnectFailed,
                            "{\"address\": \"\", \"error\": \"{any}\"}"),
                    "", true},
        // A timeout of 0 has passed before the dial: no connection is tried.
        FailureCase{"ZeroTimeout", With(kStatus, {"-t", "0"}), std::nullopt, 2,
                    "request timed out",
                    LogLine("ERROR", kConnectFailed,
                            "{\"address\": \"{path}\", \"error\": \"dial unix {path}: i/o "
                            "timeout\"}"),
                    "", true},
        FailureCase{"ZeroTimeoutWithoutServer",
                    With(kStatus, {"-t0", "--ipcPath", "{path}.missing"}), std::nullopt, 2,
                    "request timed out",
                    LogLine("ERROR", kConnectFailed,
                            "{\"address\": \"{path}.missing\", \"error\": \"dial unix "
                            "{path}.missing: i/o timeout\"}")},
        FailureCase{"CloseWithoutReply", kStatus, Behavior::CloseWithoutReply(), 127,
                    "i/o error",
                    LogLine("ERROR", kHeaderFailed, ErrorField("EOF")) +
                        LogLine("ERROR", kReceiveFailed, ErrorField("EOF"))},
        FailureCase{"PartialHeader", kDeleteUser, Behavior::Raw(Hex("00 00 00")), 127,
                    "i/o error",
                    LogLine("ERROR", kHeaderFailed, ErrorField("EOF")) +
                        LogLine("ERROR", kReceiveFailed, ErrorField("EOF"))},
        FailureCase{"PartialPayload", kStatus, Behavior::CloseAfter(6, Reply(1, 1)), 127,
                    "i/o error",
                    LogLine("ERROR", "Failed to receive message", ErrorField("EOF")) +
                        LogLine("ERROR", kReceiveFailed, ErrorField("EOF"))},
        FailureCase{"Reset", kCreateUser, Behavior::Reset(), 127, "i/o error",
                    LogLine("ERROR", kHeaderFailed, "{\"error\": \"{any}\"}") +
                        LogLine("ERROR", kReceiveFailed, "{\"error\": \"{any}\"}")},
        FailureCase{"Oversize", kHealth, Behavior::Oversize(), 127, "i/o error",
                    LogLine("ERROR", "Message size is larger than the limit",
                            "{\"msgSize\": 1048577, \"maxMsgSize\": 1048576}") +
                        LogLine("ERROR", kReceiveFailed,
                                ErrorField("message is larger than the limit"))},
        // The send fails, and must not end the process by SIGPIPE.
        FailureCase{"PeerGoneDuringSend", kLargeRequest, CloseUnread(), 127, "i/o error",
                    LogLine("ERROR", "Failed to send netclient request",
                            "{\"error\": \"{any}\"}")},
        // A deadline that cuts the send short is an i/o error, not a time-out.
        FailureCase{"DeadlineDuringSend", With(kLargeRequest, {"-t", "1"}),
                    Behavior::NoRead(), 127, "i/o error",
                    LogLine("ERROR", "Failed to send netclient request",
                            "{\"error\": \"{any}i/o timeout\"}")},
        FailureCase{"HangPastDeadline", With(kStatus, {"-t", "1"}), Behavior::NeverAnswer(),
                    2, "request timed out",
                    LogLine("ERROR", kHeaderFailed, "{\"error\": \"{any}i/o timeout\"}") +
                        LogLine("ERROR", kReceiveFailed,
                                "{\"error\": \"{any}i/o timeout\"}")}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies that arrive whole but fail to decode, or that carry an unexpected type. Each exits with
// 127 and "serialization failure", and only the logged decoder message tells the cases apart. A
// type outside the known names is logged as its bare number, for example "42".
INSTANTIATE_TEST_SUITE_P(
    BadReply, FailureTest,
    ::testing::Values(
        FailureCase{"Garbage", kStatus, Behavior::Reply(Hex("FF FF")), 127,
                    "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed, ErrorField("unexpected EOF"))},
        FailureCase{"EmptyPayload", kForceStandalone, Behavior::Reply(""), 127,
                    "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed,
                            ErrorField("proto: required field \"status\" not set"))},
        FailureCase{"StatusSentAsVarint", kStatus, Behavior::Reply(Hex("08 01 10 01")), 127,
                    "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed,
                            ErrorField("proto: required field \"status\" not set"))},
        FailureCase{"EmptyStatusRecord", kStatus, Behavior::Reply(Hex("08 01 12 00")), 127,
                    "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed,
                            ErrorField("proto: required field \"status.code\" not set"))},
        FailureCase{"StatusRecordWithoutState", kStatus,
                    Behavior::Reply(Hex("08 01 12 02 08 01 1A 00")), 127,
                    "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed,
                            ErrorField("proto: required field \"status_reply.state\" not set"))},
        FailureCase{"NamespaceWithoutUpToDate", kStatus,
                    Behavior::Reply(Hex("08 01 12 02 08 01 1A 08 0A 01 61 3A 03 0A 01 6E")), 127,
                    "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed,
                            ErrorField("proto: required field "
                                       "\"status_reply.namespaces.up_to_date\" not set"))},
        // The health command never reads status_reply, but it must decode.
        FailureCase{"HealthWithBrokenStatusRecord", kHealth,
                    Behavior::Reply(Hex("08 09 12 02 08 01 1A 00")), 127,
                    "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed,
                            ErrorField("proto: required field \"status_reply.state\" not set"))},
        FailureCase{"UnskippableWireType", kStatus,
                    Behavior::Reply(Hex("08 01 12 02 08 01 0F")), 127, "serialization failure",
                    LogLine("ERROR", kUnmarshalFailed,
                            ErrorField("proto: can't skip unknown wire type 7"))},
        FailureCase{"OtherOperationsType", kStatus, Behavior::Reply(Reply(9, 1)), 127,
                    "serialization failure",
                    LogLine("ERROR", "Unexpected reply received",
                            "{\"type\": \"TYPE_HEALTH_REPLY\"}")},
        FailureCase{"UnlistedType", kBootstrap, Behavior::Reply(Reply(42, 1)), 127,
                    "serialization failure",
                    LogLine("ERROR", "Unexpected reply received", "{\"type\": \"42\"}")},
        FailureCase{"TypeUnknown", kPromoteReplica, Behavior::Reply(Reply(0, 1)), 127,
                    "serialization failure",
                    LogLine("ERROR", "Unexpected reply received",
                            "{\"type\": \"TYPE_UNKNOWN\"}")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailureTest, SocketFileWithoutListenerIsUnreachable) {
  // mkdtemp replaces the X's in place, so `dir` afterwards holds the real directory name used for
  // the path and for cleanup.
  char dir[] = "/tmp/pellucor-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/stale.sock";
  // A socket file left behind by a server that is gone: connecting is
  // refused.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zero-initializing the address and copying at most sizeof sun_path - 1 bytes keeps the path
  // NUL-terminated even when it is long.
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // bind alone creates the socket file. With no listen() call, a later connect to it is refused,
  // which is how a server that has gone away looks to the client.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  // The path is put into the pattern literally rather than through "{path}", because no
  // AdminServer exists in this test to supply one.
  ExpectFailure(RunPellucor(With(kStatus, {"--ipcPath", path})), 127, "agent unreachable",
                LogLine("ERROR", kConnectFailed,
                        "{\"address\": \"" + path + "\", \"error\": \"{any}\"}"));
  ::unlink(path.c_str());
  ::rmdir(dir);
}

// A bad address list ends the run before the prompt and before any
// connection, with a warning that names the entry and the whole argument.
FailureCase AddressCase(const char* name, const std::string& arg, const std::string& entry,
                        const std::string& error) {
  // With no behavior, the address check must fail before any dial, so no_connection is set.
  // "typed\n" on standard input checks that the failure comes before the prompt would read
  // anything. Exit code 1 is used for every address case.
  return FailureCase{
      name,
      {"cluster", "runReplica", "c1", arg, "u1"},
      std::nullopt,
      1,
      error,
      LogLine("WARN", "Failed to parse address entry as hostname:port",
              "{\"entry\": " + JsonQuote(entry) + ", \"arg\": " + JsonQuote(arg) + "}"),
      "typed\n",
      true};
}

// Malformed host:port lists for runReplica. The warning names the bad entry and the whole
// argument. In the error text, "address <entry>: " comes before the reason when the entry is not
// empty. An empty entry, from a trailing comma or an empty argument, gives the reason alone. For
// example, "h1:1,nocolon,h3:3" fails on its second entry and yields "address nocolon: missing port
// in address".
INSTANTIATE_TEST_SUITE_P(
    AddressList, FailureTest,
    ::testing::Values(
        AddressCase("SecondEntryWithoutColon", "h1:1,nocolon,h3:3", "nocolon",
                    "address nocolon: missing port in address"),
        AddressCase("TrailingComma", "h1:1,", "", "missing port in address"),
        AddressCase("EmptyArgument", "", "", "missing port in address"),
        AddressCase("UnbracketedIPv6", "::1:2379", "::1:2379",
                    "address ::1:2379: too many colons in address"),
        AddressCase("BracketsWithoutPort", "[::1]", "[::1]",
                    "address [::1]: missing port in address"),
        AddressCase("NoClosingBracket", "[::1:2379", "[::1:2379",
                    "address [::1:2379: missing ']' in address"),
        AddressCase("TextAfterBracket", "[::1]x:1", "[::1]x:1",
                    "address [::1]x:1: missing port in address"),
        AddressCase("ColonsAfterBracket", "[a]:1:2", "[a]:1:2",
                    "address [a]:1:2: too many colons in address"),
        AddressCase("StrayOpeningBracket", "a[b:1", "a[b:1",
                    "address a[b:1: unexpected '[' in address"),
        AddressCase("StrayClosingBracket", "h:1,a]b:1", "a]b:1",
                    "address a]b:1: unexpected ']' in address"),
        AddressCase("SecondOpeningBracket", "[a[b]:1", "[a[b]:1",
                    "address [a[b]:1: unexpected '[' in address"),
        AddressCase("ClosingBracketAfterPort", "[ab]:1]", "[ab]:1]",
                    "address [ab]:1]: unexpected ']' in address")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor_e2e
