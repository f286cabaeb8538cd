#include "ombrix/gravellin/command/password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/cli/cli.h"
#include "platform/strconv/utf8.h"

namespace ombrix::gravellin::command {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;    // end of input
constexpr char32_t kFailed = 0xFFFFFFFE;  // a read error

// Reads runes from a descriptor one byte at a time (so nothing past the line
// is consumed), with a small push-back for bytes that turned out not to
// belong to an invalid sequence.
class RuneReader {
 public:
  explicit RuneReader(int fd) : fd_(fd) {}

  char32_t Next() {
    int b = Byte();
    if (b < 0) return b == -1 ? kEnd : kFailed;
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
  // A byte, -1 at the end of input, -2 on a read error.
  int Byte() {
    if (pushed_count_ > 0) return pushed_[--pushed_count_];
    if (failed_) return -2;
    for (;;) {
      std::uint8_t b;
      ssize_t n = ::read(fd_, &b, 1);
      if (n == 1) return b;
      if (n == 0) return -1;
      if (errno != EINTR) {
        failed_ = true;
        return -2;
      }
    }
  }

  int fd_;
  std::uint8_t pushed_[3];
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

// The terminal settings to put back if a signal ends the process while echo
// is off. Written before the handlers are installed, read only by them.
termios g_saved_termios;
volatile sig_atomic_t g_termios_fd = -1;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndDie(int sig) {
  if (g_termios_fd >= 0) tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  // The handler was reset to the default on entry (SA_RESETHAND); the signal
  // raised here is delivered when the handler returns and ends the process
  // as it would have without us.
  raise(sig);
}

}  // namespace

std::string readWord(int in) {
  RuneReader reader(in);
  char32_t r = reader.Next();
  while (r != '\n' && r != kEnd && r != kFailed && IsSpace(r)) r = reader.Next();
  if (r == '\n' || r == kEnd || r == kFailed) return std::string();
  std::string word;
  while (r != kEnd && !IsSpace(r)) {
    if (r == kFailed) return std::string();
    platform::strconv::AppendRune(word, r);
    r = reader.Next();
  }
  while (r != '\n' && r != kEnd && r != kFailed) r = reader.Next();
  return word;
}

std::string promptPassword(int in, int err) {
  platform::cli::FdWriter(err).Write("Enter password: ");
  termios saved;
  if (tcgetattr(in, &saved) != 0) return readWord(in);  // not a terminal

  g_saved_termios = saved;
  g_termios_fd = in;
  struct sigaction old_actions[std::size(kRestoringSignals)];
  bool installed[std::size(kRestoringSignals)] = {};
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    struct sigaction old;
    if (sigaction(kRestoringSignals[i], nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;  // an ignored signal stays so
    struct sigaction act = {};
    act.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESETHAND;
    if (sigaction(kRestoringSignals[i], &act, &old_actions[i]) == 0) {
      installed[i] = true;
    }
  }

  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(in, TCSAFLUSH, &quiet);
  std::string word = readWord(in);
  tcsetattr(in, TCSANOW, &saved);

  g_termios_fd = -1;
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    if (installed[i]) sigaction(kRestoringSignals[i], &old_actions[i], nullptr);
  }
  platform::cli::FdWriter(err).Write("\n");
  return word;
}

}  // namespace ombrix::gravellin::command
