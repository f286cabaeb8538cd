/*
 * Helpers for end-to-end tests of the tool: spawning it with chosen standard descriptors, feeding
 * its stdin and collecting stdout and stderr under a deadline, reaping it with a timeout, probing
 * a test AdminServer, and building payloads, hex and expected log text. RunPellucor ties them
 * together: Pipe makes three pipes, SpawnPellucor starts the child with them as descriptors 0 to
 * 2, a poll loop moves data until both output pipes close or the limit passes, and WaitForExit
 * collects the status. Failures are recorded through gtest and a default result is returned.
 */
#include "tests/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <thread>

#include "testing/peer_wire.h"
#include "testing/stderr_capture.h"

// The current environment, handed to the child unchanged by posix_spawn.
extern char** environ;

namespace pellucor_e2e {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// When pipes or spawning fail, returns a default Outcome after recording the failure.
Outcome RunPellucor(const std::vector<std::string>& args,
                    std::string_view stdin_text,
                    std::chrono::milliseconds limit,
                    std::string_view argv0, std::string_view binary) {
  Outcome outcome;
  UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!Pipe(&in_r, &in_w) || !Pipe(&out_r, &out_w) || !Pipe(&err_r, &err_w)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return outcome;
  }

  const pid_t pid =
      SpawnPellucor(args, {in_r.get(), out_w.get(), err_w.get()}, argv0, binary);
  if (pid < 0) return outcome;
  // The parent closes its copies of the child's ends; otherwise the output pipes would never reach
  // end of file and the loop would run until the limit.
  in_r.Reset();
  out_w.Reset();
  err_w.Reset();
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  // The write end is nonblocking so a full pipe cannot stall the loop, and with SIGPIPE ignored, a
  // child that closed stdin makes write fail instead of killing the test. With no input, closing
  // the end at once gives the child end of file.
  if (stdin_text.empty()) in_w.Reset();

  const auto until = Clock::now() + limit;
  std::size_t written = 0;
  bool out_open = true, err_open = true;
  // The poll set is rebuilt on each pass because closed streams drop out; out_i, err_i and in_i
  // hold each descriptor's slot, or -1.
  while (out_open || err_open) {
    pollfd fds[3];
    nfds_t n = 0;
    const int out_i = out_open ? static_cast<int>(n) : -1;
    if (out_open) fds[n++] = {out_r.get(), POLLIN, 0};
    const int err_i = err_open ? static_cast<int>(n) : -1;
    if (err_open) fds[n++] = {err_r.get(), POLLIN, 0};
    const int in_i = in_w.get() >= 0 ? static_cast<int>(n) : -1;
    if (in_w.get() >= 0) fds[n++] = {in_w.get(), POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // At the deadline the child is killed and the loop left; WaitForExit below then reaps it and
    // reports the signal.
    if (left <= 0ms) {
      outcome.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      ::kill(pid, SIGKILL);
      break;
    }
    // POLLHUP and POLLERR also lead to a read, so end of file (0) or an error closes the stream;
    // one read of up to 64 KiB happens per wakeup.
    auto drain = [](const pollfd& p, std::string* sink, bool* open) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
      char buf[65536];
      const ssize_t got = ::read(p.fd, buf, sizeof buf);
      if (got > 0) {
        sink->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        *open = false;
      }
    };
    if (out_i >= 0) drain(fds[out_i], &outcome.out, &out_open);
    if (err_i >= 0) drain(fds[err_i], &outcome.err, &err_open);
    // Any revents, including an error after the child closed its stdin, leads to a write attempt
    // whose failure then closes the write end.
    if (in_i >= 0 && fds[in_i].revents) {
      const ssize_t put = ::write(in_w.get(), stdin_text.data() + written,
                                  stdin_text.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A child that stopped reading is its own business.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) ||
          written == stdin_text.size()) {
        in_w.Reset();
      }
    }
  }

  const Exit exit = WaitForExit(pid);
  outcome.exit_code = exit.exit_code;
  outcome.term_signal = exit.term_signal;
  return outcome;
}

bool Pipe(UniqueFd* read_end, UniqueFd* write_end) {
  int fds[2];
  // O_CLOEXEC keeps these ends out of the child except where dup2 installs them as descriptors 0
  // to 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return true;
}

