// What a successful run prints: the result record of the reply as JSON with
// a three-blank indent, null for an absent record, nothing for the
// operations without a result.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_support.h"
#include "testing/admin_server.h"

namespace pellucor_e2e {
namespace {

using testing_peer::Behavior;

// All five fields set; learner is sent as an explicit 0 and printed as false, and primary is a
// text field, so its "true" stays a JSON string.
std::string NamespaceMember() {
  return Bytes(1, "p1") + Bytes(2, "a1") + Varint(3, 1) + Bytes(4, "true") + Varint(5, 0);
}

// A status record with every member set, false and empty values among them,
// a namespace member without any field and a namespace without members.
std::string FullStatusReply() {
  // The second field-3 member is empty and prints as {}.
  const std::string ns1 =
      Bytes(1, "ns1") + Varint(2, 1) + Bytes(3, NamespaceMember()) + Bytes(3, "");
  // Name and up_to_date are empty and zero but present on the wire, so both are printed; with no
  // members field the JSON has no members key rather than an empty list.
  const std::string ns2 = Bytes(1, "") + Varint(2, 0);
  // The empty host string is kept as an element of the hosts list.
  const std::string members = Varint(1, 1) + Bytes(2, "h1:2379") + Bytes(2, "");
  // The status record travels in field 3 of the reply; is_in_alarm and alarm_cause are sent as 0
  // and "" and still come out as false and "".
  return Reply(1, 1,
               Bytes(3, Bytes(1, "leader") + Bytes(2, "c1") + Varint(3, 0) + Bytes(4, "") +
                            Varint(5, 1) + Bytes(6, members) + Bytes(7, ns1) +
                            Bytes(7, ns2)));
}

// Three spaces per level, keys in the order of the record's fields, and a newline after the
// closing brace.
const char kFullStatusJson[] = R"json({
   "state": "leader",
   "cluster_id": "c1",
   "is_in_alarm": false,
   "alarm_cause": "",
   "is_in_cluster": true,
   "members": {
      "available": true,
      "hosts": [
         "h1:2379",
         ""
      ]
   },
   "namespaces": [
      {
         "name": "ns1",
         "up_to_date": true,
         "members": [
            {
               "peer_address": "p1",
               "api_address": "a1",
               "reachable": true,
               "primary": "true",
               "learner": false
            },
            {}
         ]
      },
      {
         "name": "",
         "up_to_date": false
      }
   ]
}
)json";

// Every kind of character the JSON text escapes, and invalid UTF-8: a lone
// 0xFF and a sequence cut short after two bytes.
const char kAwkwardText[] =
    "q\"b\\\n\r\t\x01\x1b<>&\xE2\x80\xA8\xE2\x80\xA9\xFF\xC3\xA9\x7F/'\xE2\x80x";
const std::string kAwkwardJson =
    R"("q\"b\\\n\r\t\u0001\u001b\u003c\u003e\u0026\u2028\u2029\ufffd)"
    "\xC3\xA9\x7F"
    R"(/'\ufffd\ufffdx")";

// A status reply padded with a field the schema does not list to exactly
// the largest payload the tool accepts.
std::string ReplyOfLargestSize() {
  // The smallest status reply with a state, built first so the filler can be sized to it.
  const std::string head = Reply(1, 1, Bytes(3, Bytes(1, "s")));
  // Field 15, length-delimited: one key byte and a three-byte length.
  const std::size_t fill = (std::size_t{1} << 20) - head.size() - 4;
  // Worked size: head + 1 key byte + 3 length bytes + fill = 2^20 = 1048576; the length takes
  // three bytes because fill lies between 2^14 and 2^21 - 1 for any head this small.
  return head + Bytes(15, std::string(fill, 'x'));
}

// behavior is what the scripted server answers; out is the whole expected standard output.
struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  Behavior behavior;
  std::string out;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputTest : public ::testing::TestWithParam<OutputCase> {};

