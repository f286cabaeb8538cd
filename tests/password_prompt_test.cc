// The password prompt on a real terminal: pellucor runs on the slave side
// of a pseudo-terminal and the test types on the master side.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_support.h"
#include "testing/admin_server.h"
#include "testing/peer_wire.h"

namespace pellucor_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// pellucor (or `program`) started on a new pseudo-terminal, as its
// controlling terminal and its standard input, output and error.
// `typed_ahead` is typed before the program starts.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args,
                       std::string_view typed_ahead = {},
                       const std::string& program = PELLUCOR_BIN) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    ::tcgetattr(slave, &initial_);
    if (!typed_ahead.empty()) Type(typed_ahead);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::close(master_);
      if (::login_tty(slave) != 0) ::_exit(126);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(slave);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }

  ~TerminalRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const termios& initial() const { return initial_; }
  // Everything the terminal has shown so far.
  const std::string& shown() const { return shown_; }

  // Reads what the terminal shows until `text` has appeared.
  bool ShowsWithin(std::string_view text, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (shown_.find(text) == std::string::npos) {
      if (!ReadOnce(until)) return false;
    }
    return true;
  }

  // Reads until the child has closed the terminal (read fails with EIO).
  bool ReadToEnd(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!closed_) {
      if (!ReadOnce(until)) return closed_;
    }
    return true;
  }

  // The terminal's settings as the child sees them (the master side reports
  // those of the slave side).
  termios Settings() const {
    termios t = {};
    ::tcgetattr(master_, &t);
    return t;
  }

  // Polls the settings until echo is as wanted; the tool switches it off
  // just after it has written the prompt.
  bool EchoBecomes(bool on, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (((Settings().c_lflag & ECHO) != 0) != on) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void Type(std::string_view text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }

  // Waits for the child and returns its wait status.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  bool ReadOnce(Clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return errno == EINTR;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      shown_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    closed_ = true;  // EIO: no process holds the slave side any more
    return false;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool closed_ = false;
  termios initial_ = {};
  std::string shown_;
};

constexpr auto kLimit = std::chrono::seconds(10);

TEST(PasswordPromptTest, TerminalHidesTheWordSendsItAndRestoresEcho) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(testing_peer::Behavior::Reply(Reply(5, 1)));
  TerminalRun tty({"cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()});
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.initial().c_lflag & ECHO);

  ASSERT_TRUE(tty.ShowsWithin("Enter password: ", kLimit)) << tty.shown();
  ASSERT_TRUE(tty.EchoBecomes(false, kLimit));
  tty.Type("s3cret\n");
  ASSERT_TRUE(tty.ReadToEnd(kLimit)) << tty.shown();
  const int status = tty.Wait();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The prompt, the line break the tool writes for the unechoed Enter, then
  // the output; the word itself never shows.
  EXPECT_EQ(tty.shown(), "Enter password: \r\nnull\r\n");
  EXPECT_EQ(tty.Settings().c_lflag, tty.initial().c_lflag);
  EXPECT_EQ(RequestFrame(*server), testing_peer::Frame(RunReplicaPayload("s3cret")));
}

TEST(PasswordPromptTest, TypedAheadLineAnswersThePrompt) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(testing_peer::Behavior::Reply(Reply(5, 1)));
  // The line is in the terminal's input before the tool even starts.
  TerminalRun tty({"cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()},
                  "s3cret\n");
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.ReadToEnd(kLimit)) << tty.shown();
  const int status = tty.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(RequestFrame(*server), testing_peer::Frame(RunReplicaPayload("s3cret")));
}

// Ctrl-Z at the prompt under a shell with job control, then `fg`: the
// terminal gets its echo back while the tool is stopped; on resume echo goes
// off again, the prompt shows again, and the word typed then never shows.
TEST(PasswordPromptTest, StopAndResumeHidesTheWordAgain) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(testing_peer::Behavior::Reply(Reply(5, 1)));
  // The shell resumes the job once the test has typed a line.
  TerminalRun tty({"-c", "set -m; \"$@\"; echo '<stopped>'; read -r _; fg >/dev/null", "sh",
                   PELLUCOR_BIN,
                   "cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()},
                  {}, "/bin/bash");
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.ShowsWithin("Enter password: ", kLimit)) << tty.shown();
  ASSERT_TRUE(tty.EchoBecomes(false, kLimit));
  tty.Type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(tty.ShowsWithin("<stopped>", kLimit)) << tty.shown();
  EXPECT_TRUE(tty.Settings().c_lflag & ECHO) << tty.shown();
  const std::size_t resumed = tty.shown().find("<stopped>");
  tty.Type("\n");  // echoed: the terminal is the shell's now
  ASSERT_TRUE(tty.ShowsWithin("<stopped>\r\n\r\nEnter password: ", kLimit)) << tty.shown();
  ASSERT_TRUE(tty.EchoBecomes(false, kLimit));
  tty.Type("s3cret\n");
  ASSERT_TRUE(tty.ReadToEnd(kLimit)) << tty.shown();
  const int status = tty.Wait();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tty.shown().substr(resumed), "<stopped>\r\n\r\nEnter password: \r\nnull\r\n");
  EXPECT_EQ(tty.shown().find("s3cret"), std::string::npos) << tty.shown();
  EXPECT_EQ(tty.Settings().c_lflag, tty.initial().c_lflag);
  EXPECT_EQ(RequestFrame(*server), testing_peer::Frame(RunReplicaPayload("s3cret")));
}

struct InterruptCase {
  const char* name;
  bool ctrl_c;  // typed Ctrl-C; otherwise the signal is sent with kill
  int signal;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedPromptTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedPromptTest, RestoresEchoDiesBySignalAndSendsNothing) {
  const InterruptCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  TerminalRun tty({"cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()});
  ASSERT_TRUE(tty.started());

  ASSERT_TRUE(tty.ShowsWithin("Enter password: ", kLimit)) << tty.shown();
  ASSERT_TRUE(tty.EchoBecomes(false, kLimit));
  if (c.ctrl_c) {
    tty.Type("sec\x03");
  } else {
    tty.Type("sec");
    ::kill(tty.pid(), c.signal);
  }
  ASSERT_TRUE(tty.ReadToEnd(kLimit)) << tty.shown();
  const int status = tty.Wait();

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  EXPECT_EQ(tty.shown(), "Enter password: ");
  EXPECT_EQ(tty.Settings().c_lflag, tty.initial().c_lflag);
  EXPECT_TRUE(NoConnectionBeforeProbe(*server));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedPromptTest,
                         ::testing::Values(InterruptCase{"CtrlC", true, SIGINT},
                                           InterruptCase{"Terminate", false, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor_e2e
