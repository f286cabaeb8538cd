/*
 * Tests framing, time-outs, log lines and EINTR handling, against a real Unix socket pair or a
 * scripted reader. Pair hands the code under test a non-blocking Conn and keeps the other end as a
 * plain descriptor that the test writes, reads and closes by hand. Frame lets a test announce any
 * length, whatever bytes follow. CountingStream wraps a Conn to count writes, and ScriptedReader
 * replays fixed read results so readExact runs without a socket. Log checks capture standard error
 * around the call and search it for one exact line.
 */
#include "ombrix/framedio/framedio.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ombrix/logger/logger.h"
#include "testing/stderr_capture.h"

namespace ombrix::framedio {
namespace {

using namespace std::chrono_literals;
using platform::context::Clock;
using platform::context::Context;
using platform::context::WithTimeout;
using platform::errors::ErrEOF;
using platform::unixnet::Conn;
using Bytes = std::vector<std::uint8_t>;

using testing_peer::StderrCapture;

// A connection to a peer socket that the test drives by hand.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    // The socket pair is unnamed, so this path only labels errors, as the expected texts below
    // show.
    conn = std::make_unique<Conn>(fds[0], "/tmp/peer.sock");
    peer = fds[1];
    // Clearing the flags makes the peer end block, so PeerRead and PeerWrite need no polling.
    fcntl(peer, F_SETFL, 0);  // the test's side blocks
  }
  ~Pair() {
    if (peer >= 0) close(peer);
  }
  void PeerWrite(const Bytes& b) {
    ASSERT_EQ(write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  Bytes PeerRead(std::size_t n) {
    Bytes b(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = read(peer, b.data() + got, n - got);
      // A read of 0 or an error ends the loop, and the result is shrunk to what arrived.
      if (r <= 0) break;
      got += r;
    }
    b.resize(got);
    return b;
  }
  void PeerClose() {
    close(peer);
    peer = -1;
  }
  std::unique_ptr<Conn> conn;
  int peer = -1;
};

// The announced length is taken apart from the payload, so a header can disagree with the bytes
// sent. For example, n = 3 gives {0,0,0,3}.
Bytes Frame(std::uint32_t n, const Bytes& payload) {
  Bytes b(4 + payload.size());
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  for (std::size_t i = 0; i < payload.size(); ++i) b[4 + i] = payload[i];
  return b;
}

// Counts the writes that reach a real connection.
class CountingStream : public platform::unixnet::Stream {
 public:
  explicit CountingStream(Conn& c) : c_(c) {}
  std::pair<std::size_t, Error> Read(std::span<std::uint8_t> b) override { return c_.Read(b); }
  // Counts every Write call whatever its size, so a header and payload written separately would
  // count as 2.
  Error Write(std::span<const std::uint8_t> b) override {
    ++writes;
    return c_.Write(b);
  }
  Error SetReadDeadline(platform::context::TimePoint t) override { return c_.SetReadDeadline(t); }
  Error SetWriteDeadline(platform::context::TimePoint t) override { return c_.SetWriteDeadline(t); }
  int writes = 0;

 private:
  Conn& c_;
};

TEST(SendMsgTest, OneWriteOfHeaderAndPayload) {
  struct Case {
    Bytes payload;
    Bytes wire;
  } cases[] = {
      {{}, {0, 0, 0, 0}},
      {{0xAA, 0xBB, 0xCC}, {0, 0, 0, 3, 0xAA, 0xBB, 0xCC}},
  };
  for (const Case& c : cases) {
    Pair p;
    CountingStream counting(*p.conn);
    EXPECT_FALSE(SendMsg(Context::Background(), counting, c.payload));
    // Even the empty payload must go out as one 4-byte write.
    EXPECT_EQ(counting.writes, 1);
    EXPECT_EQ(p.PeerRead(c.wire.size()), c.wire);
  }
}

TEST(SendMsgTest, ContextEndingUnblocksWriteAndLogsNothing) {
  Pair p;  // the peer never reads
  // Meant to exceed what the socket pair buffers, so the write stays blocked until the watcher
  // moves the deadline.
  Bytes big(8 << 20, 7);
  StderrCapture err;
  // Taken before WithTimeout so that the 50ms lower bound below must hold.
  const auto start = Clock::now();  // before the deadline is made
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  Error e = SendMsg(ctx, *p.conn, big);
  const auto took = Clock::now() - start;
  cancel();
  EXPECT_TRUE(e.IsTimeout());
  // The stream's own time-out error comes back unchanged, naming the connection's path.
  EXPECT_EQ(e.Text(), "write unix /tmp/peer.sock: i/o timeout");
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 50ms + 5s);  // generous: test machines get busy
  // SendMsg logs nothing, even when the context's end makes the write fail.
  EXPECT_EQ(err.Text(), "");
}

TEST(SendMsgTest, WriteToGonePeerReturnsError) {
  Pair p;
  p.PeerClose();
  Error e = SendMsg(Context::Background(), *p.conn, Bytes{1, 2});
  // With the peer closed, the write fails with the stream's broken-pipe error, returned unchanged.
  EXPECT_EQ(e.Text(), "write unix /tmp/peer.sock: broken pipe");
}

TEST(ReceiveMsgTest, ReturnsPayload) {
  // The empty payload checks that a zero-length frame yields an empty vector rather than an error.
  for (const Bytes& payload : {Bytes{}, Bytes{1, 2, 3}}) {
    Pair p;
    p.PeerWrite(Frame(payload.size(), payload));
    auto got = ReceiveMsg(Context::Background(), *p.conn, 1048576);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, payload);
  }
}

