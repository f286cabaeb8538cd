// pellucor-test-server: a stand-in admin server for trying the tool by hand
// and for end-to-end runs.
//
//   pellucor-test-server [--once] [--reply-hex HEX | --script FILE] PATH
//
// Listens on the Unix socket PATH (which must not exist) and answers each
// request with the canned reply for its type, or with the payload HEX in a
// frame (--reply-hex), or plays the behaviors of FILE for successive
// connections and canned replies after them (--script; the format is in
// behavior_script.h). Writes "listening on PATH" to standard error once the
// socket accepts connections, so a caller can wait for that line; nothing
// goes to standard output. Serves until SIGTERM or SIGINT (or, with --once,
// until one connection is done), then removes the socket file and exits 0.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/admin_server.h"
#include "testing/behavior_script.h"
#include "testing/peer_wire.h"

namespace {

constexpr char kUsage[] =
    "usage: pellucor-test-server [--once] [--reply-hex HEX | --script FILE] "
    "PATH\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "pellucor-test-server: %s\n%s", problem, kUsage);
  return 2;
}

bool ReadFile(const std::string& name, std::string* text) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text->append(buffer, n);
  }
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  using testing_peer::AdminServer;
  using testing_peer::Behavior;

  bool once = false;
  std::optional<Behavior> default_behavior;
  std::vector<Behavior> script;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--once") {
      once = true;
    } else if (arg == "--reply-hex" || arg == "--script") {
      if (i + 1 >= argc) return Usage("missing value after option");
      if (default_behavior || !script.empty()) {
        return Usage("--reply-hex and --script go alone");
      }
      const std::string value = argv[++i];
      if (arg == "--reply-hex") {
        const std::optional<std::string> payload =
            testing_peer::DecodeHex(value);
        if (!payload) return Usage("--reply-hex wants hexadecimal bytes");
        default_behavior = Behavior::Reply(*payload);
      } else {
        std::string text;
        if (!ReadFile(value, &text)) {
          std::fprintf(stderr, "pellucor-test-server: cannot read %s: %s\n",
                       value.c_str(), std::strerror(errno));
          return 1;
        }
        auto parsed = testing_peer::ParseScript(text);
        if (!parsed) {
          std::fprintf(stderr, "pellucor-test-server: %s: %s\n", value.c_str(),
                       parsed.error().Text().c_str());
          return 1;
        }
        script = std::move(*parsed);
      }
    } else if (arg.starts_with("-") && arg != "-") {
      return Usage("unknown option");
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage("one socket path only");
    }
  }
  if (path.empty()) return Usage("missing socket path");

  // Block the stop signals before any thread starts, so every thread
  // inherits the mask and sigwait below is the one place they arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  AdminServer::Options options;
  options.socket_path = path;
  if (once) options.max_connections = 1;
  auto started = AdminServer::Start(options);
  if (!started) {
    std::fprintf(stderr, "pellucor-test-server: %s\n",
                 started.error().Text().c_str());
    return 1;
  }
  AdminServer& server = **started;
  if (default_behavior) server.SetDefault(*default_behavior);
  for (Behavior& behavior : script) server.Script(std::move(behavior));
  std::fprintf(stderr, "listening on %s\n", server.path().c_str());

  std::thread once_waiter;
  if (once) {
    // Turns the end of the one connection into a stop signal, so main has
    // a single place to wait.
    once_waiter = std::thread([&server] {
      if (server.WaitForConnection(0, std::chrono::hours(24 * 365))) {
        kill(getpid(), SIGTERM);
      }
    });
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  if (once_waiter.joinable()) once_waiter.join();
  return 0;
}
