/*
 * Checks the logger set-up end to end. It covers the encoder keys, the tab-separated layout that
 * createLogger writes into a capturing writer, and the DefaultLogger's identity, name and stack
 * trace on standard error. It also checks when WithOpID and GetContextLogger hand back the very
 * logger they were given rather than a child. Time columns are masked, so the expected text stays
 * fixed from run to run.
 */
#include "ombrix/logger/logger.h"


#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ombrix/opid/opid.h"
#include "platform/log/logtest.h"
#include "testing/stderr_capture.h"

namespace {

using platform::context::Context;
using platform::log::Level;
using platform::log::Logger;

using Capture = platform::log::CaptureWriter;

using testing_peer::StderrCapture;

TEST(EncoderConfigTest, Settings) {
  const platform::log::EncoderConfig c = ombrix::logger::newEncoderConfig();
  EXPECT_EQ(c.message_key, "msg");
  EXPECT_EQ(c.level_key, "lvl");
  EXPECT_EQ(c.time_key, "ts");
  EXPECT_EQ(c.name_key, "nm");
  EXPECT_EQ(c.caller_key, "clr");
  EXPECT_EQ(c.stacktrace_key, "st");
  EXPECT_EQ(c.line_ending, "");
  EXPECT_EQ(c.level_encoder, platform::log::CapitalLevelEncoder);
  EXPECT_EQ(c.time_encoder, platform::log::ISO8601LocalMillisTimeEncoder);
  EXPECT_EQ(c.name_encoder, platform::log::FullNameEncoder);
}

TEST(CreateLoggerTest, LayoutWithAndWithoutTime) {
  auto cap = std::make_shared<Capture>();
  ombrix::logger::createLogger(cap, Level::kDebug, false)
      .Debug("Failed to close connection",
             {platform::log::Err(platform::errors::ErrEOF())});
  // Without time a line is level, message, then the fields as one JSON object. Columns are tab
  // separated and the line ends in a single line feed, which is what the empty line ending yields.
  EXPECT_EQ(cap->Text(), "DEBUG\tFailed to close connection\t{\"error\": \"EOF\"}\n");

  cap->Clear();
  ombrix::logger::createLogger(cap, Level::kDebug, true).Warn("w");
  // MaskTimeColumns swaps the timestamp for "<time>", so only the column's presence and position
  // are checked, never its value.
  EXPECT_EQ(platform::log::MaskTimeColumns(cap->Text()), "<time>\tWARN\tw\n");

  cap->Clear();
  // A kWarn logger drops debug entries before they reach the writer, so the capture stays empty.
  ombrix::logger::createLogger(cap, Level::kWarn, false).Debug("filtered");
  EXPECT_EQ(cap->Text(), "");
}

TEST(DefaultLoggerTest, WritesToStandardErrorAsOmbrix) {
  const Logger& l = ombrix::logger::DefaultLogger();
  // Two calls yield the same object, because the function-local static is built only once.
  EXPECT_TRUE(l.IsSame(ombrix::logger::DefaultLogger()));
  EXPECT_EQ(l.name(), "ombrix");
  StderrCapture err;
  l.Debug("d");
  // Only this error-level entry is followed by a stack trace; the debug entry above it is a single
  // line.
  l.Error("Message size is larger than the limit",
          {platform::log::Uint32("msgSize", 1048577),
           platform::log::Int64("maxMsgSize", 1048576)});
  const std::string got = platform::log::MaskTimeColumns(err.Text());
  const std::string head =
      "<time>\tDEBUG\tombrix\td\n"
      "<time>\tERROR\tombrix\tMessage size is larger than the limit\t"
      "{\"msgSize\": 1048577, \"maxMsgSize\": 1048576}\n"
      // The trace starts at this test's body.
      "(anonymous namespace)::DefaultLoggerTest_WritesToStandardErrorAsOmbrix_"
      "Test::TestBody\n\t";
  EXPECT_TRUE(got.starts_with(head)) << got;
  // ... and ends with main: its two lines are the last of the entry.
  const size_t main_frame = got.rfind("\nmain\n\t");
  ASSERT_NE(main_frame, std::string::npos) << got;
  EXPECT_EQ(got.find('\n', main_frame + 7), got.size() - 1) << got;
}

TEST(WithOpIDTest, SameLoggerUnlessAnIDIsPresent) {
  auto cap = std::make_shared<Capture>();
  const Logger base =
      ombrix::logger::createLogger(cap, Level::kDebug, false).Named("ombrix");
  const Context bg = Context::Background();
  using platform::context::WithValue;
  // Contexts that must leave the logger unchanged: nothing stored, an empty string, and an int,
  // which OpID does not accept as an id.
  const Context unchanged[] = {
      bg,
      WithValue(bg, ombrix::opid::kOpIDKey, std::string()),
      WithValue(bg, ombrix::opid::kOpIDKey, 42),
  };
  for (const Context& ctx : unchanged) {
    EXPECT_TRUE(ombrix::logger::WithOpID(ctx, base).IsSame(base));
  }

  const Context with_id = WithValue(bg, ombrix::opid::kOpIDKey, std::string("abc"));
  const Logger child = ombrix::logger::WithOpID(with_id, base);
  EXPECT_FALSE(child.IsSame(base));
  child.Warn("w", {platform::log::String("address", "/s")});
  base.Warn("parent");
  // The bound opID comes before the call's own fields. The parent's line has no opID, which shows
  // With left base untouched.
  EXPECT_EQ(cap->Text(),
            "WARN\tombrix\tw\t{\"opID\": \"abc\", \"address\": \"/s\"}\n"
            "WARN\tombrix\tparent\n");
}

TEST(GetContextLoggerTest, DefaultLoggerItselfWithoutID) {
  // With no id in the context, the result is the default logger object itself, not an equal copy.
  EXPECT_TRUE(ombrix::logger::GetContextLogger(Context::Background())
                  .IsSame(ombrix::logger::DefaultLogger()));
  const Context with_id = platform::context::WithValue(
      Context::Background(), ombrix::opid::kOpIDKey, std::string("x"));
  const Logger l = ombrix::logger::GetContextLogger(with_id);
  EXPECT_FALSE(l.IsSame(ombrix::logger::DefaultLogger()));
  // The child made by With keeps the parent's name "ombrix".
  EXPECT_EQ(l.name(), "ombrix");
}

}  // namespace