// Each case gets its own server, scripted before the run; --ipcPath is appended so the tool talks
// to that server, and ASSERT_TRUE ends the case when the server could not start.
TEST_P(OutputTest, PrintsTheResultRecord) {
  const OutputCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(c.behavior);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--ipcPath", server->path()});
  const Outcome run = RunPellucor(args);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

// A record sent without fields prints {}, an explicit zero is printed, a record repeated in the
// reply is merged field by field, unlisted fields and other commands' records are skipped, and
// status prints null when only another record is present.
INSTANTIATE_TEST_SUITE_P(
    Records, OutputTest,
    ::testing::Values(
        OutputCase{"StatusEveryMember", {"cluster", "status"},
                   Behavior::Reply(FullStatusReply()), kFullStatusJson},
        OutputCase{"StatusEmptyNestedRecord", {"cluster", "status"},
                   Behavior::Reply(Reply(1, 1, Bytes(3, Bytes(1, "s") + Bytes(6, "")))),
                   "{\n   \"state\": \"s\",\n   \"members\": {}\n}\n"},
        OutputCase{"StatusIgnoresOtherRecord", {"cluster", "status"},
                   Behavior::Reply(Reply(1, 1, Bytes(4, Varint(1, 2)))), "null\n"},
        OutputCase{"HealthNoMembers", {"cluster", "health", "c1"},
                   Behavior::Reply(Hex("08 09 12 02 08 01 22 00")), "{}\n"},
        OutputCase{"HealthRed", {"cluster", "health", "c1"},
                   Behavior::Reply(Hex("08 09 12 02 08 01 22 02 08 02")),
                   "{\n   \"color\": 2\n}\n"},
        OutputCase{"HealthGreenIsWritten", {"cluster", "health", "c1"},
                   Behavior::Reply(Reply(9, 1, Bytes(4, Varint(1, 0)))),
                   "{\n   \"color\": 0\n}\n"},
        OutputCase{"HealthUnlistedColorAndEscapes", {"cluster", "health", "c1"},
                   Behavior::Reply(Reply(9, 1, Bytes(4, Varint(1, 7) + Bytes(2, kAwkwardText)))),
                   "{\n   \"color\": 7,\n   \"health_description\": " + kAwkwardJson +
                       "\n}\n"},
        OutputCase{"HealthRecordSentTwiceIsMerged", {"cluster", "health", "c1"},
                   Behavior::Reply(
                       Reply(9, 1, Bytes(4, Varint(1, 1)) + Bytes(4, Bytes(2, "d")))),
                   "{\n   \"color\": 1,\n   \"health_description\": \"d\"\n}\n"},
        OutputCase{"UnlistedFieldsAndOtherRecordsIgnored", {"cluster", "health", "c1"},
                   Behavior::Reply(Reply(9, 1,
                                         Bytes(5, Bytes(1, "x")) +
                                             Bytes(4, Varint(1, 1) + Varint(9, 5)) +
                                             Varint(8, 5))),
                   "{\n   \"color\": 1\n}\n"},
        OutputCase{"Bootstrap", {"cluster", "bootstrap", "c1"},
                   Behavior::Reply(Reply(
                       2, 1, Bytes(5, Bytes(1, "10.0.0.1:2380") + Bytes(2, "10.0.0.1:2379")))),
                   "{\n   \"peer_address\": \"10.0.0.1:2380\",\n"
                   "   \"api_address\": \"10.0.0.1:2379\"\n}\n"},
        OutputCase{"CreateUserEmptyPassword", {"cluster", "createUser", "c1", "u1"},
                   Behavior::Reply(Reply(3, 1, Bytes(6, Bytes(1, "")))),
                   "{\n   \"password\": \"\"\n}\n"},
        OutputCase{"CreateUserPassword", {"cluster", "createUser", "c1", "u1"},
                   Behavior::Reply(Reply(3, 1, Bytes(6, Bytes(1, "p\xC3\xA4$s")))),
                   "{\n   \"password\": \"p\xC3\xA4$s\"\n}\n"},
        OutputCase{"RunReplicaApiAddressOnly", {"cluster", "runReplica", "c1", "h:1"},
                   Behavior::Reply(Reply(5, 1, Bytes(7, Bytes(2, "a:1")))),
                   "{\n   \"api_address\": \"a:1\"\n}\n"},
        OutputCase{"DeleteUserPrintsNothingWhateverTheReplyCarries",
                   {"cluster", "deleteUser", "c1", "u1"},
                   Behavior::Reply(Reply(4, 1, Bytes(6, Bytes(1, "pw")))), ""},
        OutputCase{"BytesAfterTheFrameAreNotRead", {"cluster", "status"},
                   Behavior::Trailing(Reply(1, 1, Bytes(3, Bytes(1, "s"))), "\xFF\xFF garbage"),
                   "{\n   \"state\": \"s\"\n}\n"},
        OutputCase{"ReplyOfLargestSize", {"cluster", "status"},
                   Behavior::Reply(ReplyOfLargestSize()), "{\n   \"state\": \"s\"\n}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the fixture itself, so a change in Reply's size cannot silently move ReplyOfLargestSize
// off the limit and hide it behind a passing case.
TEST(OutputTest, LargestReplyFixtureHasTheLimitSize) {
  EXPECT_EQ(ReplyOfLargestSize().size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace pellucor_e2e
