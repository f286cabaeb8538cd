/*
 * Checks the generated pellucorpb Request and Reply messages against the protowire codec, the text
 * and JSON renderers, the enum helpers and the global registry. The Hex and ToHex helpers turn
 * spaced hex text into bytes and back, so each case can state the exact wire bytes. Request cases
 * build a message, marshal it and compare the hex, with a marshal failure folded into an "error:
 * …" string. Reply cases unmarshal hex and compare either the text form or the error text. The
 * registration tests read the journal that start-up registration leaves in Registry::Global(), so
 * that registration must already have run before any test starts.
 */
#include "ombrix/pellucorpb/pellucor.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/protowire/codec.h"
#include "platform/protowire/registry.h"

namespace ombrix::pellucorpb {
namespace {

using platform::protowire::Marshal;
using platform::protowire::Registry;
using platform::protowire::StartupEvent;
using platform::protowire::StartupStep;
using platform::protowire::Unmarshal;

// "08 01 12 00" -> bytes.
std::vector<std::uint8_t> Hex(std::string_view hex) {
  // Each non-space position starts a two-digit pair, so spaces may appear only between pairs. An
  // empty input gives an empty vector, which the decoding-failure table uses for an empty reply.
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // std::stoul reads the pair in base 16, so "FF" gives 255, which fits the byte; a non-hex pair
    // makes stoul throw.
    out.push_back(static_cast<std::uint8_t>(
        std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Inverse of Hex: uppercase two-digit pairs with one space between them, so {0x08, 0x01} becomes
// "08 01" and an empty vector becomes "".
std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char buf[4];
    // The space goes only before the second and later bytes, so the result matches the spacing of
    // the expected strings exactly.
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out += buf;
  }
  return out;
}

// Folds the success and failure of Marshal into one string, so a single EXPECT_EQ checks either
// the encoded bytes or the exact failure text.
std::string EncodeHex(const platform::protowire::Message& m) {
  auto bytes = Marshal(m);
  // A failed marshal yields "error: " followed by the codec's text, for example "error: proto:
  // required field \"type\" not set".
  if (!bytes) return "error: " + bytes.error().Text();
  return ToHex(*bytes);
}

// ---------------------------------------------------------------------------
// Requests.

Request StatusRequest(std::string op_id) {
  // Sets type and op_id and nothing else. An op_id of "" still counts as set and is written as the
  // two bytes "12 00".
  Request r;
  r.type = Enum(Request::TYPE_STATUS);
  r.op_id = std::move(op_id);
  return r;
}

// Field presence, not value, decides what is written. A tag byte is field number times 8 plus wire
// type: 08 is field 1 as a varint, 12 is field 2 length-delimited, and 3A is field 7
// length-delimited (7·8+2 = 58).
TEST(RequestTest, EncodesSetFieldsInNumberOrder) {
  struct Case {
    std::string name;
    std::function<Request()> build;
    std::string hex;
  };
  // In the two-address run_replica case the length 0x15 = 21 is 3 bytes of cluster_id, plus 6
  // bytes for each of the two addresses, plus 6 bytes for the three empty strings. With no
  // addresses it drops to 3 + 6 = 9, which is the "32 09" of the next case.
  const std::vector<Case> cases = {
      {"status with empty op id", [] { return StatusRequest(""); },
       "08 01 12 00"},
      {"status without op id",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_STATUS);
         return r;
       },
       "08 01"},
      {"force standalone",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_FORCE_STANDALONE);
         r.op_id = "abc";
         return r;
       },
       "08 08 12 03 61 62 63"},
      {"promote replica, all empty",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_PROMOTE_REPLICA);
         r.op_id = "";
         r.promote_replica = std::make_unique<Request::PromoteReplica>();
         r.promote_replica->cluster_id = "";
         return r;
       },
       "08 06 12 00 3A 02 0A 00"},
      {"bootstrap, all empty",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_BOOTSTRAP);
         r.op_id = "";
         r.bootstrap = std::make_unique<Request::Bootstrap>();
         r.bootstrap->cluster_id = "";
         r.bootstrap->hostname = "";
         r.bootstrap->username = "";
         return r;
       },
       "08 02 12 00 1A 06 0A 00 12 00 1A 00"},
      {"run replica, two addresses in order",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_RUN_REPLICA);
         r.op_id = "";
         r.run_replica = std::make_unique<Request::RunReplica>();
         r.run_replica->cluster_id = "c";
         r.run_replica->api_addresses = {"h1:1", "h2:2"};
         r.run_replica->hostname = "";
         r.run_replica->username = "";
         r.run_replica->password = "";
         return r;
       },
       "08 05 12 00 32 15 0A 01 63 12 04 68 31 3A 31 12 04 68 32 3A 32 1A 00 "
       "22 00 2A 00"},
      {"run replica, empty list",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_RUN_REPLICA);
         r.run_replica = std::make_unique<Request::RunReplica>();
         r.run_replica->cluster_id = "c";
         r.run_replica->hostname = "";
         r.run_replica->username = "";
         r.run_replica->password = "";
         return r;
       },
       "08 05 32 09 0A 01 63 1A 00 22 00 2A 00"},
      {"empty sub-message is still written",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_HEALTH);
         r.health = std::make_unique<Request::Health>();
         return r;
       },
       "08 09 4A 00"},
      {"type and sub-messages are not tied",
       [] {
         Request r;
         r.type = Enum(Request::TYPE_HEALTH);
         r.health = std::make_unique<Request::Health>();
         r.bootstrap = std::make_unique<Request::Bootstrap>();
         r.bootstrap->cluster_id = "x";
         return r;
       },
       "08 09 1A 03 0A 01 78 4A 00"},
      {"unlisted type number",
       [] {
         Request r;
         r.type = static_cast<Request::Type>(42);
         return r;
       },
       "08 2A"},
      {"negative type as ten bytes",
       [] {
         Request r;
         r.type = static_cast<Request::Type>(-1);
         return r;
       },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"string bytes unchanged, no UTF-8 test",
       [] {
         Request r = StatusRequest(std::string("\xff\x00", 2));
         return r;
       },
       "08 01 12 02 FF 00"},
      {"held bytes after the known fields",
       [] {
         Request r = StatusRequest("");
         *r.mutable_unknown_fields() = std::string("\x40\x05", 2);
         return r;
       },
       "08 01 12 00 40 05"},
  };
  // EXPECT rather than ASSERT, so every case is checked in one run, and the case name labels any
  // mismatch.
  for (const Case& c : cases) {
    Request r = c.build();
    EXPECT_EQ(EncodeHex(r), c.hex) << c.name;
  }
}

