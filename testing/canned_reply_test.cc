/*
 * Tests the wire helpers and the canned replies by decoding the output on its own terms. A local
 * Parse reads a message into varint and length-delimited fields by number. The canned-reply tests
 * walk nested records through repeated Parse calls, checking which fields are present, how many
 * there are and their values, rather than comparing bytes. The RequestType table covers skipping
 * of other wire types, last-one-wins, 32-bit truncation and each way a payload can be malformed.
 */
#include "testing/canned_reply.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/peer_wire.h"

namespace testing_peer {
namespace {

using namespace std::string_literals;

// For 300, the low seven bits (44) with the continuation bit make 0xAC and the remaining 2 is the
// last byte. The all-ones value needs ten bytes, the last holding only the top bit.
TEST(PeerWireTest, FramesAndFields) {
  EXPECT_EQ(FrameHeader(0x01020304), "\x01\x02\x03\x04");
  EXPECT_EQ(Frame("\xAA\xBB\xCC"), "\x00\x00\x00\x03\xAA\xBB\xCC"s);
  EXPECT_EQ(Frame(""), "\x00\x00\x00\x00"s);
  EXPECT_EQ(VarintField(1, 1), "\x08\x01");
  EXPECT_EQ(VarintField(1, 300), "\x08\xAC\x02");
  EXPECT_EQ(VarintField(2, ~std::uint64_t{0}),
            "\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01");
  EXPECT_EQ(BytesField(2, ""), "\x12\x00"s);
  EXPECT_EQ(BytesField(7, "abc"), "\x3A\x03" "abc");
}

TEST(PeerWireTest, RequestType) {
  struct Case {
    std::string payload;
    std::optional<std::int32_t> type;
  };
  // The ten-byte all-ones varint truncates to -1. The eleven-byte varint is refused because
  // ReadVarint gives up after ten bytes.
  const Case cases[] = {
      {"\x08\x01\x12\x00"s, 1},
      {"\x08\x06\x12\x00\x3A\x02\x0A\x00"s, 6},
      {"\x12\x01x\x08\x09"s, 9},                 // type after another field
      {"\x08\x02\x08\x05"s, 5},                  // the last occurrence wins
      {"\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, -1},
      {"\x08\x80\x80\x80\x80\x10"s, 0},          // 2^32: low 32 bits
      {"\x09" "12345678\x0D" "1234\x08\x03"s, 3},  // fixed64, fixed32 skipped
      {""s, std::nullopt},
      {"\x12\x00"s, std::nullopt},               // no type field
      {"\x08"s, std::nullopt},                   // value missing
      {"\x08\x80"s, std::nullopt},               // varint runs off the end
      {"\x08\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s, std::nullopt},
      {"\x12\x05" "ab"s, std::nullopt},          // length past the end
      {"\x0B\x08\x01"s, std::nullopt},           // group start: not skipped
      {"\x0D" "12"s, std::nullopt},              // short fixed32
      {"\xFF\xFF"s, std::nullopt},               // key runs off the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestType(c.payload), c.type) << ::testing::PrintToString(c.payload);
  }
}

TEST(PeerWireTest, DecodeHex) {
  EXPECT_EQ(DecodeHex(""), "");
  EXPECT_EQ(DecodeHex("0801aBfF"), "\x08\x01\xAB\xFF");
  EXPECT_EQ(DecodeHex("00"), "\x00"s);
  EXPECT_EQ(DecodeHex("0"), std::nullopt);
  EXPECT_EQ(DecodeHex("0g"), std::nullopt);
  EXPECT_EQ(DecodeHex("08 01"), std::nullopt);
}

// A message read field by field: varints by number, length-delimited values
// as bytes. Fails the test on anything else.
struct Fields {
  // Multimaps keep repeated fields, such as the two member hosts, in the order they appeared on
  // the wire.
  std::multimap<int, std::uint64_t> varints;
  std::multimap<int, std::string> bytes;

  std::vector<std::string> All(int number) const {
    std::vector<std::string> all;
    for (auto [it, end] = bytes.equal_range(number); it != end; ++it) {
      all.push_back(it->second);
    }
    return all;
  }
  // One and Varint record a failure unless the field occurs exactly once, but still return the
  // first value (or "" and 99) so the test can carry on.
  std::string One(int number) const {
    EXPECT_EQ(bytes.count(number), 1u) << "field " << number;
    return bytes.count(number) ? bytes.find(number)->second : "";
  }
  std::uint64_t Varint(int number) const {
    EXPECT_EQ(varints.count(number), 1u) << "field " << number;
    return varints.count(number) ? varints.find(number)->second : 99;
  }
  std::size_t Count() const { return varints.size() + bytes.size(); }
};

// Stops with a failure at any wire type other than 0 or 2, or at a length past the end. A
// truncated varint records a failure and yields 0, which also ends the loop because pos has
// reached the end.
Fields Parse(std::string_view data) {
  Fields fields;
  std::size_t pos = 0;
  auto varint = [&]() -> std::uint64_t {
    std::uint64_t value = 0;
    for (int shift = 0; pos < data.size(); shift += 7) {
      const auto byte = static_cast<unsigned char>(data[pos++]);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    ADD_FAILURE() << "varint runs off the end";
    return 0;
  };
  while (pos < data.size()) {
    const std::uint64_t key = varint();
    const int number = static_cast<int>(key >> 3);
    if ((key & 7) == 0) {
      fields.varints.emplace(number, varint());
    } else if ((key & 7) == 2) {
      const std::uint64_t length = varint();
      // Compared against the bytes remaining rather than as pos + length, so a huge length cannot
      // wrap around and pass.
      if (length > data.size() - pos) {
        ADD_FAILURE() << "length past the end";
        break;
      }
      fields.bytes.emplace(number, std::string(data.substr(pos, length)));
      pos += length;
    } else {
      ADD_FAILURE() << "unexpected wire type " << (key & 7);
      break;
    }
  }
  return fields;
}

// Each reply must hold exactly type and status, plus the result field when the map names one. The
// status must hold only code 1, with no error message.
TEST(CannedReplyTest, EveryTypeIsAnsweredInKindWithStatusOk) {
  // Reply field of each type's result record; 0 for none.
  const std::map<int, int> result_field = {{1, 3}, {2, 5}, {3, 6}, {4, 0}, {5, 7},
                                           {6, 0}, {7, 0}, {8, 0}, {9, 4}};
  for (const auto& [type, field] : result_field) {
    SCOPED_TRACE(type);
    const Fields reply = Parse(CannedReply(type));
    EXPECT_EQ(reply.Varint(1), static_cast<std::uint64_t>(type));
    const Fields status = Parse(reply.One(2));
    EXPECT_EQ(status.Varint(1), 1u);
    EXPECT_EQ(status.Count(), 1u);
    EXPECT_EQ(reply.Count(), field == 0 ? 2u : 3u);
    if (field != 0) {
      EXPECT_EQ(reply.bytes.count(field), 1u);
    }
  }
}

// Checks that the hosts in the members list line up, in order, with the namespace members'
// addresses, and that only the first member is primary.
TEST(CannedReplyTest, StatusReplyDescribesAHealthyTwoHostCluster) {
  const Fields status_reply = Parse(Parse(CannedReply(1)).One(3));
  EXPECT_FALSE(status_reply.One(1).empty());  // state, required
  EXPECT_FALSE(status_reply.One(2).empty());  // cluster_id
  EXPECT_EQ(status_reply.Varint(3), 0u);      // is_in_alarm, present
  // Field 4 must be absent under either wire type.
  EXPECT_EQ(status_reply.varints.count(4) + status_reply.bytes.count(4), 0u);
  EXPECT_EQ(status_reply.Varint(5), 1u);  // is_in_cluster

  const Fields members = Parse(status_reply.One(6));
  EXPECT_EQ(members.Varint(1), 1u);
  const std::vector<std::string> hosts = members.All(2);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_NE(hosts[0], hosts[1]);

  const std::vector<std::string> namespaces = status_reply.All(7);
  ASSERT_EQ(namespaces.size(), 1u);
  const Fields ns = Parse(namespaces[0]);
  EXPECT_FALSE(ns.One(1).empty());  // name, required
  EXPECT_EQ(ns.Varint(2), 1u);      // up_to_date, required
  const std::vector<std::string> ns_members = ns.All(3);
  ASSERT_EQ(ns_members.size(), 2u);
  std::vector<std::string> primaries;
  for (std::size_t i = 0; i < ns_members.size(); ++i) {
    const Fields member = Parse(ns_members[i]);
    EXPECT_EQ(member.One(1), hosts[i] + ":2380");  // peer_address
    EXPECT_EQ(member.One(2), hosts[i] + ":2379");  // api_address
    EXPECT_EQ(member.Varint(3), 1u);               // reachable
    primaries.push_back(member.One(4));
    EXPECT_EQ(member.Varint(5), 0u);  // learner
  }
  EXPECT_EQ(primaries, (std::vector<std::string>{"true", "false"}));
}

TEST(CannedReplyTest, ResultRecordsCarryTheirFields) {
  const Fields health = Parse(Parse(CannedReply(9)).One(4));
  EXPECT_EQ(health.Varint(1), 0u);
  EXPECT_EQ(health.One(2), "all members are healthy");
  for (const auto& [type, field] : {std::pair{2, 5}, std::pair{5, 7}}) {
    const Fields addresses = Parse(Parse(CannedReply(type)).One(field));
    EXPECT_TRUE(addresses.One(1).ends_with(":2380"));
    EXPECT_TRUE(addresses.One(2).ends_with(":2379"));
  }
  EXPECT_FALSE(Parse(Parse(CannedReply(3)).One(6)).One(1).empty());
}

// Unknown types, including negative ones, and undecodable payloads all get type 0, code 0 and the
// message. The last check shows that a decodable request with extra fields gets the same bytes as
// CannedReply of its type.
TEST(CannedReplyTest, UnknownOrUndecodableRequestsGetStatusUnknown) {
  struct Case {
    std::string reply;
    std::string error_msg;
  };
  const Case cases[] = {
      {CannedReply(0), "unknown request type"},
      {CannedReply(10), "unknown request type"},
      {CannedReply(-1), "unknown request type"},
      {CannedReplyFor(""), "undecodable request"},
      {CannedReplyFor("\x08"), "undecodable request"},
  };
  for (const Case& c : cases) {
    const Fields reply = Parse(c.reply);
    EXPECT_EQ(reply.Varint(1), 0u);
    const Fields status = Parse(reply.One(2));
    EXPECT_EQ(status.Varint(1), 0u);
    EXPECT_EQ(status.One(2), c.error_msg);
    EXPECT_EQ(reply.Count(), 2u);
  }
  EXPECT_EQ(CannedReplyFor("\x08\x03\x12\x00\x22\x00"s), CannedReply(3));
}

}  // namespace
}  // namespace testing_peer
