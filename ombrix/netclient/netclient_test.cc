/*
 * Exercises IssueRequest against a scripted local admin server. Each test starts a server with a
 * Behavior and issues a request under a timeout while standard error is captured. It then checks
 * the returned payload, or the transport error by identity, together with the masked log text. The
 * cases cover replies at the size limit, early closes, resets, silence until the deadline, dial
 * failures, a deadline already passed, an encoding failure, and a send that blocks because the
 * server never reads.
 */
#include "ombrix/netclient/netclient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ombrix/logger/logger.h"
#include "ombrix/pellucorpb/pellucor.h"
#include "testing/admin_server.h"
#include "testing/stderr_capture.h"

namespace ombrix::netclient {
namespace {

using namespace std::chrono_literals;
namespace pb = ombrix::pellucorpb;
using platform::context::Clock;
using platform::context::Context;
using platform::context::WithTimeout;
using testing_peer::AdminServer;
using testing_peer::Behavior;
using testing_peer::MaskLog;
using testing_peer::RequestState;
using testing_peer::StderrCapture;
using Bytes = std::vector<std::uint8_t>;

// A minimal request that encodes: the required type is set and op_id is present but empty.
pb::Request StatusRequest() {
  pb::Request r;
  r.type = pb::Enum(pb::Request::TYPE_STATUS);
  r.op_id = "";
  return r;
}

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct Outcome {
  std::expected<Bytes, platform::errors::Error> result;
  std::string log;  // masked
};

// Standard error is captured only around this one call, so Outcome.log holds just the lines this
// request wrote. cancel ends the context before the captured text is read and masked.
Outcome Issue(const std::string& addr, const pb::Request& request,
              std::chrono::milliseconds timeout = 5000ms) {
  StderrCapture capture;
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  Outcome o{New(addr).IssueRequest(ctx, request), ""};
  cancel();
  o.log = MaskLog(capture.Text());
  return o;
}

// The behavior is scripted before the server is returned, so it is in place before any client
// connects.
std::unique_ptr<AdminServer> StartServer(Behavior b) {
  auto server = AdminServer::Start();
  EXPECT_TRUE(server.has_value());
  (*server)->Script(std::move(b));
  return std::move(*server);
}

TEST(HandleTest, NewFillsTheHandle) {
  Handle h = New("/run/x.sock");
  EXPECT_EQ(h.addr, "/run/x.sock");
  EXPECT_EQ(h.network, "unix");
  EXPECT_EQ(MaxReplySize, 1048576);
}

TEST(IssueRequestTest, SendsOneFrameAndReturnsThePayload) {
  auto server = StartServer(Behavior::Reply(std::string("\x08\x01\x12\x02\x08\x01", 6)));
  Outcome o = Issue(server->path(), StatusRequest());
  ASSERT_TRUE(o.result.has_value()) << o.log;
  EXPECT_EQ(AsString(*o.result), std::string("\x08\x01\x12\x02\x08\x01", 6));
  EXPECT_EQ(o.log, "");
  auto rec = server->WaitForConnection(0, 5000ms);
  ASSERT_TRUE(rec.has_value());
  // The server records the exact bytes it received, so this one comparison checks the frame header
  // and the encoded request together.
  EXPECT_EQ(rec->request, std::string("\0\0\0\x04\x08\x01\x12\x00", 8));
}

TEST(IssueRequestTest, RepliesAtAndAroundTheLimit) {
  // A payload of 0 bytes and one of exactly MaxReplySize bytes are both accepted. With Trailing,
  // bytes after the first frame are left unread and only its 2-byte payload "ab" is returned.
  struct Case {
    Behavior behavior;
    std::size_t size;  // of the payload returned
  } cases[] = {
      {Behavior::Reply(""), 0},
      {Behavior::Reply(std::string(1048576, 'x')), 1048576},
      {Behavior::Trailing("ab", "surplus"), 2},
  };
  for (Case& c : cases) {
    auto server = StartServer(c.behavior);
    Outcome o = Issue(server->path(), StatusRequest());
    ASSERT_TRUE(o.result.has_value()) << o.log;
    EXPECT_EQ(o.result->size(), c.size);
    EXPECT_EQ(o.log, "");
  }
}

TEST(IssueRequestTest, TransportFailures) {
  const std::string rx = "read unix ";
  struct Case {
    const char* name;
    Behavior behavior;
    const platform::errors::Error& want;
    std::string log;
  } cases[] = {
      {"close without reply", Behavior::CloseWithoutReply(), ErrIO(),
       "TIME\tERROR\tombrix\tFailed to read message header\t{\"error\": \"EOF\"}\n"
       "TIME\tERROR\tombrix\tFailed to receive netclient response\t{\"error\": \"EOF\"}\n"},
      {"partial reply", Behavior::CloseAfter(6, "abcdef"), ErrIO(),
       "TIME\tERROR\tombrix\tFailed to receive message\t{\"error\": \"EOF\"}\n"
       "TIME\tERROR\tombrix\tFailed to receive netclient response\t{\"error\": \"EOF\"}\n"},
      {"oversize", Behavior::Oversize(), ErrIO(),
       "TIME\tERROR\tombrix\tMessage size is larger than the limit\t"
       "{\"msgSize\": 1048577, \"maxMsgSize\": 1048576}\n"
       "TIME\tERROR\tombrix\tFailed to receive netclient response\t"
       "{\"error\": \"message is larger than the limit\"}\n"},
  };
  // Each failure logs twice, framedio's own line first and then IssueRequest's. In the oversize
  // case 1048577 is one byte over MaxReplySize.
  for (Case& c : cases) {
    auto server = StartServer(c.behavior);
    Outcome o = Issue(server->path(), StatusRequest());
    ASSERT_FALSE(o.result.has_value()) << c.name;
    // Compared by identity with the shared error values from errors.h, not by message text.
    EXPECT_EQ(o.result.error(), c.want) << c.name;
    EXPECT_EQ(o.log, c.log) << c.name;
  }
}

// A reset surfaces as an operating-system read error whose text includes the socket path, so only
// the text's fixed prefix is checked.
TEST(IssueRequestTest, ResetConnectionIsAnIOError) {
  auto server = StartServer(Behavior::Reset());
  Outcome o = Issue(server->path(), StatusRequest());
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error(), ErrIO());
  EXPECT_NE(o.log.find("Failed to receive netclient response\t{\"error\": \"read unix "),
            std::string::npos)
      << o.log;
}

TEST(IssueRequestTest, SilentServerTimesOutAtTheDeadline) {
  // An error entry is logged once first, so the one-time loading of stack-trace support is not
  // counted in the time measured below.
  testing_peer::WarmUpStackTraces(
      [] { ombrix::logger::DefaultLogger().Error("warm-up"); });
  // Neither a server that stays silent nor one that sends part of a reply and then holds the
  // connection open ends the receive. Only the deadline does, so both must give
  // ErrRequestTimedOut.
  for (Behavior b : {Behavior::NeverAnswer(), Behavior::CloseAfter(5, "abcdef").Ending(
                                                  Behavior::End::kHold)}) {
    auto server = StartServer(b);
    const auto start = Clock::now();
    Outcome o = Issue(server->path(), StatusRequest(), 100ms);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(o.result.has_value());
    EXPECT_EQ(o.result.error(), ErrRequestTimedOut());
    // The call must not return before the 100 ms deadline; the 5 s upper bound only catches a
    // hang.
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 100ms + 5s);  // generous: test machines get busy
    EXPECT_NE(o.log.find("\tFailed to receive netclient response\t{\"error\": \"read unix " +
                         server->path() + ": i/o timeout\"}\n"),
              std::string::npos)
        << o.log;
  }
}

