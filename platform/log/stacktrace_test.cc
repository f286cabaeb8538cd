/*
 * Checks that an ERROR entry carries a stack trace in the two-line-per-frame form, and that
 * demangled names are cut down as FrameName and TrimFunctionName promise. The trace tests build a
 * Logger writing into a shared CaptureWriter and log through noinline helpers. They then split the
 * captured text with Frames and check the names and locations frame by frame. The table tests call
 * the two naming functions directly on demangled strings and need no logger.
 */
#include "platform/log/stacktrace.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "platform/log/logtest.h"

namespace {

using platform::log::Logger;

using Capture = platform::log::CaptureWriter;

// The writer is shared, so the test keeps reading the capture after the Logger has taken its own
// copy of the pointer.
Logger NewLogger(std::shared_ptr<Capture> cap) {
  platform::log::Config c;
  c.encoder.message_key = "m";
  c.encoder.level_key = "l";
  c.encoder.stacktrace_key = "s";
  c.writer = std::move(cap);
  return Logger(std::move(c));
}

// One frame of a trace: `function` is the frame's first line, `location` its second line.
struct Frame {
  std::string function;
  std::string location;  // after the tab
};

// Splits an ERROR entry into its stack frames, checking the two-line form.
std::vector<Frame> Frames(const std::string& entry) {
  std::vector<Frame> frames;
  // Splitting on each '\n' consumes the whole entry only if it ends with one, which the check at
  // the end of the loop confirms through `start`.
  EXPECT_TRUE(entry.ends_with("\n"));
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = entry.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(entry.substr(start, nl - start));
  }
  EXPECT_EQ(start, entry.size());
  // The entry line comes first, then two lines per frame. For example,
  // "ERROR\tinner\nA\n\tf.cc:3\n" gives three lines and one frame.
  EXPECT_EQ(lines.size() % 2, 1u) << entry;  // the entry line, then pairs
  // `i + 1 < lines.size()` stops before an unpaired last line, which the odd-count check above has
  // already reported.
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    EXPECT_EQ(lines[i].find('\t'), std::string::npos) << lines[i];
    const std::string& loc = lines[i + 1];
    const size_t colon = loc.rfind(':');
    EXPECT_TRUE(loc.size() > 1 && loc[0] == '\t' && colon != std::string::npos &&
                colon > 1 && colon + 1 < loc.size() &&
                loc.find_first_not_of("0123456789", colon + 1) ==
                    std::string::npos)
        << loc;
    frames.push_back({lines[i], lines[i + 1].substr(1)});
  }
  return frames;
}

// Kept out of line so it is a frame of its own. As the function the thread starts with, it must
// also be the trace's only frame.
[[gnu::noinline]] void LogOnWorker(const Logger& l) { l.Error("from worker"); }

// Whether `name` is a lambda's frame in `function`: the function's name, then
// its closure type's ("{lambda()#1}" from GCC, "$_0" from clang), or
// "{lambda}" where the binary names no closure type.
bool IsLambdaOf(std::string_view name, std::string_view function) {
  // The name must be the function's name followed by "::". "ns::Fn::$_0" gives the mark "$_0",
  // which is longer than 2 and all digits after "$_", so it matches. A bare "$_" does not.
  if (!name.starts_with(function) || !name.substr(function.size()).starts_with("::")) return false;
  const std::string_view mark = name.substr(function.size() + 2);
  if (mark.starts_with("{lambda") && mark.ends_with("}")) return true;
  return mark.size() > 2 && mark.starts_with("$_") &&
         mark.find_first_not_of("0123456789", 2) == std::string_view::npos;
}

[[gnu::noinline]] void Inner(const Logger& l) { l.Error("inner"); }
[[gnu::noinline]] void Outer(const Logger& l) {
  Inner(l);
  asm volatile("");  // keep the call to Inner from being a tail call
}

