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
// turned out not to belong to an invalid sequence. After a failure every
// further rune is kFailed.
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
    if (failed_) return kReadFailed;
    const int b = bytes_.Next();
    failed_ = b == kReadFailed;
    return b;
  }

  ByteSource& bytes_;
  std::uint8_t pushed_[3] = {};
  int pushed_count_ = 0;
  bool failed_ = false;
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

std::string ReadWordFrom(ByteSource& bytes, AfterWord after) {
  RuneReader reader(bytes);
  char32_t r = reader.Next();
  while (r != '\n' && r != kEnd && r != kFailed && IsSpace(r)) r = reader.Next();
  if (r == '\n' || r == kEnd || r == kFailed) return std::string();
  std::string word;
  while (r != kEnd && !IsSpace(r)) {
    if (r == kFailed) return std::string();
    platform::strconv::AppendRune(word, r);
    r = reader.Next();
  }
  if (after == AfterWord::kDropRestOfLine) {
    while (r != '\n' && r != kEnd && r != kFailed) r = reader.Next();
  }
  return word;
}

// --- The prompt's signals ----------------------------------------------------

// Signals that would end or stop the process while echo is off.
constexpr int kPromptSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                  SIGTSTP, SIGTTIN, SIGTTOU};

// The prompt signal that arrived, 0 for none. Only the handler sets it.
volatile sig_atomic_t g_caught = 0;

extern "C" void CatchPromptSignal(int sig) { g_caught = sig; }

// While alive, catches the prompt signals (those not ignored: an ignored
// signal stays ignored) and keeps them blocked, except while the prompt
// waits for input, reads it or changes the terminal: so a signal is seen at
// whatever moment it comes, and a blocked wait never sleeps through one.
// The handler only notes the signal; the prompt acts on it.
class PromptSignals {
 public:
  PromptSignals() {
    sigemptyset(&caught_);
    for (int sig : kPromptSignals) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        sigaddset(&caught_, sig);
      }
    }
    sigprocmask(SIG_BLOCK, &caught_, &saved_mask_);
    sigprocmask(SIG_BLOCK, nullptr, &blocked_mask_);
    open_mask_ = saved_mask_;
    for (int sig : kPromptSignals) {
      if (sigismember(&caught_, sig)) sigdelset(&open_mask_, sig);
    }
    g_caught = 0;
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      if (!sigismember(&caught_, kPromptSignals[i])) continue;
      struct sigaction act = {};
      act.sa_handler = CatchPromptSignal;
      act.sa_mask = caught_;
      act.sa_flags = 0;  // no SA_RESTART: a blocked read or tcsetattr returns
      sigaction(kPromptSignals[i], &act, &old_actions_[i]);
    }
  }

  ~PromptSignals() {
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      if (sigismember(&caught_, kPromptSignals[i])) {
        sigaction(kPromptSignals[i], &old_actions_[i], nullptr);
      }
    }
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

  PromptSignals(const PromptSignals&) = delete;
  PromptSignals& operator=(const PromptSignals&) = delete;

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

  // Waits until `fd` has input or a prompt signal arrives, atomically, so a
  // signal that comes just before the wait still ends it.
  bool WaitForInput(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return ppoll(&p, 1, nullptr, &open_mask_) > 0;
  }

  // Lets `sig` take the course it would have taken without us: ending the
  // process (this then does not return) or stopping it (this returns once
  // the process is continued, with `sig` caught again).
  void Deliver(int sig) {
    std::size_t i = 0;
    while (kPromptSignals[i] != sig) ++i;
    struct sigaction ours;
    sigaction(sig, &old_actions_[i], &ours);
    raise(sig);  // pending while blocked
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);  // delivered here
    sigprocmask(SIG_BLOCK, &one, nullptr);
    sigaction(sig, &ours, nullptr);
  }

 private:
  sigset_t caught_;
  sigset_t saved_mask_;    // the mask before the prompt
  sigset_t blocked_mask_;  // with the prompt signals blocked
  sigset_t open_mask_;     // with them let through
  struct sigaction old_actions_[std::size(kPromptSignals)] = {};
};

// Bytes of a terminal, read one at a time while watching for the prompt
// signals: once one has arrived, every read fails.
class TerminalBytes : public ByteSource {
 public:
  TerminalBytes(int fd, PromptSignals& signals) : fd_(fd), signals_(signals) {}

  int Next() override {
    for (;;) {
      if (g_caught != 0) return kReadFailed;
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
    // Echo goes off before the prompt shows, so nothing typed after it is
    // echoed. TCSANOW, not TCSAFLUSH: a line typed ahead answers the prompt.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    const bool quieted = signals.LetThrough(
        [&] { return tcsetattr(in, TCSANOW, &quiet) == 0; });
    std::string word;
    if (g_caught == 0) {
      (void)err.Write(kPrompt);
      TerminalBytes bytes(in, signals);
      word = ReadWordFrom(bytes, AfterWord::kDropRestOfLine);
    }
    // Restored with the signals held back, so the restore itself is never
    // cut short.
    if (quieted) tcsetattr(in, TCSANOW, &saved);

    const int sig = g_caught;
    if (sig == 0) {
      (void)err.Write("\n");
      return word;
    }
    g_caught = 0;
    signals.Deliver(sig);
    // Continued after a stop. The shell may have changed the settings
    // while we were stopped: those are the ones to restore next time.
    tcgetattr(in, &saved);
  }
}

}  // namespace ombrix::gravellin::command
