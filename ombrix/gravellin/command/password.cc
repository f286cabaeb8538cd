#include "ombrix/gravellin/command/password.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/strconv/utf8.h"

namespace ombrix::gravellin::command {
namespace {

// What a byte source gives besides bytes.
constexpr int kEndOfInput = -1;
constexpr int kReadFailed = -2;  // also: a prompt signal arrived

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte, kEndOfInput or kReadFailed.
  virtual int Next() = 0;
};

// Bytes of a descriptor that is not a terminal, one read at a time.
class FdBytes : public ByteSource {
 public:
  explicit FdBytes(int fd) : fd_(fd) {}
  int Next() override {
    std::uint8_t b;
    auto n = platform::fdio::Read(fd_, &b, 1);
    if (!n) return kReadFailed;
    return *n == 1 ? b : kEndOfInput;
  }

 private:
  int fd_;
};

constexpr char32_t kEnd = 0xFFFFFFFF;     // end of input
constexpr char32_t kFailed = 0xFFFFFFFE;  // a read error

// Decodes runes from a byte source, with a small push-back for bytes that
// turned out not to belong to an invalid sequence. The end of the input and
// a read failure are remembered: every rune after them is kEnd or kFailed,
// also when the end came in the middle of a sequence (a terminal reports
// each end of input once, and the user's one Ctrl-D must end the word).
class RuneReader {
 public:
  explicit RuneReader(ByteSource& bytes) : bytes_(bytes) {}

  char32_t Next() {
    int b = Byte();
    if (b < 0) return b == kEndOfInput ? kEnd : kFailed;
    // Read as many bytes as the lead byte announces, stopping early at a
    // byte that cannot continue the sequence; what the decoder does not
    // take is read again.
    std::uint8_t buf[4] = {static_cast<std::uint8_t>(b)};
    const int want = b < 0xC2 || b > 0xF4 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    int have = 1;
    while (have < want) {
      int c = Byte();
      if (c < 0) break;
      buf[have++] = static_cast<std::uint8_t>(c);
      if ((c & 0xC0) != 0x80) break;
    }
    const platform::strconv::Rune r = platform::strconv::DecodeRune(
        std::string_view(reinterpret_cast<const char*>(buf), have));
    for (int j = have - 1; j >= r.width; --j) pushed_[pushed_count_++] = buf[j];
    return r.value;
  }

 private:
  int Byte() {
    if (pushed_count_ > 0) return pushed_[--pushed_count_];
    if (stopped_ != 0) return stopped_;
    const int b = bytes_.Next();
    if (b < 0) stopped_ = b;
    return b;
  }