TEST(ReceiveMsgTest, LimitIsInclusive) {
  Pair p;
  Bytes payload(16, 9);
  // Written from another thread while ReceiveMsg reads. 16 bytes against a limit of 16 must pass,
  // because the check is strictly greater-than.
  std::thread writer([&] { p.PeerWrite(Frame(16, payload)); });
  auto got = ReceiveMsg(Context::Background(), *p.conn, 16);
  writer.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 16u);
}

TEST(ReceiveMsgTest, OversizeIsRefusedUnread) {
  Pair p;
  // Announces one byte over the limit but sends only two payload bytes.
  p.PeerWrite(Frame(1048577, {0x5A, 0x5B}));
  StderrCapture err;
  auto got = ReceiveMsg(Context::Background(), *p.conn, 1048576);
  std::string log = err.Text();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "message is larger than the limit");
  EXPECT_FALSE(got.error().IsTimeout());
  EXPECT_NE(log.find("\tERROR\tombrix\tMessage size is larger than the limit\t"
                     "{\"msgSize\": 1048577, \"maxMsgSize\": 1048576}\n"),
            std::string::npos)
      << log;
  // The payload is still on the connection.
  std::uint8_t rest[2];
  // Reading the connection directly still finds both bytes, showing that ReceiveMsg consumed only
  // the header.
  auto [n, e] = p.conn->Read(rest);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(rest[0], 0x5A);
}

TEST(ReceiveMsgTest, EndOfStreamIsEOFWithTheRightLine) {
  // Sending nothing and sending half a header both fail in the header read. A full header
  // announcing 5 bytes with only 2 behind it fails in the payload read. Each case must return
  // exactly ErrEOF.
  struct Case {
    Bytes sent;
    std::string line;
  } cases[] = {
      {{}, "\tERROR\tombrix\tFailed to read message header\t{\"error\": \"EOF\"}\n"},
      {{0, 0}, "\tERROR\tombrix\tFailed to read message header\t{\"error\": \"EOF\"}\n"},
      {{0, 0, 0, 5, 1, 2}, "\tERROR\tombrix\tFailed to receive message\t{\"error\": \"EOF\"}\n"},
  };
  for (const Case& c : cases) {
    Pair p;
    if (!c.sent.empty()) p.PeerWrite(c.sent);
    p.PeerClose();
    StderrCapture err;
    auto got = ReceiveMsg(Context::Background(), *p.conn, 1048576);
    std::string log = err.Text();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), ErrEOF());
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

