// The stack traces of the built tool's error entries: every frame named,
// lambdas too, and the same frames without /proc, without the table of its
// frames the build put into it or with that table damaged; and what a trace
// shows when the binary's debug information is stripped, kept in a file of
// its own, compressed or damaged.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/debuginfo/byte_reader.h"
#include "platform/debuginfo/debuginfotest.h"
#include "platform/debuginfo/elf_file.h"
#include "platform/debuginfo/frame_table.h"
#include "platform/debuginfo/symbolizer.h"
#include "platform/log/stacktrace.h"
#include "platform/log/logtest.h"
#include "tests/e2e_support.h"
#include "testing/admin_server.h"

namespace pellucor_e2e {
namespace {

struct Frame {
  std::string function;
  std::string location;  // "file:line"

  bool operator==(const Frame&) const = default;
};

void PrintTo(const Frame& f, std::ostream* os) { *os << f.function << " at " << f.location; }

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
// the closure type ("{lambda()#1}" from GCC, "$_0" from clang) where the
// binary records it and is "{lambda}" where it does not.
::testing::AssertionResult IsLambdaIn(const std::string& name, const std::string& function) {
  const std::string mark = name.substr(std::min(name.size(), function.size() + 2));
  if (name.starts_with(function + "::") &&
      ((mark.starts_with("{lambda") && mark.ends_with("}")) ||
       (mark.size() > 2 && mark.starts_with("$_") &&
        mark.find_first_not_of("0123456789", 2) == std::string::npos))) {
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
  EXPECT_EQ(TraceOf(err, "Failed to connect to netserver"), want) << err;
}

// --- Binaries whose debug information is not where or what it was.

// The run every test below makes: no server, so one error entry (the
// connection's) with a trace through the whole command.
const std::vector<std::string> kNoServer = {"cluster", "health", "c1", "--ipcPath",
                                            "/nonexistent/pellucor.sock"};
constexpr char kConnectFailed[] = "Failed to connect to netserver";

// Output of `command` run by the shell, with its exit status appended as a
// last line "exit N".
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1; echo \"exit $?\"").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// A fresh folder for changed copies of the tool, removed with everything in
// it at the end of the test.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/pellucor_trace.XXXXXX";
    if (mkdtemp(name) != nullptr) dir_ = name;
  }
  ~Scratch() {
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
  }
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Whether `tool` (from binutils or llvm) is there to make or read a test's
// binary; a test without it is skipped, but fails where CI asks for every
// tool (PELLUCOR_REQUIRE_ORACLE=1).
::testing::AssertionResult Have(const char* tool) {
  if (tool[0] != 0 && access(tool, X_OK) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "tool not found: '" << tool << "'";
}
bool RequireTools() {
  const char* v = std::getenv("PELLUCOR_REQUIRE_ORACLE");
  return v != nullptr && std::string(v) == "1";
}
#define NEED_TOOL(tool)                                   \
  do {                                                    \
    if (const auto have = Have(tool); !have) {            \
      if (RequireTools()) FAIL() << have.message();       \
      GTEST_SKIP() << have.message();                     \
    }                                                     \
  } while (0)

// A frame nothing could name shows where its code is, for resolving later:
// the image's path, "+0x" and the address in it.
bool IsAddressIn(const std::string& function, const std::string& image) {
  const std::string prefix = image + "+0x";
  return function.starts_with(prefix) && function.size() > prefix.size() &&
         function.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// Without its symbol table and debug information, no frame of the tool
// has a name; each shows its address in the binary, which the original
// binary's debug information names.
TEST(TraceTest, StrippedBinaryShowsWhereEachFrameIs) {
  NEED_TOOL(STRIP_TOOL);
  NEED_TOOL(SYMBOLIZER_TOOL);
  Scratch scratch;
  const std::string copy = scratch.Path("pellucor");
  ASSERT_EQ(Shell(std::string(STRIP_TOOL) + " -o '" + copy + "' '" + PELLUCOR_BIN + "'"),
            "exit 0\n");
  const Outcome run = RunPellucor(kNoServer, {}, 20s, {}, copy);
  ASSERT_EQ(run.exit_code, 127) << run.err;
  const std::vector<Frame> frames = TraceOf(run.err, kConnectFailed);
  std::string addresses;
  int own = 0;
  for (const Frame& f : frames) {
    // Frames of the C library, in a build that links it dynamically, show
    // its file in place of the tool's.
    const std::size_t plus = f.function.rfind("+0x");
    ASSERT_NE(plus, std::string::npos) << f.function;
    EXPECT_TRUE(IsAddressIn(f.function, f.function.substr(0, plus))) << f.function;
    EXPECT_EQ(f.location, "??:0");
    if (IsAddressIn(f.function, copy)) {
      addresses += " " + f.function.substr(copy.size() + 1);
      ++own;
    }
  }
  ASSERT_GE(own, 5) << run.err;
  // The original binary names them: the frame that logged, then on up to
  // main (the C library's start-up below it has no names in either).
  const std::string named = Shell(std::string(SYMBOLIZER_TOOL) + " --obj='" + PELLUCOR_BIN +
                                  "' --no-inlines --functions=linkage" + addresses);
  EXPECT_NE(named.find("IssueRequest"), std::string::npos) << named;
  EXPECT_NE(named.find("\nmain\n"), std::string::npos) << named;
}

// The trace with the debug information moved to a file of its own, found
// by the link the stripped binary keeps to it.
TEST(TraceTest, SeparateDebugFileGivesTheSameTrace) {
  NEED_TOOL(OBJCOPY_TOOL);
  const Outcome original = RunPellucor(kNoServer);
  const std::vector<Frame> want = TraceOf(original.err, kConnectFailed);
  ASSERT_GE(want.size(), 5u) << original.err;

  Scratch scratch;
  const std::string copy = scratch.Path("pellucor");
  const std::string debug = scratch.Path("pellucor.debug");
  const std::string objcopy = OBJCOPY_TOOL;
  ASSERT_EQ(Shell(objcopy + " --only-keep-debug '" + PELLUCOR_BIN + "' '" + debug + "'"),
            "exit 0\n");
  ASSERT_EQ(Shell(objcopy + " --strip-all --add-gnu-debuglink='" + debug + "' '" +
                  PELLUCOR_BIN + "' '" + copy + "'"),
            "exit 0\n");
  const Outcome run = RunPellucor(kNoServer, {}, 20s, {}, copy);
  ASSERT_EQ(run.exit_code, 127) << run.err;
  EXPECT_EQ(TraceOf(run.err, kConnectFailed), want) << run.err;
}

// Compressed debug information is not read: the frames carry the names the
// symbol table gives, one per return address, without places.
TEST(TraceTest, CompressedDebugInformationGivesNamesOnly) {
  NEED_TOOL(OBJCOPY_TOOL);
  Scratch scratch;
  const std::string copy = scratch.Path("pellucor");
  ASSERT_EQ(Shell(std::string(OBJCOPY_TOOL) + " --compress-debug-sections '" + PELLUCOR_BIN +
                  "' '" + copy + "'"),
            "exit 0\n");
  const Outcome run = RunPellucor(kNoServer, {}, 20s, {}, copy);
  ASSERT_EQ(run.exit_code, 127) << run.err;
  const std::vector<Frame> frames = TraceOf(run.err, kConnectFailed);
  ASSERT_GE(frames.size(), 5u) << run.err;
  EXPECT_EQ(frames.front().function, "ombrix::netclient::Handle::IssueRequest") << run.err;
  EXPECT_EQ(frames.back().function, "main") << run.err;
  for (const Frame& f : frames) {
    EXPECT_FALSE(IsAddressIn(f.function, copy)) << f.function;
    EXPECT_EQ(f.location, "??:0") << f.function;
  }
}

// A copy of the tool without the table of its frames the build put into
// it, so its traces come from the debug information itself.
::testing::AssertionResult CopyWithoutTable(const std::string& copy) {
  const std::string out = Shell(std::string(OBJCOPY_TOOL) + " --remove-section=" +
                                platform::debuginfo::kFrameTableSection + " '" + PELLUCOR_BIN +
                                "' '" + copy + "'");
  if (out == "exit 0\n") return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// The failing runs a trace is printed for: no server, a failing status, a
// server that hangs up without a reply.
struct FailingRun {
  std::vector<std::string> args;
  std::string message;  // of the entry whose trace is compared
};
std::vector<FailingRun> FailingRuns(const std::string& socket) {
  return {{kNoServer, kConnectFailed},
          {{"cluster", "bootstrap", "c1", "--ipcPath", socket}, "Request failed"},
          {{"cluster", "status", "--ipcPath", socket}, "Failed to receive netclient response"}};
}

// The table the build made gives every failing run the trace the debug
// information gives; a damaged table gives it too, from the debug
// information, where the table cannot tell.
TEST(TraceTest, TableGivesTheTraceTheDebugInformationGives) {
  NEED_TOOL(OBJCOPY_TOOL);
  const std::unique_ptr<platform::debuginfo::ElfFile> elf =
      platform::debuginfo::ElfFile::Open(PELLUCOR_BIN);
  ASSERT_NE(elf, nullptr);
  const platform::debuginfo::FileRange table =
      elf->Section(platform::debuginfo::kFrameTableSection);
  ASSERT_GT(table.size, 64u) << "the build put no table into the tool";

  Scratch scratch;
  const std::string reader_only = scratch.Path("without_table");
  ASSERT_TRUE(CopyWithoutTable(reader_only));
  // Blocks the table cannot read (zeros) and a table it cannot open (no
  // magic number).
  const std::string zeroed = scratch.Path("zeroed_blocks");
  const std::string unopened = scratch.Path("bad_magic");
  for (const std::string& copy : {zeroed, unopened}) {
    ASSERT_EQ(Shell("cp '" + std::string(PELLUCOR_BIN) + "' '" + copy + "'"), "exit 0\n");
    const int fd = ::open(copy.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string zeros = copy == zeroed ? std::string(table.size - 64, '\0')
                                             : std::string(8, 'x');
    const std::uint64_t at = copy == zeroed ? 64 : 0;  // past the header and the first index entries
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(table.offset + at)),
              static_cast<ssize_t>(zeros.size()));
    ::close(fd);
  }

  auto server = StartServer();
  ASSERT_TRUE(server);
  for (const FailingRun& failing : FailingRuns(server->path())) {
    SCOPED_TRACE(failing.message);
    std::vector<std::vector<Frame>> traces;
    for (const std::string& binary : {std::string(PELLUCOR_BIN), reader_only, zeroed, unopened}) {
      if (failing.message == "Request failed") {
        // Already bootstrapped: type 2, status {code 6, error_msg}.
        server->Script(testing_peer::Behavior::Reply(
            std::string("\x08\x02\x12\x18\x08\x06\x12\x14" "already bootstrapped", 28)));
      } else if (failing.message != kConnectFailed) {
        server->Script(testing_peer::Behavior::CloseWithoutReply());
      }
      const Outcome run = RunPellucor(failing.args, {}, 20s, {}, binary);
      ASSERT_FALSE(run.timed_out) << binary;
      traces.push_back(TraceOf(run.err, failing.message));
      ASSERT_GE(traces.back().size(), 3u) << binary << "\n" << run.err;
    }
    for (std::size_t t = 1; t < traces.size(); ++t) EXPECT_EQ(traces[t], traces[0]) << t;
  }
}

// With its debug information zeroed, the tool's traces are whole all the
// same: the table names them. Without the table too, they lose their
// places, which shows the zeroing takes.
TEST(TraceTest, TableAloneNamesEveryFrame) {
  NEED_TOOL(OBJCOPY_TOOL);
  const Outcome original = RunPellucor(kNoServer);
  const std::vector<Frame> want = TraceOf(original.err, kConnectFailed);
  ASSERT_GE(want.size(), 5u) << original.err;

  Scratch scratch;
  const std::string with_table = scratch.Path("with_table");
  const std::string without = scratch.Path("without_table");
  ASSERT_EQ(Shell("cp '" + std::string(PELLUCOR_BIN) + "' '" + with_table + "'"), "exit 0\n");
  ASSERT_TRUE(CopyWithoutTable(without));
  for (const std::string& copy : {with_table, without}) {
    const std::unique_ptr<platform::debuginfo::ElfFile> elf =
        platform::debuginfo::ElfFile::Open(copy.c_str());
    ASSERT_NE(elf, nullptr);
    const int fd = ::open(copy.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const char* name : {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str",
                             ".debug_line_str", ".debug_rnglists", ".debug_ranges",
                             ".debug_aranges", ".debug_addr", ".debug_str_offsets"}) {
      const platform::debuginfo::FileRange section = elf->Section(name);
      const std::string zeros(section.size, '\0');
      ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(section.offset)),
                static_cast<ssize_t>(zeros.size()));
    }
    ::close(fd);
  }

  const Outcome named = RunPellucor(kNoServer, {}, 20s, {}, with_table);
  EXPECT_EQ(TraceOf(named.err, kConnectFailed), want) << named.err;
  const Outcome placeless = RunPellucor(kNoServer, {}, 20s, {}, without);
  const std::vector<Frame> bare = TraceOf(placeless.err, kConnectFailed);
  ASSERT_FALSE(bare.empty()) << placeless.err;
  for (const Frame& f : bare) EXPECT_EQ(f.location, "??:0") << f.function;
}

// The table the build put into the tool answers as the debug information
// does, named as traces print them, where an answer may change and in the
// middle of the stretches between: every stretch of the first few thousand,
// then a spread of the rest, so that the test stays quick in the
// sanitizers' builds.
TEST(TraceTest, TableInTheToolAnswersAsTheDebugInformationDoes) {
  const std::unique_ptr<platform::debuginfo::Symbolizer> reader =
      platform::debuginfo::Symbolizer::Open(PELLUCOR_BIN);
  ASSERT_NE(reader, nullptr);
  reader->OpenTable();
  ASSERT_NE(reader->table(), nullptr) << "the build put no table into the tool";
  std::vector<std::uint64_t> bounds = reader->CodeBounds();
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  ASSERT_GT(bounds.size(), 5000u);
  std::vector<std::uint64_t> addrs;
  constexpr std::size_t kEvery = 3000;
  const std::size_t stride = (bounds.size() - kEvery) / kEvery + 1;
  for (std::size_t i = 0; i + 1 < bounds.size(); i += i < kEvery ? 1 : stride) {
    addrs.push_back(bounds[i]);
    addrs.push_back(bounds[i] + (bounds[i + 1] - bounds[i]) / 2);
  }
  const platform::debuginfo::TableDifferences d = platform::debuginfo::CompareTable(
      addrs, reader->table()->FramesAt(addrs),
      platform::debuginfo::FinishedFrames(*reader, addrs, platform::log::NameFrames));
  EXPECT_EQ(d.untold, 0u);
  EXPECT_EQ(d.wrong, 0u) << "of " << addrs.size() << "; the first ones:" << d.report;
}

// Every line program of the binary made to start with an extended opcode
// whose length wraps past the end of the section: the run still ends at once
// with its exit code, the frames named from the function entries. (The
// copy has no table of its frames, which would spare it reading them.)
TEST(TraceTest, DamagedLineProgramsEndTheRunAtOnce) {
  NEED_TOOL(OBJCOPY_TOOL);
  Scratch scratch;
  const std::string copy = scratch.Path("pellucor");
  ASSERT_TRUE(CopyWithoutTable(copy));
  using platform::debuginfo::ByteReader;
  const std::unique_ptr<platform::debuginfo::ElfFile> elf =
      platform::debuginfo::ElfFile::Open(copy.c_str());
  ASSERT_NE(elf, nullptr);
  const platform::debuginfo::FileRange line = elf->Section(".debug_line");
  ASSERT_FALSE(line.empty());
  // 0, then the length 2^64 - 11 as LEB128: an extended opcode of 11 bytes
  // that would end where it starts.
  const std::string bad("\x00\xf5\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11);
  const int fd = ::open(copy.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  int damaged = 0;
  ByteReader r(line, 0);
  while (r.left() > 0) {
    bool dwarf64 = false;
    const std::uint64_t end = r.UnitEnd(&dwarf64);
    const std::uint16_t version = r.U16();
    if (version >= 5) r.Skip(2);  // address and segment selector sizes
    const std::uint64_t header_length = r.Offset(dwarf64);
    const std::uint64_t program = r.pos() + header_length;
    ASSERT_FALSE(r.failed());
    if (end - program >= bad.size()) {
      ASSERT_EQ(::pwrite(fd, bad.data(), bad.size(), static_cast<off_t>(line.offset + program)),
                static_cast<ssize_t>(bad.size()));
      ++damaged;
    }
    r.Seek(end);
  }
  ::close(fd);
  ASSERT_GT(damaged, 0);

  const auto start = std::chrono::steady_clock::now();
  const Outcome run = RunPellucor(kNoServer, {}, 10s, {}, copy);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 127) << run.err;
  EXPECT_LT(took, 5s);
  const std::vector<Frame> frames = TraceOf(run.err, kConnectFailed);
  ASSERT_GE(frames.size(), 5u) << run.err;
  EXPECT_EQ(frames.front().function, "ombrix::netclient::Handle::IssueRequest") << run.err;
  EXPECT_EQ(frames.back().function, "main") << run.err;
}

}  // namespace
}  // namespace pellucor_e2e
