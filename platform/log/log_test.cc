/*
 * Tests the logger's text layout end to end: each test builds a Logger over a writer, logs, and
 * compares what the writer received. CaptureWriter keeps every Write apart, so a test can check
 * that each entry arrives as one write. MemFile-backed FdWriters check output through a real
 * descriptor, including from two threads at once. The time column is either left off through
 * Keys(false) or masked with MaskTimeColumns, and ZoneTest changes TZ around time-encoder cases
 * and restores it afterwards.
 */
#include "platform/log/log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/logtest.h"

namespace {

using platform::log::Config;
using platform::log::Field;
using platform::log::Level;
using platform::log::Logger;

using Capture = platform::log::CaptureWriter;

// Short key names keep the expected strings compact; time_key is set only on request, so by
// default entries carry no time column and the expected text is the same on every run.
platform::log::EncoderConfig Keys(bool time) {
  platform::log::EncoderConfig e;
  e.message_key = "m";
  e.level_key = "l";
  e.name_key = "n";
  e.stacktrace_key = "s";
  if (time) e.time_key = "t";
  return e;
}

// Level defaults to kDebug so all four levels get through unless a test raises the threshold, as
// LowestLevelFilters does with kWarn.
Logger NewLogger(std::shared_ptr<platform::log::Writer> w,
                 Level level = Level::kDebug, bool time = false) {
  Config c;
  c.encoder = Keys(time);
  c.writer = std::move(w);
  c.level = level;
  return Logger(std::move(c));
}

// A memory-backed file, read back whole.
class MemFile {
 public:
  // memfd_create gives an anonymous file with no path; EXPECT_GE does not stop the test, so a
  // failed create still constructs with a negative fd.
  MemFile() : fd_(memfd_create("log_test", 0)) { EXPECT_GE(fd_, 0); }
  ~MemFile() { close(fd_); }
  int fd() const { return fd_; }
  // Reading from offset 0 with pread means the offset the writer advanced while writing does not
  // hide what it wrote.
  std::string Contents() const { return platform::log::ReadAllAt0(fd_); }

