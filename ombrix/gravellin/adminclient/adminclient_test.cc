/*
 * Tests the admin client against a local AdminServer that each test starts afresh. The server
 * either answers every connection with a canned successful reply (SetDefault) or plays replies
 * queued with Script, which each test queues in the order its calls run. Every operation goes
 * through a new client from Client(), so connection n carries the nth request, and RequestPayload
 * fetches it for a byte-for-byte comparison. Failure tests capture standard error and pass it
 * through MaskLog so the comparison can use fixed log lines. The tests cover request encoding,
 * returned records, mapping by status, type and decode failure, and transport errors passed
 * through.
 */
#include "ombrix/gravellin/adminclient/adminclient.h"

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/admin_server.h"
#include "testing/stderr_capture.h"

namespace ombrix::gravellin::adminclient {
namespace {

using namespace std::chrono_literals;
using testing_peer::AdminServer;
using testing_peer::Behavior;
using testing_peer::MaskLog;
using testing_peer::StderrCapture;
namespace nc = ombrix::netclient;

// Each int becomes one char, so entries must lie in 0..255. The result is a std::string so that
// embedded zero bytes stay in the payload, where a C string literal would end at the first one.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Turns a Result into a bare Error: none on success, the carried error otherwise. This lets
// operations that return records share one Case table with operations that return only Error.
template <class T>
Error ErrOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

class AdminClientTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE ends the test here if the server cannot start, so server_ is set in every test
  // body that runs.
  void SetUp() override {
    auto started = AdminServer::Start();
    ASSERT_TRUE(started.has_value());
    server_ = std::move(*started);
  }
  // Every call builds a new client for the server's socket. New validates nothing, so the zero
  // timeout passed by TransportErrorsPassThroughUnlogged reaches the transport unchanged.
  AdminClient Client(std::chrono::nanoseconds timeout = 5s) {
    return New(server_->path(), timeout);
  }
  // The payload of the request on connection `index`.
  std::string RequestPayload(std::size_t index) {
    // Waits up to five seconds for the connection with this index. On timeout the EXPECT fails and
    // an empty string is returned, so the caller's comparison also fails instead of dereferencing
    // an empty result.
    auto rec = server_->WaitForConnection(index, 5000ms);
    EXPECT_TRUE(rec.has_value());
    return rec ? std::string(rec->payload()) : std::string();
  }
  std::unique_ptr<AdminServer> server_;
};

// New validates nothing: an empty path and a negative timeout are stored as given, and the handle
// gets the same address on the "unix" network.
TEST_F(AdminClientTest, NewKeepsWhatItIsGiven) {
  AdminClient c = New("", -3s);
  EXPECT_EQ(c.ipcPath, "");
  EXPECT_EQ(c.timeout, -3s);
  EXPECT_EQ(c.netClient.addr, "");
  EXPECT_EQ(c.netClient.network, "unix");
}

// The all-empty cases show that empty texts and an empty address list still produce present fields
// in the sub-message, as the request builders promise.
TEST_F(AdminClientTest, EachOperationSendsItsRequest) {
  struct Case {
    const char* name;
    std::function<Error(const AdminClient&)> call;
    std::string payload;
  } cases[] = {
      {"bootstrap",
       [](const AdminClient& c) { return ErrOf(c.Bootstrap("c", "h", "u", "o")); },
       B({0x08, 0x02, 0x12, 0x01, 'o', 0x1A, 0x09, 0x0A, 0x01, 'c', 0x12, 0x01, 'h', 0x1A,
          0x01, 'u'})},
      {"bootstrap, all empty",
       [](const AdminClient& c) { return ErrOf(c.Bootstrap("", "", "", "")); },
       B({0x08, 0x02, 0x12, 0x00, 0x1A, 0x06, 0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00})},
      {"createUser",
       [](const AdminClient& c) { return ErrOf(c.CreateUser("c", "u", "")); },
       B({0x08, 0x03, 0x12, 0x00, 0x22, 0x06, 0x0A, 0x01, 'c', 0x12, 0x01, 'u'})},
      {"deleteUser", [](const AdminClient& c) { return c.DeleteUser("c", "u", ""); },
       B({0x08, 0x04, 0x12, 0x00, 0x2A, 0x06, 0x0A, 0x01, 'c', 0x12, 0x01, 'u'})},
      {"runReplica",
       [](const AdminClient& c) {
         return ErrOf(c.RunReplica("c", {"h1:1", "h2:2"}, "h", "u", "p", "o"));
       },
       B({0x08, 0x05, 0x12, 0x01, 'o', 0x32, 0x18, 0x0A, 0x01, 'c', 0x12, 0x04, 'h', '1',
          ':', '1', 0x12, 0x04, 'h', '2', ':', '2', 0x1A, 0x01, 'h', 0x22, 0x01, 'u', 0x2A,
          0x01, 'p'})},
      {"runReplica, empty list and texts",
       [](const AdminClient& c) {
         return ErrOf(c.RunReplica("", {}, "", "", "", ""));
       },
       B({0x08, 0x05, 0x12, 0x00, 0x32, 0x08, 0x0A, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x2A, 0x00})},
      {"promoteReplica", [](const AdminClient& c) { return c.PromoteReplica("", ""); },
       B({0x08, 0x06, 0x12, 0x00, 0x3A, 0x02, 0x0A, 0x00})},
      {"removeReplica", [](const AdminClient& c) { return c.RemoveReplica("c", "h:1", ""); },
       B({0x08, 0x07, 0x12, 0x00, 0x42, 0x08, 0x0A, 0x01, 'c', 0x12, 0x03, 'h', ':', '1'})},
      {"status", [](const AdminClient& c) { return ErrOf(c.Status("")); },
       B({0x08, 0x01, 0x12, 0x00})},
      {"forceStandalone", [](const AdminClient& c) { return c.ForceStandalone("abc"); },
       B({0x08, 0x08, 0x12, 0x03, 'a', 'b', 'c'})},
      {"health", [](const AdminClient& c) { return ErrOf(c.Health("c", "")); },
       B({0x08, 0x09, 0x12, 0x00, 0x4A, 0x03, 0x0A, 0x01, 'c'})},
  };
  // A canned success for every connection, so each call must return no error, and the test checks
  // only the bytes sent.
  server_->SetDefault(Behavior::Canned());
  std::size_t index = 0;
  // index advances once per case because each case opens exactly one connection through a fresh
  // client.
  for (Case& c : cases) {
    EXPECT_FALSE(c.call(Client())) << c.name;
    EXPECT_EQ(RequestPayload(index++), c.payload) << c.name;
  }
}

// The OK replies carry no record, so each operation succeeds with a null pointer rather than an
// error.
TEST_F(AdminClientTest, ReplyWithoutRecordGivesNoRecordAndNoError) {
  server_->Script(Behavior::Reply(B({0x08, 0x01, 0x12, 0x02, 0x08, 0x01})));
  server_->Script(Behavior::Reply(B({0x08, 0x09, 0x12, 0x02, 0x08, 0x01})));
  auto status = Client().Status("");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, nullptr);
  auto health = Client().Health("c", "");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(*health, nullptr);
}