// Retries on EINTR; end of file or any other error returns what was read so far.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// A type 5 request whose field 6 holds fixed values and the given password as its field 5.
std::string RunReplicaPayload(const std::string& password) {
  return Request(5, "", 6,
                 Bytes(1, "c1") + Bytes(2, "h:1") + Bytes(3, "") + Bytes(4, "u1") +
                     Bytes(5, password));
}

pid_t SpawnPellucor(const std::vector<std::string>& args, StdFds fds,
                    std::string_view argv0, std::string_view binary) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int wanted[3] = {fds.in, fds.out, fds.err};
  // Each one moves out of the way first, so no dup2 below can overwrite a
  // descriptor that a later one still needs.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    // Copies land at 10 or above, clear of 0 to 2. Without this, wanted {1, 0, 2} would have the
    // first dup2 overwrite descriptor 0 before the second reads it.
    moved[i] = wanted[i] == kClosed ? kClosed : ::fcntl(wanted[i], F_DUPFD_CLOEXEC, 10);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] == kClosed) {
      posix_spawn_file_actions_addclose(&actions, i);
    } else {
      posix_spawn_file_actions_adddup2(&actions, moved[i], i);
    }
  }
  // The test process ignores SIGPIPE (it writes to the child's stdin); the
  // tool must start with every signal at its default, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // An empty binary means PELLUCOR_BIN; an empty argv0 means the path itself is used as argv[0].
  const std::string path = binary.empty() ? PELLUCOR_BIN : std::string(binary);
  std::vector<std::string> words = {argv0.empty() ? path : std::string(argv0)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, which must stay alive until posix_spawn returns.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The moved copies are the parent's to close, whether or not spawning succeeded.
  for (int fd : moved) {
    if (fd != kClosed) ::close(fd);
  }
  if (spawned != 0) {
    // posix_spawn returns its error number rather than setting errno.
    ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
    return -1;
  }
  return pid;
}

// Polls waitpid every 2 ms. At the limit it sends SIGKILL and then waits blocking, so the child is
// reaped; if waitpid fails, the Exit fields keep their defaults.
Exit WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  Exit exit;
  const auto until = Clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return exit;
    }
    if (Clock::now() >= until) {
      exit.timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(2ms);  // a poll of the child, not a settle
  }
  // At most one of exit_code and term_signal is set, depending on how the child ended.
  if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.term_signal = WTERMSIG(status);
  return exit;
}

// Returns nullptr after recording a failure when the server cannot start.
std::unique_ptr<testing_peer::AdminServer> StartServer() {
  auto server = testing_peer::AdminServer::Start();
  if (!server) {
    ADD_FAILURE() << "test server: " << server.error().Text();
    return nullptr;
  }
  return std::move(*server);
}

::testing::AssertionResult NoConnectionBeforeProbe(
    testing_peer::AdminServer& server) {
  // Sends one framed probe and checks that connection 0 recorded by the server carries it, which
  // shows that no earlier connection reached the server. MSG_NOSIGNAL keeps a closed peer from
  // raising SIGPIPE.
  const std::string probe = "probe";
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // At most sizeof sun_path - 1 bytes are copied, and the zeroed addr keeps the terminating zero.
  std::strncpy(addr.sun_path, server.path().c_str(), sizeof addr.sun_path - 1);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return ::testing::AssertionFailure() << "probe connect: " << std::strerror(errno);
  }
  const std::string frame = testing_peer::Frame(probe);
  if (::send(sock.get(), frame.data(), frame.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(frame.size())) {
    return ::testing::AssertionFailure() << "probe send: " << std::strerror(errno);
  }
  const auto first = server.WaitForConnection(0, 5s);
  if (!first) return ::testing::AssertionFailure() << "no connection recorded";
  if (first->payload() != probe) {
    return ::testing::AssertionFailure()
           << "a connection came before the probe, carrying "
           << ::testing::PrintToString(first->request);
  }
  return ::testing::AssertionSuccess();
}

// Returns an empty string when no connection with that index is recorded within 5 s.
std::string RequestFrame(testing_peer::AdminServer& server, std::size_t index) {
  const auto record = server.WaitForConnection(index, 5s);
  return record ? record->request : std::string();
}

std::string Varint(int number, std::uint64_t value) {
  return testing_peer::VarintField(number, value);
}

