// Runs started with the standard streams that shells, cron, job control and
// event-loop parents hand down: full, closed, non-blocking, or with their
// reader gone. Output that cannot be written fails the run, a gone reader of
// standard error ends nothing, a closed standard descriptor is never taken
// by the admin socket, and non-blocking descriptors are waited for.
#include <fcntl.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_support.h"
#include "testing/admin_server.h"
#include "testing/peer_wire.h"

namespace pellucor_e2e {
namespace {

using testing_peer::Behavior;

int OpenOrFail(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

// --- Standard output that cannot take the output ---------------------------

struct LostOutputCase {
  const char* name;
  std::vector<std::string> args;  // "{path}": the server's socket
  bool closed;                    // standard output closed; else /dev/full
  std::string err;                // all of standard error
  int exit_code;
};

void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }

class LostOutputTest : public ::testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutputTest, FailsTheRunInsteadOfReportingSuccess) {
  const LostOutputCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  const std::vector<std::string> args = WithPath(c.args, server->path());
  UniqueFd in(OpenOrFail("/dev/null", O_RDONLY));
  UniqueFd full(OpenOrFail("/dev/full", O_WRONLY));
  UniqueFd err_r, err_w;
  ASSERT_TRUE(Pipe(&err_r, &err_w));

  const pid_t pid = SpawnPellucor(args, {in.get(), c.closed ? kClosed : full.get(), err_w.get()});
  ASSERT_GT(pid, 0);
  err_w.Reset();
  const Exit exit = WaitForExit(pid);
  EXPECT_EQ(exit.exit_code, c.exit_code);
  EXPECT_EQ(ReadToEnd(err_r.get()), c.err);
}

const std::string kNoSpace = "Error: write /dev/stdout: no space left on device\n";
const std::string kClosedOut = "Error: write /dev/stdout: bad file descriptor\n";

INSTANTIATE_TEST_SUITE_P(
    Output, LostOutputTest,
    ::testing::Values(
        // The user is made on the server, but its password reaches nobody.
        LostOutputCase{"RecordToFullDevice",
                       {"cluster", "createUser", "c1", "u1", "--ipcPath", "{path}"},
                       false, kNoSpace, 1},
        LostOutputCase{"RecordToClosedOutput",
                       {"cluster", "createUser", "c1", "u1", "--ipcPath", "{path}"},
                       true, kClosedOut, 1},
        LostOutputCase{"HelpToFullDevice", {"--help"}, false, kNoSpace, 1},
        LostOutputCase{"HelpToClosedOutput", {"cluster", "help", "status"}, true,
                       kClosedOut, 1},
        // Nothing to write, so nothing lost.
        LostOutputCase{"NoOutputWithClosedOutput",
                       {"cluster", "deleteUser", "c1", "u1", "--ipcPath", "{path}"},
                       true, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LostOutputTest, GoneReaderEndsTheRunBySigpipe) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  UniqueFd out_r, out_w;
  ASSERT_TRUE(Pipe(&out_r, &out_w));
  out_r.Reset();  // the reader has gone before the first byte
  const pid_t pid = SpawnPellucor({"cluster", "status", "--ipcPath", server->path()},
                                  {kClosed, out_w.get(), kClosed});
  ASSERT_GT(pid, 0);
  out_w.Reset();
  EXPECT_EQ(WaitForExit(pid).term_signal, SIGPIPE);
}

// --- Standard error that cannot be written ----------------------------------

struct BrokenErrCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int exit_code;
};

void PrintTo(const BrokenErrCase& c, std::ostream* os) { *os << c.name; }

class BrokenStderrTest : public ::testing::TestWithParam<BrokenErrCase> {};

TEST_P(BrokenStderrTest, KeepsTheMappedExitCode) {
  const BrokenErrCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(Behavior::Reply(Reply(5, 1)));
  const std::vector<std::string> args = WithPath(c.args, server->path());
  UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
  ASSERT_TRUE(Pipe(&in_r, &in_w) && Pipe(&out_r, &out_w) && Pipe(&err_r, &err_w));
  ASSERT_EQ(::write(in_w.get(), c.input.data(), c.input.size()),
            static_cast<ssize_t>(c.input.size()));
  in_w.Reset();
  err_r.Reset();  // every write to standard error meets a gone reader

  const pid_t pid = SpawnPellucor(args, {in_r.get(), out_w.get(), err_w.get()});
  ASSERT_GT(pid, 0);
  out_w.Reset();
  err_w.Reset();
  const Exit exit = WaitForExit(pid);
  EXPECT_EQ(exit.term_signal, 0);
  EXPECT_EQ(exit.exit_code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Stderr, BrokenStderrTest,
    ::testing::Values(
        // Error entries with stack traces, then the "Error:" line.
        BrokenErrCase{"Unreachable", {"cluster", "health", "c1", "--ipcPath", "/nonexistent"},
                      "", 127},
        // The parser's error and usage, then the entry point's log entry.
        BrokenErrCase{"ParserError", {"cluster", "health"}, "", 1},
        // The prompt and the line feed after the hidden word.
        BrokenErrCase{"Prompt", {"cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", "{path}"},
                      "pw\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A closed standard error and the admin socket ---------------------------

struct ClosedErrCase {
  const char* name;
  Behavior behavior;
};

void PrintTo(const ClosedErrCase& c, std::ostream* os) { *os << c.name; }

class ClosedStderrTest : public ::testing::TestWithParam<ClosedErrCase> {};

// Log entries made while the connection is open must not reach the socket:
// the server receives exactly one frame, and a server that has hung up
// cannot end the tool by SIGPIPE.
TEST_P(ClosedStderrTest, SocketNeverTakesDescriptorTwo) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(GetParam().behavior);
  UniqueFd in(OpenOrFail("/dev/null", O_RDONLY));
  UniqueFd out_r, out_w;
  ASSERT_TRUE(Pipe(&out_r, &out_w));
  const pid_t pid =
      SpawnPellucor({"cluster", "status", "--ipcPath", server->path()},
                    {in.get(), out_w.get(), kClosed});
  ASSERT_GT(pid, 0);
  out_w.Reset();
  const Exit exit = WaitForExit(pid);
  EXPECT_EQ(exit.term_signal, 0);
  EXPECT_EQ(exit.exit_code, 127);
  EXPECT_EQ(ReadToEnd(out_r.get()), "");
  const auto record = server->WaitForConnection(0, 5s);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->request, testing_peer::Frame(Request(1, "")));
  EXPECT_EQ(record->after_request, "");
}

INSTANTIATE_TEST_SUITE_P(
    Stderr, ClosedStderrTest,
    ::testing::Values(
        // An oversize header is logged while the connection stays open.
        ClosedErrCase{"OversizeWhileOpen", Behavior::Oversize().Ending(Behavior::End::kDrain)},
        ClosedErrCase{"ServerHungUp", Behavior::CloseWithoutReply()}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Non-blocking descriptors ------------------------------------------------

// A status record far larger than a pipe holds.
std::string LargeStatusReply() {
  std::string members = Varint(1, 1);
  for (int i = 0; i < 5000; ++i) {
    members += Bytes(2, "host-" + std::to_string(10000 + i) + ".cluster.test:2379");
  }
  return Reply(1, 1,
               Bytes(3, Bytes(1, "leader") + Bytes(2, "c1") + Varint(3, 0) + Bytes(4, "") +
                            Varint(5, 1) + Bytes(6, members)));
}

TEST(NonBlockingTest, StdoutPipeGetsEveryByte) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const Behavior reply = Behavior::Reply(LargeStatusReply());
  server->Script(reply);
  server->Script(reply);
  const std::vector<std::string> args = {"cluster", "status", "--ipcPath", server->path()};
  const Outcome blocking = RunPellucor(args);
  ASSERT_EQ(blocking.exit_code, 0) << blocking.err;
  ASSERT_GT(blocking.out.size(), 200000u);

  UniqueFd out_r, out_w;
  ASSERT_TRUE(Pipe(&out_r, &out_w));
  ASSERT_EQ(::fcntl(out_w.get(), F_SETFL, O_NONBLOCK), 0);
  const pid_t pid = SpawnPellucor(args, {kClosed, out_w.get(), kClosed});
  ASSERT_GT(pid, 0);
  out_w.Reset();
  // A slow reader: the tool meets a full pipe long before it is done.
  std::this_thread::sleep_for(300ms);
  const std::string out = ReadToEnd(out_r.get());
  EXPECT_EQ(WaitForExit(pid).exit_code, 0);
  EXPECT_EQ(out.size(), blocking.out.size());
  EXPECT_TRUE(out == blocking.out);
}

// --- The password from a pipe ------------------------------------------------

struct PipedPasswordCase {
  const char* name;
  bool nonblocking;  // the pipe's read end is non-blocking
  std::chrono::milliseconds delay;  // before the input is written
  std::string input;
  bool keep_open;  // the writer never closes the pipe
  std::string password;
};

void PrintTo(const PipedPasswordCase& c, std::ostream* os) { *os << c.name; }

class PipedPasswordTest : public ::testing::TestWithParam<PipedPasswordCase> {};

TEST_P(PipedPasswordTest, ReadsTheWordAndNoMore) {
  const PipedPasswordCase& c = GetParam();
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(Behavior::Reply(Reply(5, 1)));
  UniqueFd in_r, in_w, out_r, out_w;
  ASSERT_TRUE(Pipe(&in_r, &in_w) && Pipe(&out_r, &out_w));
  if (c.nonblocking) {
    ASSERT_EQ(::fcntl(in_r.get(), F_SETFL, O_NONBLOCK), 0);
  }
  const pid_t pid = SpawnPellucor(
      {"cluster", "runReplica", "c1", "h:1", "u1", "--ipcPath", server->path()},
      {in_r.get(), out_w.get(), kClosed});
  ASSERT_GT(pid, 0);
  in_r.Reset();
  out_w.Reset();
  std::this_thread::sleep_for(c.delay);
  // The pipe holds all of it: no write waits for the tool.
  ASSERT_EQ(::write(in_w.get(), c.input.data(), c.input.size()),
            static_cast<ssize_t>(c.input.size()));
  if (!c.keep_open) in_w.Reset();

  const Exit exit = WaitForExit(pid, 10s);
  EXPECT_FALSE(exit.timed_out);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(ReadToEnd(out_r.get()), "null\n");
  EXPECT_EQ(RequestFrame(*server), testing_peer::Frame(RunReplicaPayload(c.password)));
}

INSTANTIATE_TEST_SUITE_P(
    Stdin, PipedPasswordTest,
    ::testing::Values(
        // EAGAIN on an empty non-blocking pipe is not the end of the input.
        PipedPasswordCase{"NonBlockingEmptyAtFirst", true, 500ms, "pw\n", false, "pw"},
        // What follows the word on its line is not waited for.
        PipedPasswordCase{"LineNeverEnds", false, 0ms, "pw more", true, "pw"},
        PipedPasswordCase{"EndlessLine", false, 0ms, "pw " + std::string(60000, '\0'), true,
                          "pw"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor_e2e