TEST_F(AdminClientTest, RecordOfTheOperationIsReturned) {
  // health reply, color 2; also a bootstrap record that health ignores.
  server_->Script(Behavior::Reply(
      B({0x08, 0x09, 0x12, 0x02, 0x08, 0x01, 0x22, 0x02, 0x08, 0x02, 0x2A, 0x00})));
  auto health = Client().Health("c", "");
  ASSERT_TRUE(health.has_value());
  ASSERT_NE(*health, nullptr);
  // Only the health record is returned; any other record in the same reply plays no part in the
  // result.
  EXPECT_EQ(pb::GetColor(health->get()), pb::Reply::HEALTH_RED);
}

// Each case queues one reply for a Health call, then checks both the returned error and the single
// masked log line. The first case shows that status is tested before type. An unlisted code maps
// to ErrUnknown, while the log keeps the raw number. Type and decode failures all become
// ErrSerializationFailure.
TEST_F(AdminClientTest, FailuresAndTheirLogLines) {
  struct Case {
    const char* name;
    std::string reply;
    std::function<bool(const Error&)> check;
    std::string log;
  } cases[] = {
      {"failing status wins over a wrong type and a present record",
       B({0x08, 0x02, 0x12, 0x07, 0x08, 0x03, 0x12, 0x03, 'b', 'a', 'd', 0x22, 0x02, 0x08, 0x01}),
       [](const Error& e) {
         return e.As<Status>() && e.As<Status>()->Err == ErrUnavailable() &&
                e.Text() == "unavailable: bad";
       },
       "TIME\tERROR\tombrix\tRequest failed\t{\"status\": "
       "\"code:STATUS_UNAVAILABLE error_msg:\\\"bad\\\" \"}\n"},
      {"unlisted code", B({0x08, 0x09, 0x12, 0x02, 0x08, 0x63}),
       [](const Error& e) { return e.As<Status>() && e.As<Status>()->Err == ErrUnknown(); },
       "TIME\tERROR\tombrix\tRequest failed\t{\"status\": \"code:99 \"}\n"},
      {"wrong type", B({0x08, 0x01, 0x12, 0x02, 0x08, 0x01}),
       [](const Error& e) { return e == nc::ErrSerializationFailure(); },
       "TIME\tERROR\tombrix\tUnexpected reply received\t{\"type\": \"TYPE_STATUS_REPLY\"}\n"},
      {"zero type", B({0x08, 0x00, 0x12, 0x02, 0x08, 0x01}),
       [](const Error& e) { return e == nc::ErrSerializationFailure(); },
       "TIME\tERROR\tombrix\tUnexpected reply received\t{\"type\": \"TYPE_UNKNOWN\"}\n"},
      {"unlisted type", B({0x08, 0x2A, 0x12, 0x02, 0x08, 0x01}),
       [](const Error& e) { return e == nc::ErrSerializationFailure(); },
       "TIME\tERROR\tombrix\tUnexpected reply received\t{\"type\": \"42\"}\n"},
      {"no status", B({0x08, 0x09}),
       [](const Error& e) { return e == nc::ErrSerializationFailure(); },
       "TIME\tERROR\tombrix\tFailed to PB-unmarshal reply\t"
       "{\"error\": \"proto: required field \\\"status\\\" not set\"}\n"},
      {"empty payload", "",
       [](const Error& e) { return e == nc::ErrSerializationFailure(); },
       "TIME\tERROR\tombrix\tFailed to PB-unmarshal reply\t"
       "{\"error\": \"proto: required field \\\"status\\\" not set\"}\n"},
  };
  for (Case& c : cases) {
    server_->Script(Behavior::Reply(c.reply));
    // Declared inside the loop so that each capture holds only the lines of its own case.
    StderrCapture capture;
    auto got = Client().Health("c", "");
    std::string log = MaskLog(capture.Text());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(c.check(got.error())) << c.name << ": " << got.error().Text();
    EXPECT_EQ(log, c.log) << c.name;
  }
}

