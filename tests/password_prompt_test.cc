// The password prompt on a real terminal: pellucor runs on the slave side
// of a pseudo-terminal and the test types on the master side.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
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
// `typed_ahead` is typed before the program starts; `adjust`, when given,
// changes the terminal's settings before that. The program starts with every
// signal at its default action and without core dumps (some signals here
// would leave one).
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args,
                       std::string_view typed_ahead = {},
                       const std::string& program = PELLUCOR_BIN,
                       const std::function<void(termios&)>& adjust = {}) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    if (adjust) {
      termios t = {};
      ::tcgetattr(slave, &t);
      adjust(t);
      ::tcsetattr(slave, TCSANOW, &t);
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
      struct sigaction dfl = {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
      const rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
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

  // Sends `sig` to the terminal's foreground process group, as the
  // terminal itself does for Ctrl-C or Ctrl-Z.
  void SignalForeground(int sig) {
    const pid_t group = ::tcgetpgrp(master_);
    ASSERT_GT(group, 0) << std::strerror(errno);
    ASSERT_EQ(::killpg(group, sig), 0) << std::strerror(errno);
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

// Whether the terminal's settings are those it had before the run.
::testing::AssertionResult SettingsAsBefore(const TerminalRun& tty) {
  const termios now = tty.Settings();
  const termios& was = tty.initial();
  if (now.c_iflag != was.c_iflag || now.c_oflag != was.c_oflag ||
      now.c_cflag != was.c_cflag || now.c_lflag != was.c_lflag ||
      std::memcmp(now.c_cc, was.c_cc, sizeof now.c_cc) != 0) {
    return ::testing::AssertionFailure()
           << std::hex << "iflag " << now.c_iflag << " (was " << was.c_iflag << "), lflag "
           << now.c_lflag << " (was " << was.c_lflag << "), oflag " << now.c_oflag
           << " (was " << was.c_oflag << "), cflag " << now.c_cflag << " (was "
           << was.c_cflag << ")";
  }
  return ::testing::AssertionSuccess();
}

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

// A signal at the prompt in the foreground, typed as a key or sent by
// another process: the terminal gets its settings back, the process ends by
// that signal, and nothing goes to the server.
struct InterruptCase {
  const char* name;
  const char* key;  // the key that sends it; nullptr: sent with kill
  int signal;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedPromptTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedPromptTest, RestoresTheTerminalDiesBySignalAndSendsNothing) {
  const InterruptCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  TerminalRun tty({"cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()});
  ASSERT_TRUE(tty.started());

  ASSERT_TRUE(tty.ShowsWithin("Enter password: ", kLimit)) << tty.shown();
  ASSERT_TRUE(tty.EchoBecomes(false, kLimit));
  tty.Type("sec");
  if (c.key != nullptr) {
    tty.Type(c.key);
  } else {
    ASSERT_EQ(::kill(tty.pid(), c.signal), 0);
  }
  ASSERT_TRUE(tty.ReadToEnd(kLimit)) << tty.shown();
  const int status = tty.Wait();

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  EXPECT_EQ(tty.shown(), "Enter password: ");
  EXPECT_TRUE(SettingsAsBefore(tty));
  EXPECT_TRUE(NoConnectionBeforeProbe(*server));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedPromptTest,
    ::testing::Values(InterruptCase{"CtrlC", "\x03", SIGINT},
                      InterruptCase{"CtrlBackslash", "\x1c", SIGQUIT},
                      InterruptCase{"Terminate", nullptr, SIGTERM},
                      InterruptCase{"Hangup", nullptr, SIGHUP},
                      InterruptCase{"Alarm", nullptr, SIGALRM},
                      InterruptCase{"User1", nullptr, SIGUSR1},
                      InterruptCase{"User2", nullptr, SIGUSR2},
                      InterruptCase{"CpuLimit", nullptr, SIGXCPU},
                      InterruptCase{"FileSizeLimit", nullptr, SIGXFSZ},
                      InterruptCase{"VirtualAlarm", nullptr, SIGVTALRM},
                      InterruptCase{"Profiling", nullptr, SIGPROF},
                      InterruptCase{"Poll", nullptr, SIGPOLL},
                      InterruptCase{"Power", nullptr, SIGPWR},
                      InterruptCase{"FirstRealTime", nullptr, SIGRTMIN},
                      InterruptCase{"LastRealTime", nullptr, SIGRTMAX}),
    [](const auto& info) { return std::string(info.param.name); });

// A prompt that is stopped and then sent a signal that ends it, together
// with SIGCONT (as timeout(1), a shell's kill of a stopped job and
// supervisors do): the run ends by that signal, from the background, with
// the terminal's settings as they were and nothing sent. Under timeout the
// tool runs in a background process group from the start, so it stops as
// soon as it would touch the terminal.
struct StoppedCase {
  const char* name;
  // Run by bash on the terminal with pellucor's command line as "$@"; it
  // ends by printing "<status N>". bash's kill sends SIGTERM or SIGHUP and
  // SIGCONT to a stopped job but keeps it marked stopped until it hears
  // otherwise, and its wait returns at once for a job marked stopped: the
  // further kill -s CONT marks the job running, so wait waits for its end.
  const char* script;
  enum { kNoStop, kCtrlZ, kSigStop } stop;  // how the test stops the prompt
  int status;                              // the N the script prints
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class StoppedPromptTest : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedPromptTest, EndingSignalEndsItWithTheTerminalAsItWas) {
  const StoppedCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  TerminalRun tty({"-c", c.script, "sh", PELLUCOR_BIN,
                   "cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()},
                  {}, "/bin/bash");
  ASSERT_TRUE(tty.started());
  if (c.stop != StoppedCase::kNoStop) {
    ASSERT_TRUE(tty.ShowsWithin("Enter password: ", kLimit)) << tty.shown();
    ASSERT_TRUE(tty.EchoBecomes(false, kLimit));
    tty.Type("sec");
    if (c.stop == StoppedCase::kCtrlZ) {
      tty.Type("\x1a");
    } else {
      // SIGSTOP cannot be caught: the tool stops with echo still off, and
      // must put it back from the background once the shell has the
      // terminal.
      tty.SignalForeground(SIGSTOP);
    }
  }
  const std::string status = "<status " + std::to_string(c.status) + ">";
  ASSERT_TRUE(tty.ShowsWithin(status, kLimit)) << tty.shown();
  ASSERT_TRUE(tty.ReadToEnd(kLimit)) << tty.shown();
  const int shell = tty.Wait();

  EXPECT_TRUE(WIFEXITED(shell) && WEXITSTATUS(shell) == 0) << shell;
  if (c.stop != StoppedCase::kNoStop) {
    EXPECT_EQ(tty.shown().find("sec"), std::string::npos) << tty.shown();
  }
  EXPECT_TRUE(SettingsAsBefore(tty));
  EXPECT_TRUE(NoConnectionBeforeProbe(*server));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedPromptTest,
    ::testing::Values(
        StoppedCase{"Timeout", R"(timeout 2 "$@"; echo "<status $?>")",
                    StoppedCase::kNoStop, 124},
        StoppedCase{"TimeoutHangup",
                    R"(timeout --preserve-status -s HUP 1 "$@"; echo "<status $?>")",
                    StoppedCase::kNoStop, 128 + SIGHUP},
        StoppedCase{"TimeoutInterrupt",
                    R"(timeout --preserve-status -s INT 1 "$@"; echo "<status $?>")",
                    StoppedCase::kNoStop, 128 + SIGINT},
        StoppedCase{"TimeoutQuit",
                    R"(timeout --preserve-status -s QUIT 1 "$@"; echo "<status $?>")",
                    StoppedCase::kNoStop, 128 + SIGQUIT},
        StoppedCase{"CtrlZThenKill",
                    R"(set -m; "$@"; kill %1; kill -s CONT %1; wait %1; echo "<status $?>")",
                    StoppedCase::kCtrlZ, 128 + SIGTERM},
        StoppedCase{"CtrlZThenKillHangup",
                    R"(set -m; "$@"; kill -s HUP %1; kill -s CONT %1; wait %1; echo "<status $?>")",
                    StoppedCase::kCtrlZ, 128 + SIGHUP},
        StoppedCase{"SigStopThenKill",
                    R"(set -m; "$@"; kill %1; kill -s CONT %1; wait %1; echo "<status $?>")",
                    StoppedCase::kSigStop, 128 + SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// What is typed at the prompt, on a terminal with the given settings: the
// word goes out, the terminal shows nothing of it, not even the line feed
// after it, and gets its settings back.
struct TypedCase {
  const char* name;
  tcflag_t lflag_on, lflag_off, iflag_off;  // changes to the usual settings
  std::string typed;
  std::string password;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedAtPromptTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedAtPromptTest, SendsTheWordAndShowsNothingOfIt) {
  const TypedCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(testing_peer::Behavior::Reply(Reply(5, 1)));
  TerminalRun tty({"cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()},
                  {}, PELLUCOR_BIN, [&c](termios& t) {
                    t.c_lflag = (t.c_lflag | c.lflag_on) & ~c.lflag_off;
                    t.c_iflag &= ~c.iflag_off;
                  });
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.ShowsWithin("Enter password: ", kLimit)) << tty.shown();
  ASSERT_TRUE(tty.EchoBecomes(false, kLimit));
  if (c.lflag_on & ECHONL) {
    EXPECT_EQ(tty.Settings().c_lflag & ECHONL, 0u);  // goes off with ECHO
  }
  tty.Type(c.typed);
  ASSERT_TRUE(tty.ReadToEnd(kLimit)) << tty.shown();
  const int status = tty.Wait();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tty.shown(), "Enter password: \r\nnull\r\n");
  EXPECT_TRUE(SettingsAsBefore(tty));
  EXPECT_EQ(RequestFrame(*server), testing_peer::Frame(RunReplicaPayload(c.password)));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TypedAtPromptTest,
    ::testing::Values(
        // Out of canonical mode and without icrnl, Enter sends a bare CR.
        TypedCase{"CarriageReturnOutOfCanonicalMode", 0, ICANON, ICRNL, "pw\r", "pw"},
        TypedCase{"CarriageReturnAfterTwoWords", 0, ICANON, ICRNL, " pw rest\r", "pw"},
        TypedCase{"CarriageReturnAlone", 0, ICANON, ICRNL, "\r", ""},
        // Ctrl-D hands over the unfinished line, a second one is the end of
        // input: it ends the word although a sequence is left unfinished.
        TypedCase{"EndOfInputInsideASequence", 0, 0, 0, "ab\xe2\x04\x04",
                  "ab\xef\xbf\xbd"},
        TypedCase{"EchoNewlineSet", ECHONL, 0, 0, "s3cret\n", "s3cret"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor_e2e