TEST(StackTraceTest, StartsAtTheCallerAndEndsAtMain) {
  auto cap = std::make_shared<Capture>();
  // The temporary Logger lives until the end of the full expression, so it outlives the call.
  Outer(NewLogger(cap));
  ASSERT_TRUE(cap->Text().starts_with("ERROR\tinner\n")) << cap->Text();
  const std::vector<Frame> frames = Frames(cap->Text());
  // Inner, Outer and TestBody come first. The frames between TestBody and main belong to the test
  // framework and vary in number, so only the last one is checked.
  ASSERT_GE(frames.size(), 3u) << cap->Text();
  EXPECT_EQ(frames[0].function, "(anonymous namespace)::Inner");
  EXPECT_TRUE(frames[0].location.starts_with("/") &&
              frames[0].location.find("/stacktrace_test.cc:") !=
                  std::string::npos)
      << frames[0].location;
  EXPECT_EQ(frames[1].function, "(anonymous namespace)::Outer");
  EXPECT_EQ(frames[2].function,
            "(anonymous namespace)::StackTraceTest_"
            "StartsAtTheCallerAndEndsAtMain_Test::TestBody");
  EXPECT_EQ(frames.back().function, "main");
}

TEST(StackTraceTest, ThreadShowsOnlyItsOwnFrames) {
  auto cap = std::make_shared<Capture>();
  Logger l = NewLogger(cap);
  // std::cref hands the thread a reference to `l` rather than a copy. The join makes the entry
  // complete before the capture is read.
  std::thread t(LogOnWorker, std::cref(l));
  t.join();
  const std::vector<Frame> frames = Frames(cap->Text());
  ASSERT_EQ(frames.size(), 1u) << cap->Text();
  EXPECT_EQ(frames[0].function, "(anonymous namespace)::LogOnWorker");

  // Cleared so Frames sees only the lambda's entry and not the worker's.
  cap->Clear();
  std::thread([&l] { l.Error("from lambda"); }).join();
  const std::vector<Frame> lambda = Frames(cap->Text());
  ASSERT_EQ(lambda.size(), 1u) << cap->Text();
  EXPECT_TRUE(IsLambdaOf(lambda[0].function,
                         "(anonymous namespace)::StackTraceTest_ThreadShowsOnlyItsOwnFrames_Test::"
                         "TestBody"))
      << lambda[0].function;
}

// Lambdas the compiler inlines: debug information names them only
// "operator()". Forced inline, so this holds without optimisation too.
[[gnu::noinline]] void LogFromInlinedLambda(const Logger& l) {
  // The lambda is forced inline, so the debug information names it only "operator()". NameFrames
  // must then name it after LogFromInlinedLambda.
  [&]() __attribute__((always_inline)) { l.Error("in lambda"); }();
  // This keeps the logging call from being a tail call, so LogFromInlinedLambda's own frame stays
  // in the trace.
  asm volatile("");
}
[[gnu::noinline]] void LogFromLambdaHandedToTheLibrary(const Logger& l) {
  // Through std::invoke, the lambda lands in library functions whose names spell out its closure
  // type.
  std::invoke([&]() __attribute__((always_inline)) { l.Error("in lambda"); });
  asm volatile("");
}

TEST(StackTraceTest, InlinedLambdaNamedAfterItsFunction) {
  auto cap = std::make_shared<Capture>();
  const Logger l = NewLogger(cap);
  LogFromInlinedLambda(l);
  std::vector<Frame> frames = Frames(cap->Text());
  ASSERT_GE(frames.size(), 2u) << cap->Text();
  EXPECT_TRUE(IsLambdaOf(frames[0].function, "(anonymous namespace)::LogFromInlinedLambda"))
      << frames[0].function;
  EXPECT_NE(frames[0].location.find("/stacktrace_test.cc:"), std::string::npos)
      << frames[0].location;
  // An inlined frame shows as a frame of its own, so the function that wrote the lambda follows
  // it.
  EXPECT_EQ(frames[1].function, "(anonymous namespace)::LogFromInlinedLambda");

  // Inlined into a library function, whose name spells out the closure type.
  cap->Clear();
  LogFromLambdaHandedToTheLibrary(l);
  frames = Frames(cap->Text());
  ASSERT_GE(frames.size(), 2u) << cap->Text();
  EXPECT_TRUE(IsLambdaOf(frames[0].function,
                         "(anonymous namespace)::LogFromLambdaHandedToTheLibrary"))
      << cap->Text();
  // No frame may keep the bare "operator()" that the debug information gives an inlined lambda.
  for (const Frame& f : frames) EXPECT_NE(f.function, "operator()") << cap->Text();
}