// Marshal refuses a message whose required field is unset, even when other fields are set.
TEST(RequestTest, EncodingFailsForUnsetRequiredField) {
  Request no_type;
  no_type.op_id = "x";
  EXPECT_EQ(EncodeHex(no_type), "error: proto: required field \"type\" not set");

  // The report for a nested record gives a dotted path from the top message to the missing field.
  Request bootstrap;
  bootstrap.type = Enum(Request::TYPE_BOOTSTRAP);
  bootstrap.bootstrap = std::make_unique<Request::Bootstrap>();
  bootstrap.bootstrap->hostname = "h";
  EXPECT_EQ(EncodeHex(bootstrap),
            "error: proto: required field \"bootstrap.cluster_id\" not set");

  // cluster_id is required only inside a bootstrap that is there.
  Request health;
  health.type = Enum(Request::TYPE_HEALTH);
  health.health = std::make_unique<Request::Health>();
  EXPECT_EQ(EncodeHex(health), "08 09 4A 00");
}

// Reset must clear presence flags, owned sub-messages and set-aside unknown bytes alike.
TEST(RequestTest, ResetClearsEverything) {
  Request r = StatusRequest("op");
  r.run_replica = std::make_unique<Request::RunReplica>();
  r.run_replica->api_addresses = {"a:1"};
  *r.mutable_unknown_fields() = "\x40\x05";
  // After the reset the message is indistinguishable from a fresh one: empty text form, and
  // marshaling fails again on the required type.
  r.Reset();
  EXPECT_FALSE(r.type.has_value());
  EXPECT_FALSE(r.op_id.has_value());
  EXPECT_EQ(r.run_replica, nullptr);
  EXPECT_TRUE(r.unknown_fields().empty());
  EXPECT_EQ(r.String(), "");
  EXPECT_EQ(EncodeHex(r), "error: proto: required field \"type\" not set");
}

