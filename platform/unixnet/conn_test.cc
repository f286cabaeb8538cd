/*
 * Exercises Dial and Conn against real Unix-domain sockets. Dial tests use a Listener bound in a
 * temporary folder. Conn tests use MakePair: one end of a socketpair wrapped in a Conn, the other
 * end driven with raw syscalls. Deadline tests run the blocking call on the test thread. A second
 * thread first waits in WaitUntilBlocked until that thread sleeps in the kernel, then sets the
 * deadline, so the deadline lands while the call is blocked rather than before it starts.
 */
#include "platform/unixnet/conn.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::unixnet {
namespace {

using namespace std::chrono_literals;
using platform::context::Clock;
using platform::context::Context;
using platform::context::WithTimeout;

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A listening socket in a fresh temporary folder.
class Listener {
 public:
  // mkdtemp rewrites the XXXXXX of tmpl in place; the result is copied into dir_ before tmpl goes
  // out of scope, and the socket path is built inside that folder.
  Listener() {
    char tmpl[] = "/tmp/unixnet-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/s.sock";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path_.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
  }
  ~Listener() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  // A listening socket polls readable when a connection waits in its backlog, so a zero-timeout
  // poll tells whether any connect reached it without accepting it.
  bool HasPending() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  std::string dir_, path_;
  int fd_;
};

// Waits until thread `tid` of this process sleeps in the kernel, so a test
// knows its read or write has blocked before it acts.
void WaitUntilBlocked(pid_t tid) {
  // The tid must belong to this process, since the path goes through /proc/self/task.
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  // The bounded loop turns a call that never blocks into a test failure instead of a hang.
  for (int i = 0; i < 100000; ++i) {
    FILE* f = fopen(path.c_str(), "r");
    char state = 0;
    if (f) {
      // The state follows the command name in parentheses.
      char line[512];
      size_t n = fread(line, 1, sizeof line - 1, f);
      fclose(f);
      line[n] = 0;
      // The last ')' is searched for because the command name itself may hold ')' or spaces; the
      // state letter sits two characters after it.
      const char* close_paren = strrchr(line, ')');
      if (close_paren && close_paren[1] == ' ') state = close_paren[2];
    }
    if (state == 'S') return;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "thread never blocked";
}

struct Pair {
  std::unique_ptr<Conn> conn;
  int peer;
};

// SOCK_NONBLOCK is required because Conn expects a non-blocking socket. The remote name is only
// used in error texts, so the tests can compare exact strings.
Pair MakePair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                       fds),
            0);
  return {std::make_unique<Conn>(fds[0], "/tmp/peer.sock"), fds[1]};
}

TEST(DialTest, EndedContextFailsBeforeTrying) {
  Listener l;
  // A zero timeout yields a context that has already ended; HasPending then shows that Dial never
  // attempted a connect.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 0s);
  auto conn = Dial(ctx, "unix", l.path());
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), "dial unix " + l.path() + ": i/o timeout");
  EXPECT_TRUE(conn.error().IsTimeout());
  EXPECT_FALSE(l.HasPending());
  cancel();
}