TEST(IssueRequestTest, DialFailures) {
  // A socket file with nothing listening behind it.
  char dir_tmpl[] = "/tmp/netclient-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which gives this run a fresh directory for its socket
  // files.
  std::string dir = mkdtemp(dir_tmpl);
  std::string stale = dir + "/stale.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strcpy(sa.sun_path, stale.c_str());
  // Binding creates the socket file; closing it without listen leaves a path that refuses
  // connections, the "stale" case.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  close(fd);

  // The same dial error text gives ErrAgentUnreachable with a 5000 ms timeout but
  // ErrRequestTimedOut with 0 ms. IssueRequest decides by the context's deadline, not by the cause
  // of the dial failure.
  struct Case {
    std::string addr;
    std::chrono::milliseconds timeout;
    const platform::errors::Error& want;
    std::string error_text;
  } cases[] = {
      {dir + "/none.sock", 5000ms, ErrAgentUnreachable(),
       "dial unix " + dir + "/none.sock: no such file or directory"},
      {stale, 5000ms, ErrAgentUnreachable(), "dial unix " + stale + ": connection refused"},
      {"", 5000ms, ErrAgentUnreachable(), "dial unix: missing address"},
      {"", 0ms, ErrRequestTimedOut(), "dial unix: missing address"},
      {dir + "/none.sock", 0ms, ErrRequestTimedOut(), "dial unix " + dir + "/none.sock: i/o timeout"},
  };
  for (Case& c : cases) {
    Outcome o = Issue(c.addr, StatusRequest(), c.timeout);
    ASSERT_FALSE(o.result.has_value()) << c.addr;
    EXPECT_EQ(o.result.error(), c.want) << c.addr;
    // A dial failure writes exactly one line, with the address before the error, because nothing
    // after the dial runs.
    EXPECT_EQ(o.log, "TIME\tERROR\tombrix\tFailed to connect to netserver\t{\"address\": \"" +
                         c.addr + "\", \"error\": \"" + c.error_text + "\"}\n");
  }
  // Removes the stale socket file first, since rmdir only succeeds on an empty directory.
  unlink(stale.c_str());
  rmdir(dir.c_str());
}