// Each case maps a demangled name to the printed one. The final "$_x" case is not digits after
// "$_", so it is kept as a member with its operator().
TEST(FrameNameTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"ns::F(int)", "ns::F"},
      {"ns::V::operator()(int)", "ns::V::operator()"},
      {"(anonymous namespace)::Run()::{lambda()#1}::operator()() const",
       "(anonymous namespace)::Run::{lambda()#1}"},
      // The enclosing function's parameters and qualifiers go too.
      {"ns::H::Issue(ns::Context const&, ns::Message const&) const::{lambda()#2}::"
       "operator()() const",
       "ns::H::Issue::{lambda()#2}"},
      {"void ns::F<int>(int)::{lambda(int)#1}::operator()(int) const",
       "ns::F<int>::{lambda(int)#1}"},
      // A lambda in a lambda; a generic lambda.
      {"ns::F()::{lambda()#1}::operator()() const::{lambda(int)#1}::operator()(int) const",
       "ns::F::{lambda()#1}::{lambda(int)#1}"},
      {"ns::F()::{lambda(auto:1)#1}::operator()<int>(int) const",
       "ns::F::{lambda(auto:1)#1}"},
      // Closure types in template arguments.
      {"void std::__invoke_impl<void, ns::F()::{lambda()#1}>(std::__invoke_other, "
       "ns::F()::{lambda()#1}&&)",
       "std::__invoke_impl<void, ns::F::{lambda()#1}>"},
      // The same from clang, which numbers closure types: "$_0".
      {"(anonymous namespace)::Run(ns::Logger const&)::$_0::operator()() const",
       "(anonymous namespace)::Run::$_0"},
      {"ns::F()::$_0::operator()() const::$_12::operator()(int) const", "ns::F::$_0::$_12"},
      {"void std::__invoke_impl<void, ns::F()::$_3>(std::__invoke_other, ns::F()::$_3&&)",
       "std::__invoke_impl<void, ns::F::$_3>"},
      // A member named like one is not one.
      {"ns::V::$_x::operator()() const", "ns::V::$_x::operator()"},
  };
  for (const Case& c : cases) {
    // Streaming the input names the failing case in the message.
    EXPECT_EQ(platform::log::FrameName(c.in), c.want) << c.in;
  }
}

// Unlike FrameName, TrimFunctionName leaves lambda parts as they are, as the Run case shows.
// Operator names such as "operator<<", "operator[]" and "operator->" keep their symbols even
// though these look like template or parameter lists.
TEST(TrimFunctionNameTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"main", "main"},
      {"ombrix::framedio::ReceiveMsg(int, unsigned long)",
       "ombrix::framedio::ReceiveMsg"},
      {"ombrix::X::Name[abi:cxx11]() const", "ombrix::X::Name"},
      {"ns::F(int) [clone .constprop.0] [clone .isra.0]", "ns::F"},
      {"void ns::F<int, (anonymous namespace)::T>(int) const &&",
       "ns::F<int, (anonymous namespace)::T>"},
      {"(anonymous namespace)::Run()::{lambda()#1}::operator()() const",
       "(anonymous namespace)::Run()::{lambda()#1}::operator()"},
      {"ns::V::operator<<(int)", "ns::V::operator<<"},
      {"bool ns::operator< <int>(ns::V<int> const&, ns::V<int> const&)",
       "ns::operator< <int>"},
      {"ns::V::operator bool() const", "ns::V::operator bool"},
      {"ns::V::operator[](unsigned long)", "ns::V::operator[]"},
      {"ns::V::operator->() const", "ns::V::operator->"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::log::TrimFunctionName(c.in), c.want) << c.in;
  }
}

}  // namespace