  ByteSource& bytes_;
  std::uint8_t pushed_[3] = {};
  int pushed_count_ = 0;
  int stopped_ = 0;  // kEndOfInput or kReadFailed once seen
};

bool IsSpace(char32_t r) {
  if (r >= 0x09 && r <= 0x0D) return true;
  switch (r) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// What ends a line besides the line feed.
enum class LineEnd {
  kLineFeed,
  // A carriage return too: a terminal out of canonical mode and without
  // icrnl passes the Enter key on as CR.
  kAlsoCarriageReturn,
};

std::string ReadWordFrom(ByteSource& bytes, AfterWord after,
                         LineEnd line_end = LineEnd::kLineFeed) {
  RuneReader reader(bytes);
  const auto ends_line = [line_end](char32_t r) {
    return r == '\n' || (r == '\r' && line_end == LineEnd::kAlsoCarriageReturn);
  };
  char32_t r = reader.Next();
  while (!ends_line(r) && r != kEnd && r != kFailed && IsSpace(r)) r = reader.Next();
  if (ends_line(r) || r == kEnd || r == kFailed) return std::string();
  std::string word;
  while (r != kEnd && !IsSpace(r)) {
    if (r == kFailed) return std::string();
    platform::strconv::AppendRune(word, r);
    r = reader.Next();
  }
  if (after == AfterWord::kDropRestOfLine) {
    while (!ends_line(r) && r != kEnd && r != kFailed) r = reader.Next();
  }
  return word;
}

// --- The prompt's signals ----------------------------------------------------

bool IsStopSignal(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// The signals caught at the prompt: those that stop the process, and those
// whose default action ends it that come from outside (a user, a parent or
// supervisor, a timer, a resource limit). The ones that report a fault of
// the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) keep their handlers: they arise inside our own code, where the
// prompt signals are blocked and the kernel ends the process regardless, and
// catching them would only stand in the way of the report of what went wrong.
sigset_t PromptSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL,
#ifdef SIGPWR
                  SIGPWR,
#endif
#ifdef SIGSTKFLT
                  SIGSTKFLT,
#endif
                  SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&set, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// One slot per signal, set by the handler when that signal arrives, so that
// a stop which follows a termination cannot hide it. `g_any_caught` is set
// with every slot.
volatile sig_atomic_t g_caught[NSIG] = {};
volatile sig_atomic_t g_any_caught = 0;

extern "C" void CatchPromptSignal(int sig) {
  if (sig > 0 && sig < NSIG) g_caught[sig] = 1;
  g_any_caught = 1;
}

// While alive, catches the prompt signals (those not ignored: an ignored
// signal stays ignored) and keeps them blocked, except while the prompt
// waits for input, reads it or switches echo off: so a signal is seen at
// whatever moment it comes, and a blocked wait never sleeps through one.
// The handler only notes the signal; the prompt acts on it.
class PromptSignals {
 public:
  PromptSignals() {
    const sigset_t wanted = PromptSignalSet();
    sigemptyset(&caught_);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old;
      if (sigismember(&wanted, sig) == 1 && sigaction(sig, nullptr, &old) == 0 &&
          old.sa_handler != SIG_IGN) {
        sigaddset(&caught_, sig);
      }
    }
    sigprocmask(SIG_BLOCK, &caught_, &saved_mask_);
    sigprocmask(SIG_BLOCK, nullptr, &blocked_mask_);
    open_mask_ = saved_mask_;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&caught_, sig) == 1) sigdelset(&open_mask_, sig);
    }
    Clear([](int) { return true; });
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&caught_, sig) != 1) continue;
      struct sigaction act = {};
      act.sa_handler = CatchPromptSignal;
      act.sa_mask = caught_;
      act.sa_flags = 0;  // no SA_RESTART: a blocked read or tcsetattr returns
      sigaction(sig, &act, &old_actions_[sig]);
    }
  }

  ~PromptSignals() {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&caught_, sig) == 1) sigaction(sig, &old_actions_[sig], nullptr);
    }
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

  PromptSignals(const PromptSignals&) = delete;
  PromptSignals& operator=(const PromptSignals&) = delete;

  // Whether any prompt signal has arrived and not been acted on.
  static bool AnyCaught() { return g_any_caught != 0; }

  // Runs `call` with the prompt signals let through; errno is kept.
  template <class F>
  auto LetThrough(F call) {
    sigprocmask(SIG_SETMASK, &open_mask_, nullptr);
    auto result = call();
    const int saved_errno = errno;
    sigprocmask(SIG_SETMASK, &blocked_mask_, nullptr);
    errno = saved_errno;
    return result;
  }

  // Lets the signals that came while they were blocked reach the handler.
  void TakePending() {
    LetThrough([] { return 0; });
  }

  // Waits until `fd` has input or a prompt signal arrives, atomically, so a
  // signal that comes just before the wait still ends it.
  bool WaitForInput(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return ppoll(&p, 1, nullptr, &open_mask_) > 0;
  }

  // Acts on the signals that have arrived: a signal that ends the process
  // wins over a stop, so a parent's SIGTERM followed by SIGCONT (timeout(1),
  // a shell's kill of a stopped job, a supervisor) ends the run even when
  // touching the terminal from the background stopped us again since. The
  // signal then takes the course it would have taken without us: the
  // process ends (and this does not return) or stops (and this returns once
  // the process is continued). Returns too when a handler that was in place
  // before the prompt took the signal.
  void Act() {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (g_caught[sig] != 0 && !IsStopSignal(sig)) {
        Clear([sig](int s) { return s == sig; });
        Deliver(sig);
        return;
      }
    }
    for (int sig = 1; sig < NSIG; ++sig) {
      if (g_caught[sig] != 0) {
        // One stop serves every stop that has come.
        Clear(IsStopSignal);
        Deliver(sig);
        return;
      }
    }
  }

 private:
  template <class Pred>
  static void Clear(Pred which) {
    bool any = false;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (which(sig)) g_caught[sig] = 0;
      any = any || g_caught[sig] != 0;
    }
    g_any_caught = any ? 1 : 0;
  }

  // Raises `sig` under the action it had before the prompt and lets it
  // through alone; every other prompt signal stays blocked meanwhile, so one
  // that comes while we are stopped waits to be seen once we continue.
  void Deliver(int sig) {
    struct sigaction ours;
    sigaction(sig, &old_actions_[sig], &ours);
    raise(sig);  // pending while blocked
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);  // delivered here
    sigprocmask(SIG_BLOCK, &one, nullptr);
    sigaction(sig, &ours, nullptr);
  }

  sigset_t caught_;
  sigset_t saved_mask_;    // the mask before the prompt
  sigset_t blocked_mask_;  // with the prompt signals blocked
  sigset_t open_mask_;     // with them let through
  struct sigaction old_actions_[NSIG] = {};
};