TEST(ReceiveMsgTest, ContextEndingUnblocksHeaderRead) {
  Pair p;
  // The warm-up error is logged before the capture starts, so its output stays out of the checked
  // text.
  testing_peer::WarmUpStackTraces(
      [] { ombrix::logger::DefaultLogger().Error("warm-up"); });
  StderrCapture err;
  const auto start = Clock::now();  // before the deadline is made
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto got = ReceiveMsg(ctx, *p.conn, 1048576);
  const auto took = Clock::now() - start;
  cancel();
  std::string log = err.Text();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().IsTimeout());
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 50ms + 5s);  // generous: test machines get busy
  // The logged error is the stream's read time-out, which the watcher caused by moving the
  // deadline.
  EXPECT_NE(log.find("\tFailed to read message header\t{\"error\": "
                     "\"read unix /tmp/peer.sock: i/o timeout\"}\n"),
            std::string::npos)
      << log;
}

TEST(ReceiveMsgTest, AlreadyEndedContextFailsAtOnce) {
  Pair p;
  StderrCapture err;
  // A zero time-out has ended the context before the call. The peer sends nothing, so only the
  // watcher's deadline can end the header read.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 0s);
  auto got = ReceiveMsg(ctx, *p.conn, 1048576);
  cancel();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().IsTimeout());
}

// A reader that plays back a script of results.
class ScriptedReader : public platform::unixnet::Reader {
 public:
  struct Step {
    Bytes bytes;
    Error err;
  };
  explicit ScriptedReader(std::deque<Step> steps) : steps_(std::move(steps)) {}
  // Each call consumes one step, copies as much of its bytes as fit, and returns that count with
  // the step's error. An empty script answers EOF.
  std::pair<std::size_t, Error> Read(std::span<std::uint8_t> buf) override {
    ++reads;
    if (steps_.empty()) return {0, ErrEOF()};
    Step s = std::move(steps_.front());
    steps_.pop_front();
    std::size_t n = std::min(buf.size(), s.bytes.size());
    std::copy_n(s.bytes.begin(), n, buf.begin());
    return {n, s.err};
  }
  int reads = 0;

 private:
  std::deque<Step> steps_;
};

TEST(ReadExactTest, PiecesAndInterruptions) {
  const Error eintr = platform::errors::FromErrno(EINTR);
  const Error wrapped = platform::errors::NewOpError("read", "unix", "x", eintr);
  const Error other = platform::errors::New("boom");
  // In the second case, 9 arrives with a bare EINTR and lands at index 2, then 3 and 4 overwrite
  // it because readExact did not count it. NewOpError wraps EINTR, so the third case returns it.
  // An error that arrives with bytes still ends the read.
  struct Case {
    const char* name;
    std::deque<ScriptedReader::Step> steps;
    Error want;
    Bytes want_bytes;
  } cases[] = {
      {"one byte then three", {{{1}, {}}, {{2, 3, 4}, {}}}, {}, {1, 2, 3, 4}},
      {"bare EINTR is retried and its bytes dropped",
       {{{1, 2}, {}}, {{9}, eintr}, {{3, 4}, {}}}, {}, {1, 2, 3, 4}},
      {"wrapped EINTR is returned", {{{1}, {}}, {{}, wrapped}}, wrapped, {}},
      {"other error is returned", {{{1, 2, 3}, other}}, other, {}},
  };
  for (Case& c : cases) {
    ScriptedReader r(c.steps);
    Bytes buf(4);
    Error got = readExact(r, buf);
    EXPECT_EQ(got, c.want) << c.name;
    // Buffer contents are checked only for cases that succeed.
    if (!c.want) {
      EXPECT_EQ(buf, c.want_bytes) << c.name;
    }
  }
  ScriptedReader none({});
  Bytes empty;
  EXPECT_FALSE(readExact(none, empty));
  // An empty buffer must not call Read at all.
  EXPECT_EQ(none.reads, 0);
}

}  // namespace
}  // namespace ombrix::framedio