// Two separate Status errors built from the same code share one Err value, because the fixed
// values are compared by identity. Text keeps ": " when the server message is empty.
TEST_F(AdminClientTest, SameCodeSameValue) {
  server_->Script(Behavior::Reply(B({0x08, 0x04, 0x12, 0x04, 0x08, 0x0F, 0x12, 0x00})));
  server_->Script(Behavior::Reply(B({0x08, 0x04, 0x12, 0x02, 0x08, 0x0F})));
  // Captured only to keep the failure log lines out of the test output.
  StderrCapture quiet;
  Error a = Client().DeleteUser("c", "u", "");
  Error b = Client().DeleteUser("c", "u", "");
  ASSERT_TRUE(a.As<Status>() && b.As<Status>());
  EXPECT_EQ(a.As<Status>()->Err, ErrUserNotFound());
  EXPECT_EQ(a.As<Status>()->Err, b.As<Status>()->Err);
  EXPECT_EQ(a.Text(), "user not found: ");
}

// ForceStandalone returns only an Error, so a record in an OK reply is ignored and the call
// reports no error.
TEST_F(AdminClientTest, OperationsWithoutResultIgnoreRecords) {
  server_->Script(Behavior::Reply(
      B({0x08, 0x08, 0x12, 0x02, 0x08, 0x01, 0x2A, 0x02, 0x0A, 0x00})));
  EXPECT_FALSE(Client().ForceStandalone(""));
}

// A zero timeout gives ErrRequestTimedOut, and a socket path that does not exist gives
// ErrAgentUnreachable. Both are returned unchanged, without the client's own status or decode log
// lines.
TEST_F(AdminClientTest, TransportErrorsPassThroughUnlogged) {
  StderrCapture capture;
  auto timed_out = Client(0s).Status("");
  auto unreachable = New("/nonexistent/admin.sock", 5s).Status("");
  std::string log = MaskLog(capture.Text());
  EXPECT_EQ(timed_out.error(), nc::ErrRequestTimedOut());
  EXPECT_EQ(unreachable.error(), nc::ErrAgentUnreachable());
  // Only the transport's own lines.
  EXPECT_EQ(log.find("Request failed"), std::string::npos);
  EXPECT_EQ(log.find("PB-unmarshal"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::gravellin::adminclient