std::string Bytes(int number, std::string_view value) {
  return testing_peer::BytesField(number, value);
}

// Type as field 1, op_id as field 2 (written even when empty), then the sub-record as bytes in
// sub_field unless sub_field is 0.
std::string Request(int type, std::string_view op_id, int sub_field,
                    std::string_view sub) {
  std::string payload = Varint(1, static_cast<std::uint64_t>(type)) + Bytes(2, op_id);
  if (sub_field != 0) payload += Bytes(sub_field, sub);
  return payload;
}

// A negative code converts modulo 2^64 and is written as a ten-byte varint.
std::string Reply(int type, std::int64_t code, std::string_view records) {
  return Varint(1, static_cast<std::uint64_t>(type)) +
         Bytes(2, Varint(1, static_cast<std::uint64_t>(code))) + std::string(records);
}

// Unlike Reply, the message goes inside the status record, and no result records follow.
std::string FailedReply(int type, std::int64_t code, std::string_view msg) {
  return Varint(1, static_cast<std::uint64_t>(type)) +
         Bytes(2, Varint(1, static_cast<std::uint64_t>(code)) + Bytes(2, msg));
}

// Spaces are dropped before decoding, so "08 01" gives two bytes; bad hex records a failure and
// yields an empty string.
std::string Hex(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  const std::optional<std::string> bytes = testing_peer::DecodeHex(digits);
  EXPECT_TRUE(bytes.has_value()) << "bad hex in test: " << hex;
  return bytes.value_or(std::string());
}

// Escapes only the quote, backslash, newline and tab characters; other control characters pass
// through unchanged.
std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

::testing::AssertionResult MatchesPattern(std::string_view pattern,
                                          std::string_view actual) {
  // {any} stands for any run of characters within one line; everything else is escaped and matched
  // literally, and the whole text must match. For example, "a.{any}" becomes the regex a\.[^\n]*.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  constexpr std::string_view kAny = "{any}";
  std::string re;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hole = pattern.find(kAny, pos);
    // When hole is npos, hole - pos is huge, so substr takes the rest of the pattern.
    const std::string literal(pattern.substr(pos, hole - pos));
    // $& is the matched character, so each special character gets a backslash put before it.
    re += std::regex_replace(literal, special, R"(\$&)");
    if (hole == std::string_view::npos) break;
    re += "[^\n]*";
    pos = hole + kAny.size();
  }
  if (std::regex_match(actual.begin(), actual.end(), std::regex(re))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "\n  expected (pattern): " << ::testing::PrintToString(std::string(pattern))
         << "\n  actual:             " << ::testing::PrintToString(std::string(actual));
}

// A failed action's standard error ends with its "Error:" line; the log
// entries before it are masked and handed back for comparison.
::testing::AssertionResult EndsWithErrorLine(const std::string& err,
                                             const std::string& error_line,
                                             std::string* log) {
  // The error line must end the text exactly, with its own trailing newline if it has one; *log is
  // written only when the check passes.
  if (err.size() < error_line.size() ||
      err.compare(err.size() - error_line.size(), error_line.size(), error_line) != 0) {
    return ::testing::AssertionFailure()
           << "standard error does not end with "
           << ::testing::PrintToString(error_line) << "; it is "
           << ::testing::PrintToString(err);
  }
  *log = testing_peer::MaskLog(err.substr(0, err.size() - error_line.size()));
  return ::testing::AssertionSuccess();
}

std::string WithPath(std::string text, std::string_view path) {
  constexpr std::string_view kHole = "{path}";
  // The search restarts from the beginning after each replacement, so every {path} is replaced.
  for (std::size_t pos; (pos = text.find(kHole)) != std::string::npos;) {
    text.replace(pos, kHole.size(), path);
  }
  return text;
}

std::vector<std::string> WithPath(std::vector<std::string> words, std::string_view path) {
  for (std::string& w : words) w = WithPath(std::move(w), path);
  return words;
}

// One expected line in MaskLog's form: TIME, the level, ombrix and the message, plus the fields
// after a tab when given.
std::string LogLine(std::string_view level, std::string_view message,
                    std::string_view fields) {
  std::string line = "TIME\t" + std::string(level) + "\tombrix\t" + std::string(message);
  if (!fields.empty()) line += "\t" + std::string(fields);
  return line + "\n";
}

}  // namespace pellucor_e2e
