// Helpers for the end-to-end tests: running the built pellucor binary as a
// process, building the wire bytes the tests expect or script, and matching
// log output whose socket-layer wording is not ours to fix.
#ifndef TESTS_E2E_SUPPORT_H_
#define TESTS_E2E_SUPPORT_H_

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fdio/fdio.h"
#include "testing/admin_server.h"

namespace pellucor_e2e {

using namespace std::chrono_literals;

using platform::fdio::UniqueFd;

// A pipe whose two ends close on exec, so a spawned run holds only the
// end it is given.
bool Pipe(UniqueFd* read_end, UniqueFd* write_end);

// Everything `fd` gives until its end (or a read error).
std::string ReadToEnd(int fd);

// What one run of the binary left behind.
struct Outcome {
  std::string out;       // standard output
  std::string err;       // standard error
  int exit_code = -1;    // when the process exited
  int term_signal = 0;   // when a signal ended it
  bool timed_out = false;  // killed because it outlived the limit
};

// Runs pellucor with `args` (the words after the program name), feeding
// `stdin_text` on a pipe that is closed afterwards, and collects both output
// streams. A run that outlives `limit` is killed and reported as timed out,
// so a hang fails the test instead of blocking it. `argv0`, when given, is
// the name the process is started under; `binary`, when given, the file run
// in place of the built one (a copy that a test changed).
Outcome RunPellucor(const std::vector<std::string>& args,
                    std::string_view stdin_text = {},
                    std::chrono::milliseconds limit = 20s,
                    std::string_view argv0 = {}, std::string_view binary = {});

// The descriptors a spawned run starts with as its standard input, output
// and error; kClosed leaves that one closed.
constexpr int kClosed = -1;
struct StdFds {
  int in = kClosed;
  int out = kClosed;
  int err = kClosed;
};

// Starts pellucor with `args` and `fds` (each descriptor is duplicated onto
// its place; the caller keeps its own), every signal at its default and
// none blocked, as from a shell. Returns the child's pid, or -1 after
// failing the test.
pid_t SpawnPellucor(const std::vector<std::string>& args, StdFds fds,
                    std::string_view argv0 = {}, std::string_view binary = {});

// How a process ended.
struct Exit {
  int exit_code = -1;     // when the process exited
  int term_signal = 0;    // when a signal ended it
  bool timed_out = false;  // killed because it outlived the limit
};

// Waits for `pid` to end, killing it when it outlives `limit`.
Exit WaitForExit(pid_t pid, std::chrono::milliseconds limit = 20s);

// A server on a fresh temporary socket; fails the test when it cannot start.
std::unique_ptr<testing_peer::AdminServer> StartServer();

// Makes one request of our own on the server's socket and checks that it is
// the first connection the server has seen, i.e. that the run before it made
// no connection at all. Deterministic: a connection the tool had made would
// be queued ahead of the probe.
::testing::AssertionResult NoConnectionBeforeProbe(
    testing_peer::AdminServer& server);

// The frame the server received on connection `index`; empty when it did
// not come within a few seconds.
std::string RequestFrame(testing_peer::AdminServer& server,
                         std::size_t index = 0);

// Wire building blocks, written apart from the tool's codec.
std::string Varint(int number, std::uint64_t value);
std::string Bytes(int number, std::string_view value);
// A request payload: type, op_id and, when `sub_field` is not 0, that
// sub-message field holding `sub`.
std::string Request(int type, std::string_view op_id, int sub_field = 0,
                    std::string_view sub = {});
// A reply payload: type, status {code, error_msg when given}, then `records`
// (already encoded result fields) as they stand.
std::string Reply(int type, std::int64_t code, std::string_view records = {});
std::string FailedReply(int type, std::int64_t code, std::string_view msg);
// The payload of `cluster runReplica c1 h:1 u1` sent with `password`.
std::string RunReplicaPayload(const std::string& password);
// Bytes from hexadecimal text; blanks between digits are allowed.
std::string Hex(std::string_view hex);

// `text` as a JSON string, the way the log writes ASCII text.
std::string JsonQuote(std::string_view text);

// Matches `actual` against `pattern`, in which "{any}" stands for any run of
// characters within one line and everything else is literal.
::testing::AssertionResult MatchesPattern(std::string_view pattern,
                                          std::string_view actual);

// Splits standard error of a failed action into its log part (masked with
// MaskLog) and checks that the last line is `error_line`; the log part is
// returned through `log`.
::testing::AssertionResult EndsWithErrorLine(const std::string& err,
                                             const std::string& error_line,
                                             std::string* log);

// Replaces every "{path}" in `text` with `path`.
std::string WithPath(std::string text, std::string_view path);
// The same for each word.
std::vector<std::string> WithPath(std::vector<std::string> words, std::string_view path);

// One log line as MaskLog leaves it: "TIME", the level, "ombrix", the
// message and, when given, the fields object.
std::string LogLine(std::string_view level, std::string_view message,
                    std::string_view fields = {});

}  // namespace pellucor_e2e

#endif  // TESTS_E2E_SUPPORT_H_