TEST(IssueRequestTest, PassedDeadlineTriesNoConnection) {
  auto server = StartServer(Behavior::Canned());
  // A 0 ms timeout has already expired, so the dial reports an i/o timeout without connecting.
  Outcome o = Issue(server->path(), StatusRequest(), 0ms);
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error(), ErrRequestTimedOut());
  EXPECT_NE(o.log.find(": i/o timeout\"}\n"), std::string::npos) << o.log;
  // WaitForAccepted failing within 50 ms shows that the expired context stopped the dial before
  // any connection reached the server.
  EXPECT_FALSE(server->WaitForAccepted(1, 50ms));
}

TEST(IssueRequestTest, EncodingFailure) {
  pb::Request bad;  // no type: a required field is missing
  bad.op_id = "secret-bearing";
  auto server = StartServer(Behavior::Canned());
  Outcome o = Issue(server->path(), bad);
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error(), ErrSerializationFailure());
  // No part of op_id may appear in the log; only the message's type name is written.
  EXPECT_EQ(o.log.find("secret"), std::string::npos);
  EXPECT_NE(o.log.find("TIME\tERROR\tombrix\tFailed to proto-marshal netclient request\t"
                       "{\"request\": \"pellucorpb.Request\", \"error\": "),
            std::string::npos)
      << o.log;
  // Dialing comes before encoding, so the server does see a connection, but it is closed with
  // nothing sent.
  auto rec = server->WaitForConnection(0, 5000ms);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->request_state, RequestState::kNone);  // closed, nothing sent

  // Unreachable: dialling comes first.
  Outcome unreachable = Issue("/nonexistent/x.sock", bad);
  EXPECT_EQ(unreachable.result.error(), ErrAgentUnreachable());
}

TEST(IssueRequestTest, DeadlineDuringTheSendIsAnIOError) {
  auto server = StartServer(Behavior::NoRead());
  pb::Request big = StatusRequest();
  // 8 << 20 is 8 MiB, more than the socket buffers take while the server never reads. The write
  // therefore blocks until the 100 ms deadline.
  big.op_id = std::string(8 << 20, 'o');  // far more than the socket buffers
  Outcome o = Issue(server->path(), big, 100ms);
  ASSERT_FALSE(o.result.has_value());
  // A send cut off by the deadline still counts as ErrIO; only the dial and receive paths can
  // yield ErrRequestTimedOut.
  EXPECT_EQ(o.result.error(), ErrIO());
  EXPECT_EQ(o.log, "TIME\tERROR\tombrix\tFailed to send netclient request\t{\"error\": "
                   "\"write unix " + server->path() + ": i/o timeout\"}\n");
}

}  // namespace
}  // namespace ombrix::netclient