 private:
  int fd_;
};

TEST(LayoutTest, Columns) {
  struct Case {
    const char* what;
    Level level;
    std::string name;
    std::vector<Field> bound;
    std::string msg;
    std::string want;
  };
  // Columns are separated by tabs: level, then the name only when it is non-empty, then the
  // message, then a JSON object only when there are fields. The message itself is written raw, so
  // tabs, line feeds and quotes in it stay as they are.
  const Case cases[] = {
      {"no fields: no tab, no braces", Level::kWarn, "", {}, "hello",
       "WARN\thello\n"},
      {"name column", Level::kDebug, "ombrix", {}, "m", "DEBUG\tombrix\tm\n"},
      {"tab and line feed in the message stay", Level::kInfo, "", {},
       "a\tb\nc\"", "INFO\ta\tb\nc\"\n"},
      {"bound fields", Level::kWarn, "x", {platform::log::String("opID", "abc")},
       "m", "WARN\tx\tm\t{\"opID\": \"abc\"}\n"},
  };
  for (const Case& c : cases) {
    auto cap = std::make_shared<Capture>();
    Logger l = NewLogger(cap).Named(c.name);
    // With is applied once per field, so bound fields pile up in the order given; Named("") adds
    // no name column, as the first case expects.
    for (const Field& f : c.bound) l = l.With({f});
    l.Log(c.level, c.msg);
    EXPECT_EQ(cap->Text(), c.want) << c.what;
  }
}

// Bound fields come first in the object, then the call's own fields in argument order; both
// unsigned and signed integers are written as bare JSON numbers.
TEST(LayoutTest, FieldsInOrderAfterBoundOnes) {
  auto cap = std::make_shared<Capture>();
  Logger l = NewLogger(cap).Named("ombrix").With(
      {platform::log::String("opID", "abc")});
  l.Warn("Message size is larger than the limit",
         {platform::log::Uint32("msgSize", 1048577),
          platform::log::Int64("maxMsgSize", 1048576)});
  EXPECT_EQ(cap->Text(),
            "WARN\tombrix\tMessage size is larger than the limit\t{\"opID\": "
            "\"abc\", \"msgSize\": 1048577, \"maxMsgSize\": 1048576}\n");
}

// The error entry is checked only by its prefix, because error level appends a stack trace after
// the first line.
TEST(LayoutTest, OneWritePerEntry) {
  auto cap = std::make_shared<Capture>();
  Logger l = NewLogger(cap);
  l.Error("boom", {platform::log::String("k", "v")});
  l.Debug("quiet");
  const std::vector<std::string> writes = cap->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_TRUE(writes[0].starts_with("ERROR\tboom\t{\"k\": \"v\"}\n"));
  EXPECT_EQ(writes[1], "DEBUG\tquiet\n");
}

TEST(LayoutTest, TimeColumnLeads) {
  auto cap = std::make_shared<Capture>();
  // With time=true the time column comes first, ahead of level and name; it is masked because its
  // value changes from run to run.
  NewLogger(cap, Level::kDebug, /*time=*/true).Named("n").Info("m");
  EXPECT_EQ(platform::log::MaskTimeColumns(cap->Text()), "<time>\tINFO\tn\tm\n");
}

TEST(FieldTest, Values) {
  struct Case {
    Field field;
    std::string want;  // the member as written
  };
  const Case cases[] = {
      {platform::log::String("address", "/tmp/x.sock"),
       "\"address\": \"/tmp/x.sock\""},
      {platform::log::Err(platform::errors::New("agent unreachable")),
       "\"error\": \"agent unreachable\""},
      {platform::log::Err(platform::errors::ErrEOF()), "\"error\": \"EOF\""},
      {platform::log::Uint32("msgSize", std::numeric_limits<uint32_t>::max()),
       "\"msgSize\": 4294967295"},
      {platform::log::Int64("n", std::numeric_limits<int64_t>::min()),
       "\"n\": -9223372036854775808"},
      {platform::log::Int64("n", 0), "\"n\": 0"},
      {platform::log::Stringer("type", "TYPE_STATUS"),
       "\"type\": \"TYPE_STATUS\""},
      {platform::log::String("k\"ey", ""), "\"k\\\"ey\": \"\""},
  };
  // Each field is logged alone, so the object holds exactly one member; integer extremes print in
  // full decimal, and a quote in a key is escaped the same way as one in a value.
  for (const Case& c : cases) {
    auto cap = std::make_shared<Capture>();
    NewLogger(cap).Debug("m", {c.field});
    EXPECT_EQ(cap->Text(), "DEBUG\tm\t{" + c.want + "}\n");
  }
}

// An Err holding an empty Error adds no member: next to another field only that field appears, and
// on its own the whole object and its tab are dropped.
TEST(FieldTest, NoErrorIsLeftOut) {
  auto cap = std::make_shared<Capture>();
  NewLogger(cap).Debug("m", {platform::log::Err(platform::errors::Error()),
                             platform::log::Uint32("a", 1)});
  NewLogger(cap).Debug("m", {platform::log::Err(platform::errors::Error())});
  EXPECT_EQ(cap->Text(), "DEBUG\tm\t{\"a\": 1}\nDEBUG\tm\n");
}

TEST(EscapeTest, Table) {
  struct Case {
    std::string in;
    std::string want;  // without the quotes
  };
  const Case cases[] = {
      {"\"\\\n\x01\xff", R"(\"\\\n\u0001\ufffd)"},
      {"\r\t\x1f\x7f", "\\r\\t\\u001f\x7f"},
      {"/<>&", "/<>&"},
      {"\u2028\u2029", "\u2028\u2029"},  // unlike the JSON output
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // U+FFFD itself is valid text
      // Each byte that does not begin a valid sequence: stray continuation,
      // cut-short sequence, overlong form, surrogate, beyond U+10FFFF.
      {"\x80", R"(\ufffd)"},
      {"\xe2\x82", R"(\ufffd\ufffd)"},
      {"\xe2\x82z", R"(\ufffd\ufffdz)"},
      {"\xc0\xaf", R"(\ufffd\ufffd)"},
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {std::string("a\0b", 3), R"(a\u0000b)"},
  };
  for (const Case& c : cases) {
    auto cap = std::make_shared<Capture>();
    NewLogger(cap).Debug("m", {platform::log::String("k", c.in)});
    EXPECT_EQ(cap->Text(), "DEBUG\tm\t{\"k\": \"" + c.want + "\"}\n") << c.in;
  }
}

// Entries below the threshold are dropped before anything is written; Enabled answers against the
// same threshold, so kInfo is below kWarn and kError is above it.
TEST(LevelTest, LowestLevelFilters) {
  auto cap = std::make_shared<Capture>();
  Logger l = NewLogger(cap, Level::kWarn);
  l.Debug("d");
  l.Info("i");
  l.Warn("w");
  EXPECT_EQ(cap->Text(), "WARN\tw\n");
  EXPECT_FALSE(l.Enabled(Level::kInfo));
  EXPECT_TRUE(l.Enabled(Level::kError));
}

// Only Error entries get a stack trace: the message line is followed by frames, each a function
// name and then a tab-indented location line, and the entry ends with one newline, not a blank
// line.
TEST(LevelTest, StackTraceOnlyFromErrorLevel) {
  auto cap = std::make_shared<Capture>();
  Logger l = NewLogger(cap);
  l.Debug("d");
  l.Info("i");
  l.Warn("w");
  EXPECT_EQ(cap->Text(), "DEBUG\td\nINFO\ti\nWARN\tw\n");
  cap->Clear();
  l.Error("e");
  const std::string entry = cap->Text();
  ASSERT_TRUE(entry.starts_with("ERROR\te\n")) << entry;
  EXPECT_TRUE(entry.ends_with("\n"));
  EXPECT_FALSE(entry.ends_with("\n\n")) << entry;
  // The first frame is this test's body.
  EXPECT_TRUE(entry.substr(8).starts_with(
      "(anonymous namespace)::LevelTest_StackTraceOnlyFromErrorLevel_Test::"
      "TestBody\n\t"))
      << entry;
}

// Deriving leaves the source logger as it was: the parent keeps no fields and no name, names join
// with a dot (x then y gives x.y), and fields accumulate, a before b.
TEST(LoggerTest, ChildrenLeaveTheParentAlone) {
  auto cap = std::make_shared<Capture>();
  Logger parent = NewLogger(cap);
  Logger child = parent.With({platform::log::String("a", "1")}).Named("x");
  Logger grandchild =
      child.With({platform::log::String("b", "2")}).Named("y");
  parent.Warn("p");
  child.Warn("c");
  grandchild.Warn("g");
  EXPECT_EQ(cap->Text(),
            "WARN\tp\nWARN\tx\tc\t{\"a\": \"1\"}\n"
            "WARN\tx.y\tg\t{\"a\": \"1\", \"b\": \"2\"}\n");
  // IsSame holds for a plain copy; With({}) and Named both give a logger that is not the same as
  // the parent, even when nothing is added.
  EXPECT_TRUE(parent.IsSame(parent));
  Logger copy = parent;
  EXPECT_TRUE(copy.IsSame(parent));
  EXPECT_FALSE(parent.With({}).IsSame(parent));
  EXPECT_FALSE(parent.Named("x").IsSame(parent));
}

// A default-constructed Logger has no writer: logging, deriving and naming through it write
// nothing and do not fail, and Enabled is false even for kError.
TEST(LoggerTest, EmptyLoggerWritesNothing) {
  Logger l;
  l.Error("nothing", {platform::log::String("k", "v")});
  l.With({platform::log::String("k", "v")}).Named("n").Warn("nothing");
  EXPECT_FALSE(l.Enabled(Level::kError));
}

// An FdWriter on -1 fails every write; the failure is reported as one line on error_output, which
// starts with a time column, and the entry itself is lost.
TEST(WriteFailureTest, ReportedOnErrorOutput) {
  MemFile errout;
  Config c;
  c.encoder = Keys(false);
  c.writer = std::make_shared<platform::fdio::FdWriter>(-1);
  c.error_output = std::make_shared<platform::fdio::FdWriter>(errout.fd());
  Logger l(std::move(c));
  l.Warn("lost");
  const std::string got = errout.Contents();
  EXPECT_EQ(platform::log::MaskTimeColumns(got),
            "<time> write error: bad file descriptor\n");
}

TEST(FdWriterTest, WritesWholeEntriesToTheFd) {
  MemFile f;
  Logger l = NewLogger(std::make_shared<platform::fdio::FdWriter>(f.fd()));
  l.Warn("one");
  l.Debug("two", {platform::log::Uint32("n", 2)});
  EXPECT_EQ(f.Contents(), "WARN\tone\nDEBUG\ttwo\t{\"n\": 2}\n");
}

// Two threads log through loggers derived from one FdWriter logger. Each entry carries a
// 300-character payload, so an entry that was split or mixed with the other thread's would break a
// line and fail the comparison.
TEST(ConcurrencyTest, EntriesFromTwoThreadsStayWhole) {
  MemFile f;
  Logger l = NewLogger(std::make_shared<platform::fdio::FdWriter>(f.fd()));
  constexpr int kEntries = 200;
  const std::string payload_a(300, 'a');
  const std::string payload_b(300, 'b');
  auto run = [&](const std::string& payload) {
    Logger mine = l.With({platform::log::String("p", payload)});
    for (int i = 0; i < kEntries; ++i) mine.Warn("m", {platform::log::Int64("i", i)});
  };
  std::thread a(run, std::cref(payload_a));
  std::thread b(run, std::cref(payload_b));
  a.join();
  b.join();
  // Every entry arrives whole, exactly once.
  std::vector<std::string> want;
  for (const std::string* p : {&payload_a, &payload_b}) {
    for (int i = 0; i < kEntries; ++i) {
      want.push_back("WARN\tm\t{\"p\": \"" + *p + "\", \"i\": " +
                     std::to_string(i) + "}\n");
    }
  }
  const std::string all = f.Contents();
  std::vector<std::string> got;
  // Splits into lines and keeps each newline; a trailing piece with no newline runs to the end of
  // the text, and start then reaches all.size(), which ends the loop. Both lists are sorted
  // because the two threads' entries interleave in no fixed order.
  for (size_t start = 0, nl; start < all.size(); start = nl + 1) {
    nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size() - 1;
    got.push_back(all.substr(start, nl + 1 - start));
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// Sets TZ for one test and puts the old value back.
class ZoneTest : public ::testing::Test {
 protected:
  // Records whether TZ was set at all, not only its value, so that TearDown can unset a TZ that
  // was absent instead of setting it to an empty string.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
    had_ = old != nullptr;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library read TZ again; without it, local time conversion would keep the
    // zone from the last case.
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST_F(ZoneTest, TimeColumn) {
  using namespace std::chrono;
  // 2024-05-01T07:15:00Z
  const sys_seconds base = sys_days{year{2024} / 5 / 1} + hours{7} + minutes{15};
  struct Case {
    const char* tz;
    system_clock::duration after;
    std::string want;
  };
  // In POSIX TZ strings the offset counts west of UTC, so EET-2 is two hours east (07:15Z prints
  // as 09:15+0200) and NST3:30 is 3:30 west (03:45-0330). The last case goes 500 ms before the
  // epoch and prints 23:59:59.500, so times before 1970 round down, not toward zero.
  const Case cases[] = {
      {"UTC0", milliseconds{42}, "2024-05-01T07:15:00.042Z"},
      {"EET-2", milliseconds{42}, "2024-05-01T09:15:00.042+0200"},
      {"NST3:30", milliseconds{42}, "2024-05-01T03:45:00.042-0330"},
      {"IST-5:30", microseconds{0}, "2024-05-01T12:45:00.000+0530"},
      // Offsets under a minute are not zero: they keep their sign.
      {"ABC-0:00:30", microseconds{0}, "2024-05-01T07:15:30.000+0000"},
      {"ABC0:00:30", microseconds{0}, "2024-05-01T07:14:30.000-0000"},
      // The fraction is cut, never carried into the seconds.
      {"UTC0", hours{4} + minutes{45} + microseconds{999900},
       "2024-05-01T12:00:00.999Z"},
      {"UTC0", -(base.time_since_epoch() + milliseconds{500}),
       "1969-12-31T23:59:59.500Z"},
  };
  for (const Case& c : cases) {
    Zone(c.tz);
    std::string out;
    // The encoder appends to out, which is why out is declared fresh inside the loop for each
    // case.
    platform::log::ISO8601LocalMillisTimeEncoder(base + c.after, &out);
    EXPECT_EQ(out, c.want) << c.tz;
  }
}

}  // namespace
