// The stack traces of the built tool's error entries: every frame named,
// lambdas too, and the same frames without /proc.
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/log/logtest.h"
#include "tests/e2e_support.h"
#include "testing/admin_server.h"

namespace pellucor_e2e {
namespace {

struct Frame {
  std::string function;
  std::string location;  // "file:line"
};

// The frames under the ERROR entry with `message` in `err`; empty when there
// is no such entry.
std::vector<Frame> TraceOf(const std::string& err, const std::string& message) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < err.size();) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    lines.push_back(err.substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].ends_with("\tERROR\tombrix\t" + message) &&
        lines[i].find("\tERROR\tombrix\t" + message + "\t") == std::string::npos) {
      continue;
    }
    for (std::size_t j = i + 1; j + 1 < lines.size(); j += 2) {
      if (platform::log::TimeColumnLength(lines[j]) > 0 || lines[j].starts_with("\t") ||
          !lines[j + 1].starts_with("\t")) {
        break;
      }
      frames.push_back({lines[j], lines[j + 1].substr(1)});
    }
    break;
  }
  return frames;
}

// A lambda's frame: the function that wrote it, then its mark, which names
// the closure type ("{lambda()#1}") where the binary records it (the lambda
// kept out of line) and is "{lambda}" where the compiler inlined it.
::testing::AssertionResult IsLambdaIn(const std::string& name, const std::string& function) {
  if (name.starts_with(function + "::{lambda") && name.ends_with("}")) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << name << " is not a lambda in " << function;
}

TEST(TraceTest, LambdaFramesCarryTheirFunctionsName) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->Script(testing_peer::Behavior::CloseWithoutReply());
  const Outcome run = RunPellucor({"cluster", "status", "--ipcPath", server->path()});
  ASSERT_EQ(run.exit_code, 127) << run.err;

  const std::string kIssue = "ombrix::netclient::Handle::IssueRequest";
  const std::vector<Frame> receive = TraceOf(run.err, "Failed to receive netclient response");
  ASSERT_GE(receive.size(), 3u) << run.err;
  EXPECT_TRUE(IsLambdaIn(receive[0].function, kIssue));
  EXPECT_NE(receive[0].location.find("/ombrix/netclient/netclient.cc:"), std::string::npos)
      << receive[0].location;
  EXPECT_EQ(receive[1].function, kIssue);
  EXPECT_EQ(receive.back().function, "main");

  // The framed-I/O entry below it runs inside the same lambda.
  const std::vector<Frame> header = TraceOf(run.err, "Failed to read message header");
  ASSERT_GE(header.size(), 3u) << run.err;
  EXPECT_EQ(header[0].function, "ombrix::framedio::ReceiveMsg");
  EXPECT_TRUE(IsLambdaIn(header[1].function, kIssue));

  for (const auto* trace : {&receive, &header}) {
    for (const Frame& f : *trace) {
      EXPECT_NE(f.function, "operator()") << run.err;
      EXPECT_NE(f.function, "??") << run.err;
      EXPECT_FALSE(f.location.starts_with("??")) << run.err;
    }
  }
}

// In a mount namespace whose /proc is an empty tmpfs, /proc/self/exe cannot
// be read; the trace must come out the same.
TEST(TraceTest, SameFramesWithoutProc) {
  const std::vector<std::string> args = {"cluster", "health", "c1", "--ipcPath",
                                         "/nonexistent/pellucor.sock"};
  const Outcome with_proc = RunPellucor(args);
  const std::vector<Frame> want = TraceOf(with_proc.err, "Failed to connect to netserver");
  ASSERT_GE(want.size(), 3u) << with_proc.err;

  // Standard error of the run, through a pipe; its exit status appended
  // as the last line.
  std::string command = "unshare -m sh -c 'mount -t tmpfs none /proc || exit 99; "
                        "test -e /proc/self/exe && exit 98; exec \"$0\" \"$@\"' " +
                        std::string(PELLUCOR_BIN);
  for (const std::string& a : args) command += " " + a;
  command += " 2>&1 >/dev/null </dev/null; echo \"exit $?\"";
  std::string err;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) err.append(buf, n);
    pclose(pipe);
  }
  if (!err.ends_with("exit 127\n")) {
    GTEST_SKIP() << "no mount namespace with an empty /proc here (unshare needs root or "
                    "user namespaces): "
                 << err;
  }
  const std::vector<Frame> got = TraceOf(err, "Failed to connect to netserver");
  ASSERT_EQ(got.size(), want.size()) << err;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].function, want[i].function) << i;
    EXPECT_EQ(got[i].location, want[i].location) << i;
  }
}

}  // namespace
}  // namespace pellucor_e2e
