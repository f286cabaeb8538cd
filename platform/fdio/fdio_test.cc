/*
 * Exercises the descriptor helpers against real pipes, /dev/full and forked children. Writers and
 * readers run on separate threads with short sleeps, so WriteAll and Read meet a full pipe, an
 * empty pipe or an interrupting signal. Each test closes a writing end before joining the reader,
 * since ReadAll returns only at the end of the input. Tests that close standard descriptors run in
 * a child process so the test runner's own descriptors and the Stdout and Stderr writers stay
 * untouched.
 */
#include "platform/fdio/fdio.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform::fdio {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a pipe. A test sets an end to -1 after closing it or handing it to something
// else, so the destructor does not close it a second time.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// Reads until Read reports the end of the input (0) or a failure, and returns whatever was
// gathered.
std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = Read(fd, buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Far more than a pipe holds, so the writer must wait for the reader.
std::string Big() {
  // 1 MiB of repeating letters; byte i is 'a' + i % 26, so byte 27 is 'b' and a lost or reordered
  // chunk changes the contents.
  std::string s(1 << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(WriteAllTest, NonBlockingDescriptorWaitsForTheSlowReader) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.w, F_SETFL, O_NONBLOCK), 0);
  const std::string data = Big();
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);  // the writer meets a full pipe first
    got = ReadAll(p.r);
  });
  EXPECT_FALSE(WriteAll(p.w, data));
  ::close(p.w);
  p.w = -1;
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  // EXPECT_TRUE keeps a failure from printing both megabyte strings, which EXPECT_EQ would do.
  EXPECT_TRUE(got == data);
}

// The handler does nothing; its only role is to interrupt the write, since the default action of
// SIGUSR1 ends the process.
extern "C" void NoOp(int) {}

TEST(WriteAllTest, InterruptedWriteGoesOn) {
  // A handler without SA_RESTART makes the blocked write return early: with
  // what it had written (a short write) or with EINTR.
  struct sigaction act = {}, old;
  act.sa_handler = NoOp;
  sigemptyset(&act.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &act, &old), 0);
  Pipe p;
  const std::string data = Big();
  // pthread_kill aims each signal at this thread, so it is the blocked write that gets interrupted
  // and not another thread.
  const pthread_t writer = ::pthread_self();
  std::string got;
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(20ms);
      ::pthread_kill(writer, SIGUSR1);
    }
    got = ReadAll(p.r);
  });
  EXPECT_FALSE(WriteAll(p.w, data));
  ::close(p.w);
  p.w = -1;
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(got == data);
}

TEST(WriteAllTest, Failures) {
  ::signal(SIGPIPE, SIG_IGN);
  // Every write to /dev/full fails with ENOSPC.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(WriteAll(full, "x").Text(), "no space left on device");
  ::close(full);

  Pipe p;
  ::close(p.r);
  p.r = -1;
  EXPECT_EQ(WriteAll(p.w, "x").Text(), "broken pipe");
  EXPECT_EQ(WriteAll(-1, "x").Text(), "bad file descriptor");
  // Empty data never enters the write loop, so even the invalid descriptor is never touched.
  EXPECT_FALSE(WriteAll(-1, ""));  // nothing to write, nothing to fail
}

TEST(ReadTest, NonBlockingDescriptorWaitsForInput) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.r, F_SETFL, O_NONBLOCK), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::write(p.w, "pw\n", 3), 3);
  });
  char buf[8];
  auto n = Read(p.r, buf, sizeof buf);
  writer.join();
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "pw\n");
  ::close(p.w);
  p.w = -1;
  // Once the only write end is closed and the pipe is drained, Read returns 0.
  EXPECT_EQ(Read(p.r, buf, sizeof buf), 0u);  // the end of the input
  EXPECT_EQ(Read(-1, buf, sizeof buf).error().Text(), "bad file descriptor");
}