// Puts the terminal's settings back, also from the background: a
// background process that changes its terminal's settings gets SIGTTOU,
// which would stop the restore itself (and us, with echo still off) unless
// it is blocked, as it is here.
void RestoreTerminal(int fd, const termios& saved) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  while (tcsetattr(fd, TCSANOW, &saved) != 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Bytes of a terminal, read one at a time while watching for the prompt
// signals: once one has arrived, every read fails.
class TerminalBytes : public ByteSource {
 public:
  TerminalBytes(int fd, PromptSignals& signals) : fd_(fd), signals_(signals) {}

  int Next() override {
    for (;;) {
      if (PromptSignals::AnyCaught()) return kReadFailed;
      if (!signals_.WaitForInput(fd_) && errno == EINTR) continue;
      // Readable, hung up, or not pollable: the read tells. A background
      // process reading its terminal gets SIGTTIN here, caught like the rest.
      std::uint8_t b;
      const ssize_t n = signals_.LetThrough([&] { return ::read(fd_, &b, 1); });
      if (n == 1) return b;
      if (n == 0) return kEndOfInput;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return kReadFailed;
      }
    }
  }

 private:
  int fd_;
  PromptSignals& signals_;
};

constexpr std::string_view kPrompt = "Enter password: ";

}  // namespace

std::string ReadWord(int in, AfterWord after) {
  FdBytes bytes(in);
  return ReadWordFrom(bytes, after);
}

std::string PromptPassword(int in, platform::fdio::Writer& err) {
  termios saved;
  if (tcgetattr(in, &saved) != 0) {  // not a terminal: read as it comes
    (void)err.Write(kPrompt);
    return ReadWord(in, AfterWord::kStop);
  }

  PromptSignals signals;
  for (;;) {
    // A signal that came while we were stopped is acted on before the
    // terminal is touched again.
    signals.TakePending();
    if (!PromptSignals::AnyCaught()) {
      // Echo goes off before the prompt shows, so nothing typed after it is
      // echoed; ECHONL with it, or the unechoed Enter would still show.
      // TCSANOW, not TCSAFLUSH: a line typed ahead answers the prompt. From
      // the background this raises SIGTTOU, caught like the other stops.
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      const bool quieted = signals.LetThrough(
          [&] { return tcsetattr(in, TCSANOW, &quiet) == 0; });
      std::string word;
      if (!PromptSignals::AnyCaught()) {
        (void)err.Write(kPrompt);
        // In canonical mode the terminal hands over whole lines, ending at a
        // line feed, and a CR inside one is a character of it; out of it,
        // bytes come as typed.
        TerminalBytes bytes(in, signals);
        word = ReadWordFrom(bytes, AfterWord::kDropRestOfLine,
                            (saved.c_lflag & ICANON) != 0
                                ? LineEnd::kLineFeed
                                : LineEnd::kAlsoCarriageReturn);
      }
      // Restored with the signals held back, so the restore itself is never
      // cut short.
      if (quieted) RestoreTerminal(in, saved);
      if (!PromptSignals::AnyCaught()) {
        (void)err.Write("\n");
        return word;
      }
      signals.TakePending();
    }
    // A signal that ends the process does so here; after a stop, or a
    // signal that a handler from before the prompt took, we go round again.
    signals.Act();
    // The shell may have changed the settings while we were stopped: those
    // are the ones to restore next time.
    tcgetattr(in, &saved);
  }
}

}  // namespace ombrix::gravellin::command