// Each getter accepts a null pointer and returns the field's default, so chains such as
// GetPassword(GetRunReplica(r)) need no null checks.
TEST(RequestTest, GettersOfAbsentMessagesGiveDefaults) {
  const Request* none = nullptr;
  // An unset or absent type reads as TYPE_UNKNOWN.
  EXPECT_EQ(GetType(none), Request::TYPE_UNKNOWN);
  EXPECT_EQ(GetOpId(none), "");
  EXPECT_EQ(GetBootstrap(none), nullptr);
  EXPECT_EQ(GetHealth(none), nullptr);
  // The casts pick the overload for the record type, since a getter name such as GetClusterId
  // exists for several records.
  EXPECT_TRUE(GetApiAddresses(static_cast<const Request_RunReplica*>(nullptr))
                  .empty());
  EXPECT_EQ(GetClusterId(static_cast<const Request_Health*>(nullptr)), "");
  EXPECT_EQ(GetPassword(static_cast<const Request_RunReplica*>(nullptr)), "");

  Request r = StatusRequest("");
  r.run_replica = std::make_unique<Request::RunReplica>();
  r.run_replica->api_addresses = {"a:1", "b:2"};
  r.run_replica->password = "pw";
  EXPECT_EQ(GetType(&r), Request::TYPE_STATUS);
  EXPECT_EQ(GetOpId(&r), "");
  // The sub-message getter returns the held pointer itself, as the address comparison shows.
  EXPECT_EQ(GetRunReplica(&r), r.run_replica.get());
  EXPECT_EQ(GetApiAddresses(GetRunReplica(&r)),
            (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(GetPassword(GetRunReplica(&r)), "pw");
  EXPECT_EQ(GetHostname(GetRunReplica(&r)), "");
}

// Each set field prints as name:value followed by one space, sub-messages print as name:<…>, and
// unset fields such as hostname are left out.
TEST(RequestTest, TextForm) {
  EXPECT_EQ(StatusRequest("").String(), "type:TYPE_STATUS op_id:\"\" ");

  // The 9 bytes hold tab, 0xC3, a double quote, a backslash, newline, carriage return, 0x01, 0x7F
  // and a single quote. Named escapes cover tab, newline, CR, quote and backslash; the other
  // non-printable and non-ASCII bytes become three-digit octal (0xC3 → \303); the single quote
  // stays as it is.
  Request r = StatusRequest(std::string("\t\xC3\"\\\n\r\x01\x7F'", 9));
  r.run_replica = std::make_unique<Request::RunReplica>();
  r.run_replica->api_addresses = {"a:1", "b:2"};
  r.run_replica->password = "secret";
  EXPECT_EQ(r.String(),
            "type:TYPE_STATUS op_id:\"\\t\\303\\\"\\\\\\n\\r\\001\\177'\" "
            "run_replica:<api_addresses:\"a:1\" api_addresses:\"b:2\" "
            "password:\"secret\" > ");
  // The free String function prints "<nil>" for a null message, while an empty message prints "".
  EXPECT_EQ(String(static_cast<const Request*>(nullptr)), "<nil>");
}

// ---------------------------------------------------------------------------
// Replies.

TEST(ReplyTest, DecodesByTheProtocolRules) {
  // Each case is a complete reply on the wire together with the text form expected after decoding.
  struct Case {
    std::string hex;
    std::string text;  // the decoded reply's text form
  };
  // In the fixed64 case (tag 51, field 10), the little-endian bytes 02 00 00 00 00 00 00 80 are
  // 2^63 + 2 = 9223372036854775810, shown unsigned. Tags 4B…4C open and close a group for field 9,
  // and the set-aside bytes keep their nesting in the text.
  const std::vector<Case> cases = {
      {"08 01 12 02 08 01", "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > "},
      {"08 09 12 02 08 01 22 02 08 02",
       "type:TYPE_HEALTH_REPLY status:<code:STATUS_OK > "
       "health_reply:<color:HEALTH_RED > "},
      {"08 09 12 02 08 01 22 00",
       "type:TYPE_HEALTH_REPLY status:<code:STATUS_OK > health_reply:<> "},
      {"08 09 12 02 08 01 22 02 08 07",
       "type:TYPE_HEALTH_REPLY status:<code:STATUS_OK > "
       "health_reply:<color:7 > "},
      // Unlisted numbers stay set, as sent.
      {"08 01 12 02 08 63", "type:TYPE_STATUS_REPLY status:<code:99 > "},
      {"08 01 12 0B 08 FF FF FF FF FF FF FF FF FF 01",
       "type:TYPE_STATUS_REPLY status:<code:-1 > "},
      {"08 2A 12 02 08 01", "type:42 status:<code:STATUS_OK > "},
      // Only the low 32 bits of an enum's varint count: 2^32 + 1 is 1.
      {"08 81 80 80 80 10 12 02 08 01",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > "},
      // A later scalar wins.
      {"08 01 12 04 08 02 08 01",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > "},
      // A singular record that occurs again is merged into the first.
      {"08 01 12 00 12 04 08 01 12 00",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK error_msg:\"\" > "},
      {"08 01 12 02 08 01 1A 08 0A 01 73 32 03 12 01 61 "
       "1A 07 32 05 08 00 12 01 62",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > status_reply:<"
       "state:\"s\" members:<available:false hosts:\"a\" hosts:\"b\" > > "},
      // Any non-zero varint is true.
      {"08 01 12 02 08 01 1A 05 0A 01 73 18 02",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > "
       "status_reply:<state:\"s\" is_in_alarm:true > "},
      // Repeated records in the order received.
      {"08 01 12 02 08 01 1A 10 0A 00 3A 05 0A 01 31 10 01 3A 05 0A 01 32 10 "
       "00",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > status_reply:<"
       "state:\"\" namespaces:<name:\"1\" up_to_date:true > "
       "namespaces:<name:\"2\" up_to_date:false > > "},
      // Strings are bytes, not checked for UTF-8.
      {"08 01 12 05 08 02 12 01 FF",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_TIMEOUT "
       "error_msg:\"\\377\" > "},
      // Unlisted fields and wrong wire types are set aside and shown last.
      {"08 01 12 02 08 01 40 05",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > 8:5 "},
      {"08 01 0D 01 00 00 00 12 02 08 01",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > 1:1 "},
      {"08 01 12 02 08 01 51 02 00 00 00 00 00 00 80 5A 02 C3 A9",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > "
       "10:9223372036854775810 11:\"\\303\\251\" "},
      {"08 01 12 02 08 01 4B 08 01 53 10 02 54 4C",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > 9:<1:1 10:<2:2 > > "},
      {"08 01 12 04 08 01 18 07",
       "type:TYPE_STATUS_REPLY status:<code:STATUS_OK 3:7 > "},
  };
  // Each case uses a fresh Reply, so no state carries over from an earlier case.
  for (const Case& c : cases) {
    Reply reply;
    Error err = Unmarshal(Hex(c.hex), reply);
    // ASSERT stops at the first reply that fails to decode, since its text form would mean
    // nothing.
    ASSERT_FALSE(err) << c.hex << ": " << err.Text();
    EXPECT_EQ(reply.String(), c.text) << c.hex;
  }
}

// Decoding failures are reported through the returned Error, and its text is compared exactly.
TEST(ReplyTest, DecodingFailuresAndTheirTexts) {
  struct Case {
    std::string hex;
    std::string error;
  };
  // Builds the required-field message that Unmarshal reports, for a dotted path.
  auto missing = [](std::string path) {
    return "proto: required field \"" + path + "\" not set";
  };
  // In "08 01 10 01", field 2 arrives as a varint, which is the wrong wire type, so it is set
  // aside and status still counts as missing. Varints longer than ten bytes, or whose tenth byte
  // exceeds 1, give "unexpected EOF". Wire types 6 and 7, and an end-group byte with no open
  // group, cannot be skipped.
  const std::vector<Case> cases = {
      {"", missing("status")},
      {"08 01", missing("status")},
      {"08 01 12 00", missing("status.code")},
      {"08 01 10 01", missing("status")},
      {"12 02 08 01", missing("type")},
      // A nested record's report comes before the message's own.
      {"12 00", missing("status.code")},
      {"08 01 12 02 08 01 1A 00", missing("status_reply.state")},
      {"08 09 12 02 08 01 1A 00", missing("status_reply.state")},
      {"08 01 12 02 08 01 1A 08 0A 01 61 3A 03 0A 01 6E",
       missing("status_reply.namespaces.up_to_date")},
      // The last missing field in number order.
      {"08 01 12 02 08 01 1A 05 0A 01 61 3A 00",
       missing("status_reply.namespaces.up_to_date")},
      {"08 01 12 02 08 01 1A 0F 0A 01 61 3A 05 0A 01 31 10 01 3A 03 0A 01 32",
       missing("status_reply.namespaces.up_to_date")},
      // Among nested records, the first to arrive is named.
      {"1A 00 12 00 08 01", missing("status_reply.state")},
      {"12 00 1A 00 08 01", missing("status.code")},
      // A record merged later counts from its first arrival.
      {"08 01 1A 00 12 00 1A 02 0A 00", missing("status.code")},
      {"08", "unexpected EOF"},
      {"08 80", "unexpected EOF"},
      {"08 01 12 05 08 01", "unexpected EOF"},
      // A length may not run past its enclosing record.
      {"08 01 12 02 12 05 61 62 63 64 65", "unexpected EOF"},
      {"08 FF FF FF FF FF FF FF FF FF FF 01", "unexpected EOF"},
      {"08 FF FF FF FF FF FF FF FF FF 02", "unexpected EOF"},
      {"08 01 12 02 08 01 4B 08 01", "unexpected EOF"},
      {"08 01 12 02 08 01 51 00 00", "unexpected EOF"},
      {"08 01 12 02 08 01 4C", "proto: can't skip unknown wire type 4"},
      {"08 01 12 02 08 01 4E", "proto: can't skip unknown wire type 6"},
      {"08 01 12 02 08 01 4F", "proto: can't skip unknown wire type 7"},
      {"0C", "proto: can't skip unknown wire type 4"},
      {"08 01 12 02 08 01 4B 0E 4C", "proto: can't skip unknown wire type 6"},
  };
  // Every case must fail; ASSERT_TRUE stops before reading the text of an error that never came.
  for (const Case& c : cases) {
    Reply reply;
    Error err = Unmarshal(Hex(c.hex), reply);
    ASSERT_TRUE(err) << c.hex;
    EXPECT_EQ(err.Text(), c.error) << c.hex;
  }
}

// Unmarshal first clears the target, so a Reply can be reused safely.
TEST(ReplyTest, DecodingResetsTheTarget) {
  Reply reply;
  reply.health_reply = std::make_unique<Reply::HealthReply>();
  *reply.mutable_unknown_fields() = "\x40\x05";
  // The earlier health_reply and the unknown bytes "40 05" must both be gone afterwards.
  ASSERT_FALSE(Unmarshal(Hex("08 01 12 02 08 01"), reply));
  EXPECT_EQ(reply.health_reply, nullptr);
  EXPECT_EQ(reply.String(), "type:TYPE_STATUS_REPLY status:<code:STATUS_OK > ");
}

// "22 00" makes health_reply present but empty, so its getter returns a record while the other
// reply records stay null.
TEST(ReplyTest, Getters) {
  Reply reply;
  ASSERT_FALSE(Unmarshal(Hex("08 09 12 02 08 01 22 00"), reply));
  EXPECT_EQ(GetType(&reply), Reply::TYPE_HEALTH_REPLY);
  EXPECT_EQ(GetCode(GetStatus(&reply)), Reply::STATUS_OK);
  EXPECT_EQ(GetErrorMsg(GetStatus(&reply)), "");
  EXPECT_EQ(GetStatusReply(&reply), nullptr);
  EXPECT_EQ(GetBootstrapReply(&reply), nullptr);
  EXPECT_EQ(GetCreateUserReply(&reply), nullptr);
  EXPECT_EQ(GetRunReplicaReply(&reply), nullptr);
  ASSERT_NE(GetHealthReply(&reply), nullptr);
  // An unset color reads as HEALTH_GREEN, and an unset description reads as "".
  EXPECT_EQ(GetColor(GetHealthReply(&reply)), Reply::HEALTH_GREEN);
  EXPECT_EQ(GetHealthDescription(GetHealthReply(&reply)), "");

  // Decoding again into the same Reply drops the old health_reply and keeps the unlisted status
  // code 99 as sent.
  ASSERT_FALSE(Unmarshal(Hex("08 01 12 02 08 63"), reply));
  EXPECT_EQ(static_cast<std::int32_t>(GetCode(GetStatus(&reply))), 99);
  EXPECT_EQ(GetHealthReply(&reply), nullptr);

  const Reply* none = nullptr;
  EXPECT_EQ(GetType(none), Reply::TYPE_UNKNOWN);
  EXPECT_EQ(GetStatus(none), nullptr);
  EXPECT_EQ(GetCode(static_cast<const Reply_Status*>(nullptr)),
            Reply::STATUS_UNKNOWN);
  EXPECT_TRUE(GetHosts(static_cast<const Reply_ClusterMembers*>(nullptr))
                  .empty());
  EXPECT_EQ(GetMembers(static_cast<const Reply_StatusReply*>(nullptr)),
            nullptr);
  // For Reply_Namespace, GetMembers returns a list, which is empty for null; for Reply_StatusReply
  // it returns a pointer.
  EXPECT_TRUE(GetMembers(static_cast<const Reply_Namespace*>(nullptr)).empty());
  EXPECT_FALSE(GetUpToDate(static_cast<const Reply_Namespace*>(nullptr)));
  EXPECT_EQ(GetPrimary(static_cast<const Reply_NamespaceMember*>(nullptr)), "");
}

// A Reply_Status is built field by field from optionals, so the presence of each field is
// controlled directly.
TEST(ReplyTest, StatusRecordTextForm) {
  struct Case {
    std::optional<Reply_StatusCode> code;
    std::optional<std::string> error_msg;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Reply::STATUS_OK, std::nullopt, "code:STATUS_OK "},
      {static_cast<Reply_StatusCode>(25), std::nullopt, "code:25 "},
      {Reply::STATUS_TIMEOUT, "x", "code:STATUS_TIMEOUT error_msg:\"x\" "},
      {Reply::STATUS_USER_ALREADY_EXIST, "",
       "code:STATUS_USER_ALREADY_EXIST error_msg:\"\" "},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Reply_Status status;
    status.code = c.code;
    status.error_msg = c.error_msg;
    EXPECT_EQ(status.String(), c.text);
    // Reset must bring every case back to an empty text form.
    status.Reset();
    EXPECT_EQ(status.String(), "");
  }

  // Only members is set; the required state is absent, but String still prints what is there.
  Reply_StatusReply only_members;
  only_members.members = std::make_unique<Reply::ClusterMembers>();
  only_members.members->available = true;
  EXPECT_EQ(only_members.String(), "members:<available:true > ");
  EXPECT_EQ(String(static_cast<const Reply_Status*>(nullptr)), "<nil>");
}

// ---------------------------------------------------------------------------
// JSON form of result records.

TEST(RecordJSONTest, RendersDecodedRecords) {
  // RecordJSON renders one result record as indented JSON, with three spaces per level. It gives
  // "{}" for a present but empty record and "null" for an absent one.
  struct Case {
    std::string hex;  // a reply
    std::function<const platform::protowire::Message*(const Reply&)> record;
    std::string json;
  };
  // These pick the record to render from the decoded reply; the pointer may be null.
  auto health = [](const Reply& r) { return GetHealthReply(&r); };
  auto status = [](const Reply& r) { return GetStatusReply(&r); };
  // Enums come out as numbers, not names: HEALTH_RED is written as "color": 2, and an unlisted 7
  // stays 7.
  const std::vector<Case> cases = {
      {"08 09 12 02 08 01 22 02 08 02", health, "{\n   \"color\": 2\n}"},
      {"08 09 12 02 08 01 22 00", health, "{}"},
      {"08 09 12 02 08 01 22 02 08 00", health, "{\n   \"color\": 0\n}"},
      {"08 09 12 02 08 01 22 02 08 07", health, "{\n   \"color\": 7\n}"},
      {"08 09 12 02 08 01", health, "null"},
      // Set false is written, unset is left out; set-aside fields never show.
      {"08 01 12 02 08 01 1A 07 0A 01 73 18 00 40 01", status,
       "{\n   \"state\": \"s\",\n   \"is_in_alarm\": false\n}"},
      // An empty list is left out, a list holding "" is not.
      {"08 01 12 02 08 01 1A 07 0A 00 32 03 12 01 61", status,
       "{\n   \"state\": \"\",\n   \"members\": {\n      \"hosts\": [\n"
       "         \"a\"\n      ]\n   }\n}"},
      {"08 01 12 02 08 01 1A 06 0A 00 32 02 12 00", status,
       "{\n   \"state\": \"\",\n   \"members\": {\n      \"hosts\": [\n"
       "         \"\"\n      ]\n   }\n}"},
      {"08 01 12 02 08 01 1A 06 0A 00 32 02 08 01", status,
       "{\n   \"state\": \"\",\n   \"members\": {\n      \"available\": true\n"
       "   }\n}"},
      {"08 01 12 02 08 01 1A 04 0A 00 32 00", status,
       "{\n   \"state\": \"\",\n   \"members\": {}\n}"},
  };
  for (const Case& c : cases) {
    Reply reply;
    ASSERT_FALSE(Unmarshal(Hex(c.hex), reply)) << c.hex;
    // RecordJSON returns an optional, and every case expects a value.
    auto json = RecordJSON(c.record(reply));
    ASSERT_TRUE(json.has_value()) << c.hex;
    EXPECT_EQ(*json, c.json) << c.hex;
  }
}

// Set fields come out in schema order. Bools and strings that are set but false or empty are still
// written. An empty nested list, such as the second namespace's members, is left out.
TEST(RecordJSONTest, FullStatusReplyLayout) {
  Reply_StatusReply r;
  r.state = "Running";
  r.cluster_id = "c<1>&";
  r.is_in_alarm = false;
  r.alarm_cause = "";
  r.is_in_cluster = true;
  r.members = std::make_unique<Reply::ClusterMembers>();
  r.members->available = true;
  r.members->hosts = {"h1", "h2"};
  Reply_Namespace& ns = r.namespaces.emplace_back();
  ns.name = "default";
  ns.up_to_date = true;
  Reply_NamespaceMember& m = ns.members.emplace_back();
  m.peer_address = "10.0.0.1:2380";
  m.api_address = "10.0.0.1:2379";
  m.reachable = true;
  m.primary = "true";
  m.learner = false;
  Reply_Namespace& bare = r.namespaces.emplace_back();
  bare.name = "";
  bare.up_to_date = false;
  auto json = RecordJSON(&r);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, R"({
   "state": "Running",
   "cluster_id": "c\u003c1\u003e\u0026",
   "is_in_alarm": false,
   "alarm_cause": "",
   "is_in_cluster": true,
   "members": {
      "available": true,
      "hosts": [
         "h1",
         "h2"
      ]
   },
   "namespaces": [
      {
         "name": "default",
         "up_to_date": true,
         "members": [
            {
               "peer_address": "10.0.0.1:2380",
               "api_address": "10.0.0.1:2379",
               "reachable": true,
               "primary": "true",
               "learner": false
            }
         ]
      },
      {
         "name": "",
         "up_to_date": false
      }
   ]
})");
}

// Each remaining record type renders only its set fields, under its schema field names.
TEST(RecordJSONTest, OtherRecordsUseSchemaNames) {
  Reply_BootstrapReply b;
  b.peer_address = "p";
  b.api_address = "a";
  EXPECT_EQ(RecordJSON(&b).value(),
            "{\n   \"peer_address\": \"p\",\n   \"api_address\": \"a\"\n}");
  Reply_RunReplicaReply rr;
  rr.api_address = "a";
  EXPECT_EQ(RecordJSON(&rr).value(), "{\n   \"api_address\": \"a\"\n}");
  Reply_CreateUserReply cu;
  cu.password = "pw\x1b";
  EXPECT_EQ(RecordJSON(&cu).value(), "{\n   \"password\": \"pw\\u001b\"\n}");
  Reply_HealthReply h;
  h.health_description = "ok";
  EXPECT_EQ(RecordJSON(&h).value(), "{\n   \"health_description\": \"ok\"\n}");
  // A null record renders as the literal "null".
  EXPECT_EQ(RecordJSON(nullptr).value(), "null");
}

// ---------------------------------------------------------------------------
// Enums.

TEST(EnumTest, String) {
  // A number with no name prints as plain decimal, and this holds across the whole int32 range,
  // including both ends.
  EXPECT_EQ(String(static_cast<Reply_Type>(12)), "12");
  EXPECT_EQ(String(static_cast<Request_Type>(-1)), "-1");
  EXPECT_EQ(String(static_cast<Reply_StatusCode>(-1)), "-1");
  EXPECT_EQ(String(static_cast<Reply_HealthColor>(-1)), "-1");
  EXPECT_EQ(String(Reply::STATUS_USER_ALREADY_EXIST),
            "STATUS_USER_ALREADY_EXIST");
  EXPECT_EQ(String(Reply::HEALTH_GREEN), "HEALTH_GREEN");
  EXPECT_EQ(String(Reply::TYPE_HEALTH_REPLY), "TYPE_HEALTH_REPLY");
  EXPECT_EQ(String(Request::TYPE_FORCE_STANDALONE), "TYPE_FORCE_STANDALONE");
  EXPECT_EQ(String(static_cast<Reply_StatusCode>(2147483647)), "2147483647");
  EXPECT_EQ(String(static_cast<Reply_StatusCode>(-2147483647 - 1)),
            "-2147483648");
}

// Enum wraps a value in the std::optional used for enum fields, even for a number that has no
// name.
TEST(EnumTest, EnumMakesAHolder) {
  std::optional<Reply_HealthColor> holder = Enum(Reply::HEALTH_RED);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(*holder, Reply::HEALTH_RED);
  EXPECT_EQ(*Enum(static_cast<Request_Type>(77)), static_cast<Request_Type>(77));
}

// Accepts a quoted name, a bare integer that fits int32, or null (which gives 0). A quoted number,
// a float, an exponent, a bool, an array or an out-of-range integer is refused. The refused text
// is quoted in backquotes, or as an escaped string when it holds a backquote or a newline.
TEST(EnumTest, UnmarshalJSON) {
  struct Case {
    std::string text;
    std::int32_t want;   // when error is empty
    std::string error;
  };
  const std::vector<Case> cases = {
      {"\"STATUS_OK\"", 1, ""},
      {"17", 17, ""},
      {"99", 99, ""},
      {"-5", -5, ""},
      {"null", 0, ""},
      {"\"STATUS_BOGUS\"", 0,
       "unrecognized enum Reply_StatusCode value \"STATUS_BOGUS\""},
      {"\"1\"", 0, "unrecognized enum Reply_StatusCode value \"1\""},
      {"\"\\u00e9\\n\"", 0,
       "unrecognized enum Reply_StatusCode value \"\xC3\xA9\\n\""},
      {"1.5", 0, "cannot unmarshal `1.5` into enum Reply_StatusCode"},
      {"2147483648", 0,
       "cannot unmarshal `2147483648` into enum Reply_StatusCode"},
      {"true", 0, "cannot unmarshal `true` into enum Reply_StatusCode"},
      {"1e2", 0, "cannot unmarshal `1e2` into enum Reply_StatusCode"},
      {"[1]", 0, "cannot unmarshal `[1]` into enum Reply_StatusCode"},
      {"{\"a\":`1`}", 0,
       "cannot unmarshal \"{\\\"a\\\":`1`}\" into enum Reply_StatusCode"},
      {"x\n", 0, "cannot unmarshal \"x\\n\" into enum Reply_StatusCode"},
      {"\"STATUS_OK", 0, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    // The sentinel value shows that a failed parse leaves the target unchanged.
    Reply_StatusCode x = Reply::STATUS_REMOVE_PENDING;
    Error err = UnmarshalJSON(&x, c.text);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.text << ": " << err.Text();
      EXPECT_EQ(static_cast<std::int32_t>(x), c.want) << c.text;
    } else {
      ASSERT_TRUE(err) << c.text;
      EXPECT_EQ(err.Text(), c.error) << c.text;
      EXPECT_EQ(x, Reply::STATUS_REMOVE_PENDING) << c.text;
    }
  }
  Request_Type t = Request::TYPE_UNKNOWN;
  EXPECT_FALSE(UnmarshalJSON(&t, "\"TYPE_HEALTH\""));
  EXPECT_EQ(t, Request::TYPE_HEALTH);
  // Names are looked up only in the target enum's own table, so a Reply_Type name is refused for
  // Request_Type.
  EXPECT_EQ(UnmarshalJSON(&t, "\"TYPE_HEALTH_REPLY\"").Text(),
            "unrecognized enum Request_Type value \"TYPE_HEALTH_REPLY\"");
}

// The file descriptor is gzip data, hence the bytes 0x1f 0x8b. A descriptor path gives the
// top-level message index and then the index of the nested enum or message.
TEST(EnumTest, EnumDescriptorAndMessageDescriptor) {
  const std::span<const std::uint8_t> file = FileDescriptor();
  ASSERT_GT(file.size(), 2u);
  EXPECT_EQ(file[0], 0x1f);  // gzip magic
  EXPECT_EQ(file[1], 0x8b);
  // Every value of one enum, including an unlisted 99, maps to the same path, and they all share
  // the same file bytes rather than a copy.
  for (auto code : {Reply::STATUS_OK, static_cast<Reply_StatusCode>(99)}) {
    DescriptorInfo d = EnumDescriptor(code);
    EXPECT_EQ(d.path, (std::vector<int>{1, 1}));
    EXPECT_EQ(d.file.data(), file.data());
    EXPECT_EQ(d.file.size(), file.size());
  }
  EXPECT_EQ(EnumDescriptor(Request::TYPE_STATUS).path, (std::vector<int>{0, 0}));
  EXPECT_EQ(EnumDescriptor(Reply::TYPE_UNKNOWN).path, (std::vector<int>{1, 0}));
  EXPECT_EQ(EnumDescriptor(Reply::HEALTH_RED).path, (std::vector<int>{1, 2}));

  // Request.Health has path {0, 6}: it is nested type 6 of message 0.
  EXPECT_EQ(Request().Descriptor().path, (std::vector<int>{0}));
  EXPECT_EQ(Request_Health().Descriptor().path, (std::vector<int>{0, 6}));
  EXPECT_EQ(Reply().Descriptor().path, (std::vector<int>{1}));
  EXPECT_EQ(Reply_RunReplicaReply().Descriptor().path,
            (std::vector<int>{1, 8}));
  EXPECT_EQ(Reply_Status().Descriptor().file.data(), file.data());
}

// ---------------------------------------------------------------------------
// Start-up registration.

TEST(RegistrationTest, StartUpRanInTheStatedOrder) {
  // Start-up writes a name table and then a number table for each enum, then the messages in
  // declaration order, then the enums under their flat names, and the file last.
  const std::vector<std::string> enums = {"Request_Type", "Reply_Type",
                                          "Reply_StatusCode",
                                          "Reply_HealthColor"};
  const std::vector<std::string> messages = {
      "pellucorpb.Request",
      "pellucorpb.Request.Bootstrap",
      "pellucorpb.Request.CreateUser",
      "pellucorpb.Request.DeleteUser",
      "pellucorpb.Request.RunReplica",
      "pellucorpb.Request.PromoteReplica",
      "pellucorpb.Request.RemoveReplica",
      "pellucorpb.Request.Health",
      "pellucorpb.Reply",
      "pellucorpb.Reply.Status",
      "pellucorpb.Reply.ClusterMembers",
      "pellucorpb.Reply.NamespaceMember",
      "pellucorpb.Reply.Namespace",
      "pellucorpb.Reply.StatusReply",
      "pellucorpb.Reply.HealthReply",
      "pellucorpb.Reply.BootstrapReply",
      "pellucorpb.Reply.CreateUserReply",
      "pellucorpb.Reply.RunReplicaReply",
  };
  // The expected journal is rebuilt here in the same order the registration steps follow.
  std::vector<StartupEvent> want;
  for (const std::string& e : enums) {
    want.push_back({StartupStep::kNameTable, e});
    want.push_back({StartupStep::kNumberTable, e});
  }
  for (const std::string& m : messages) want.push_back({StartupStep::kMessage, m});
  // Enums are registered under "pellucorpb." plus their flat name, not their dotted schema name.
  for (const std::string& e : enums) {
    want.push_back({StartupStep::kEnum, "pellucorpb." + e});
  }
  // The file entry comes last, after every message and enum.
  want.push_back({StartupStep::kFile, "pellucor.proto"});

  const Registry& registry = Registry::Global();
  // The size check fails if anything else in the process has registered with the global registry.
  ASSERT_EQ(registry.Journal().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(registry.Journal()[i], want[i]) << "step " << i;
  }
  EXPECT_EQ(registry.MessageNames(), messages);
  EXPECT_EQ(registry.EnumKeys(),
            (std::vector<std::string>{
                "pellucorpb.Request_Type", "pellucorpb.Reply_Type",
                "pellucorpb.Reply_StatusCode", "pellucorpb.Reply_HealthColor"}));
  EXPECT_EQ(registry.FileNames(), std::vector<std::string>{"pellucor.proto"});
}

// Messages are found by dotted schema name and enums by flat underscore name; looking either up
// under the other form gives null.
TEST(RegistrationTest, RegistryLookups) {
  const Registry& registry = Registry::Global();
  EXPECT_EQ(platform::protowire::MessageName(Request()), "pellucorpb.Request");
  EXPECT_EQ(platform::protowire::MessageName(Reply_Status()),
            "pellucorpb.Reply.Status");
  EXPECT_EQ(registry.FindMessage("pellucorpb.Reply.Namespace"),
            &Reply_Namespace::MessageType());
  // The flat form of a message name is not registered, so this lookup finds nothing.
  EXPECT_EQ(registry.FindMessage("pellucorpb.Reply_Namespace"), nullptr);
  // Enums are keyed by their flat name, not their schema name.
  const auto* codes = registry.FindEnum("pellucorpb.Reply_StatusCode");
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(codes->Number("STATUS_AUTH_FAILED"), 17);
  EXPECT_EQ(codes->Name(14), "STATUS_USER_ALREADY_EXIST");
  EXPECT_EQ(registry.FindEnum("pellucorpb.Reply.StatusCode"), nullptr);
  auto file = registry.FindFile("pellucor.proto");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->data(), FileDescriptor().data());
  // For each value, Name and Number must be inverse lookups, in both directions.
  for (const char* flat : {"Request_Type", "Reply_Type", "Reply_StatusCode",
                           "Reply_HealthColor"}) {
    const auto* e = registry.FindEnum(std::string("pellucorpb.") + flat);
    ASSERT_NE(e, nullptr) << flat;
    for (const auto& v : e->values()) {
      EXPECT_EQ(e->Name(v.number), v.name);
      EXPECT_EQ(e->Number(v.name), v.number);
    }
  }
}

}  // namespace
}  // namespace ombrix::pellucorpb