TEST(FdWriterTest, NamesTheDescriptorAndKeepsTheFirstFailure) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  FdWriter w(full, "/dev/stdout");
  EXPECT_FALSE(w.FirstError());
  // An empty Write succeeds and leaves FirstError unset.
  EXPECT_FALSE(w.Write(""));
  const errors::Error first = w.Write("x");
  EXPECT_EQ(first.Text(), "write /dev/stdout: no space left on device");
  EXPECT_EQ(w.FirstError(), first);
  w.MarkClosed();
  EXPECT_EQ(w.Write("y").Text(), "write /dev/stdout: bad file descriptor");
  // A later failure does not replace the first one kept.
  EXPECT_EQ(w.FirstError(), first);
  ::close(full);

  Pipe p;
  FdWriter unnamed(p.w);
  EXPECT_FALSE(unnamed.Write("ok"));
  unnamed.MarkClosed();
  // Without a name, the bare errno error comes back with no path prefix.
  EXPECT_EQ(unnamed.Write("no").Text(), "bad file descriptor");
  ::close(p.w);
  p.w = -1;
  EXPECT_EQ(ReadAll(p.r), "ok");
}

TEST(UniqueFdTest, ClosesWhatItHoldsUnlessReleased) {
  Pipe p;
  const int r = p.r;
  p.r = -1;
  {
    UniqueFd owned(r);
    EXPECT_EQ(owned.get(), r);
  }
  // fcntl fails on a descriptor that is no longer open.
  EXPECT_EQ(::fcntl(r, F_GETFD), -1);  // closed when the owner went

  const int w = p.w;
  p.w = -1;
  UniqueFd owned(w);
  EXPECT_EQ(owned.Release(), w);
  EXPECT_EQ(owned.get(), -1);
  EXPECT_GE(::fcntl(w, F_GETFD), 0);  // still open: the caller has it now
  // Reset takes the released descriptor back; the Reset() that follows closes it.
  owned.Reset(w);
  owned.Reset();
  EXPECT_EQ(::fcntl(w, F_GETFD), -1);
}

// Runs `body` in a child process with the standard descriptors in `closed`
// closed first; the child's exit code is `body`'s result.
int InChild(std::initializer_list<int> closed, int (*body)()) {
  // Closing descriptors, sanitising them and marking writers closed all happen in the child's own
  // copy of the process, so the test runner's state is unaffected.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd : closed) ::close(fd);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives the body's code. A signal gives 100 plus its number, so SIGSEGV (11)
  // yields 111 and cannot be mistaken for a body result from 0 to 4.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Two device files are the same when their device numbers match; st_rdev identifies the character
// device behind the descriptor.
bool IsDevNull(int fd) {
  struct stat st, null_st;
  return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null_st) == 0 &&
         st.st_rdev == null_st.st_rdev && S_ISCHR(st.st_mode);
}

TEST(SanitizeTest, ClosedStandardDescriptorsGetDevNullAndFailAsWritten) {
  EXPECT_EQ(InChild({0, 1, 2}, [] {
              SanitizeStandardDescriptors();
              if (!IsDevNull(0) || !IsDevNull(1) || !IsDevNull(2)) return 1;
              // A socket made now cannot take a standard descriptor.
              if (::socket(AF_UNIX, SOCK_STREAM, 0) < 3) return 2;
              if (Stdout().Write("x").Text() != "write /dev/stdout: bad file descriptor") {
                return 3;
              }
              if (Stderr().Write("x").Text() != "write /dev/stderr: bad file descriptor") {
                return 4;
              }
              return 0;
            }),
            0);
  // Open ones are left as they are, and their writers work.
  EXPECT_EQ(InChild({1}, [] {
              // The flags of descriptor 2 are saved so the check below can show that an open
              // descriptor is left as it was.
              const int err_before = ::fcntl(2, F_GETFL);
              SanitizeStandardDescriptors();
              if (!IsDevNull(1) || ::fcntl(2, F_GETFL) != err_before) return 1;
              // Write checks the closed mark before writing, so even an empty Write would fail if
              // stderr had been marked; succeeding shows it was not.
              if (Stderr().Write("")) return 2;
              // Descriptor 1 was closed, so Stdout's Write must fail (a true Error) even though
              // the number now refers to /dev/null.
              return Stdout().Write("x") ? 0 : 3;
            }),
            0);
}

}  // namespace
}  // namespace platform::fdio