TEST(DialTest, Failures) {
  Context bg = Context::Background();
  auto empty = Dial(bg, "unix", "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "dial unix: missing address");

  auto missing = Dial(bg, "unix", "/nonexistent/dir/x.sock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "dial unix /nonexistent/dir/x.sock: no such file or directory");
  EXPECT_FALSE(missing.error().IsTimeout());

  // Cancelling before the hour passes gives a cancellation error, distinct from a timeout.
  auto [ctx, cancel] = WithTimeout(bg, 1h);
  cancel();
  auto cancelled = Dial(ctx, "unix", "/tmp/x.sock");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().Text(), "dial unix /tmp/x.sock: operation was canceled");
  EXPECT_FALSE(cancelled.error().IsTimeout());
}

TEST(DialTest, ConnectsAndTalks) {
  Listener l;
  auto conn = Dial(Context::Background(), "unix", l.path());
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  // The accept succeeds after Dial returned because the connection was already queued in the
  // backlog.
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  const std::uint8_t out[] = {1, 2, 3};
  EXPECT_FALSE((*conn)->Write(out));
  std::uint8_t got[3];
  ASSERT_EQ(read(peer, got, 3), 3);
  EXPECT_EQ(std::memcmp(got, out, 3), 0);
  ASSERT_EQ(write(peer, "xy", 2), 2);
  // Closing after writing makes the first Read return the two bytes with no error and the next one
  // EOF.
  close(peer);
  std::uint8_t buf[8];
  auto [n, err] = (*conn)->Read(buf);
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(err);
  auto [n2, err2] = (*conn)->Read(buf);
  EXPECT_EQ(n2, 0u);
  EXPECT_EQ(err2, platform::errors::ErrEOF());
}

TEST(ConnTest, DeadlineWakesBlockedRead) {
  Pair p = MakePair();
  std::uint8_t buf[4];
  // The test thread's own id is taken before the setter starts, so the setter watches the thread
  // that will block in Read.
  const pid_t reader = gettid();
  const auto start = Clock::now();
  std::thread setter([&] {
    WaitUntilBlocked(reader);
    p.conn->SetReadDeadline(Clock::now());
  });
  auto [n, err] = p.conn->Read(buf);
  const auto took = Clock::now() - start;
  setter.join();
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(err.IsTimeout());
  EXPECT_EQ(err.Text(), "read unix /tmp/peer.sock: i/o timeout");
  EXPECT_LT(took, 5s);  // generous: test machines get busy
  // The passed deadline stays: data waiting or not, reads fail at once.
  ASSERT_EQ(write(p.peer, "z", 1), 1);
  EXPECT_TRUE(p.conn->Read(buf).second.IsTimeout());
  close(p.peer);
}

TEST(ConnTest, DeadlineWakesBlockedWrite) {
  Pair p = MakePair();
  // 8 MiB cannot fit in the socket buffers and the peer never reads, so Write must block until the
  // deadline wakes it.
  std::vector<std::uint8_t> big(8 << 20, 0xAB);  // far more than the buffers
  const pid_t writer = gettid();
  std::thread setter([&] {
    WaitUntilBlocked(writer);
    p.conn->SetWriteDeadline(Clock::now());
  });
  Error err = p.conn->Write(big);
  setter.join();
  EXPECT_TRUE(err.IsTimeout());
  EXPECT_TRUE(EndsWith(err.Text(), "i/o timeout"));
  close(p.peer);
}

TEST(ConnTest, FutureDeadlineBoundsRead) {
  Pair p = MakePair();
  const auto start = Clock::now();
  // No data ever arrives, so Read blocks until the deadline 30 ms ahead passes; the elapsed-time
  // check shows it did not return early.
  p.conn->SetReadDeadline(start + 30ms);
  std::uint8_t buf[1];
  EXPECT_TRUE(p.conn->Read(buf).second.IsTimeout());
  EXPECT_GE(Clock::now() - start, 30ms);
  close(p.peer);
}

TEST(ConnTest, WriteToGonePeerIsAnError) {
  Pair p = MakePair();
  // The peer is closed first, so the write hits EPIPE and must come back as an error instead of a
  // SIGPIPE that would kill the test process.
  close(p.peer);
  const std::uint8_t out[] = {1};
  Error err = p.conn->Write(out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write unix /tmp/peer.sock: broken pipe");
}

TEST(ConnTest, CloseTwiceFails) {
  Pair p = MakePair();
  // A successful close returns an empty error, which tests false.
  EXPECT_FALSE(p.conn->Close());
  Error again = p.conn->Close();
  EXPECT_EQ(again.Text(),
            "close unix /tmp/peer.sock: use of closed network connection");
  close(p.peer);
}

}  // namespace
}  // namespace platform::unixnet
