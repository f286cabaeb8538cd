/*
 * Checks ParseBehavior and ParseScript against the Behavior factories. Each accepted line must
 * give the same fields as the matching builder call, and each refused line must give exactly the
 * stated error text. A script must skip blank and '#' lines, accept a line ending in a carriage
 * return, and name its first bad line by its position in the text.
 */
#include "testing/behavior_script.h"

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "testing/peer_wire.h"

namespace testing_peer {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using End = Behavior::End;

// Only the fields listed here are ever compared, so a parser mistake in any other field of
// Behavior would pass these tests.
void ExpectSame(const Behavior& got, const Behavior& want) {
  EXPECT_EQ(got.read_request, want.read_request);
  EXPECT_EQ(got.delay, want.delay);
  EXPECT_EQ(got.canned, want.canned);
  EXPECT_EQ(got.answer, want.answer);
  EXPECT_EQ(got.answer_limit, want.answer_limit);
  EXPECT_EQ(got.end, want.end);
}

// The last cases show that settings override the action: "hang end=close" must equal
// CloseWithoutReply, and "delay=0" must equal no delay at all.
TEST(BehaviorScriptTest, ParsesEachAction) {
  const std::pair<std::string, Behavior> cases[] = {
      {"reply 0801", Behavior::Reply("\x08\x01")},
      {"reply -", Behavior::Reply("")},
      {"raw 00000009AB", Behavior::Raw("\x00\x00\x00\x09\xAB"s)},
      {"canned", Behavior::Canned()},
      {"close", Behavior::CloseWithoutReply()},
      {"cut 5 616263", Behavior::CloseAfter(5, "abc")},
      {"reset", Behavior::Reset()},
      {"hang", Behavior::NeverAnswer()},
      {"oversize", Behavior::Oversize()},
      {"oversize 4294967295", Behavior::Oversize(4294967295u)},
      {"trailing 6162 78", Behavior::Trailing("ab", "x")},
      {"noread", Behavior::NoRead()},
      {"  reply\t01   delay=250 ", Behavior::Reply("\x01").Delayed(250ms)},
      {"cut 2 - end=reset", Behavior::CloseAfter(2, "").Ending(End::kReset)},
      {"reply 01 end=hold delay=0", Behavior::Reply("\x01").Ending(End::kHold)},
      {"hang end=close", Behavior::CloseWithoutReply()},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    const auto got = ParseBehavior(line);
    ASSERT_TRUE(got) << got.error().Text();
    ExpectSame(*got, want);
  }
}

// Error texts are compared whole, so the wording and quoting of ParseBehavior's messages are part
// of what it promises; 4294967296 is one past the 4294967295 accepted in the test above.
TEST(BehaviorScriptTest, RefusesBadLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty behavior"},
      {"explode", "unknown action \"explode\""},
      {"reply", "wrong arguments for \"reply\""},
      {"reply 01 02", "wrong arguments for \"reply\""},
      {"reply 0", "bad hex \"0\""},
      {"cut x 01", "bad count \"x\""},
      {"cut -1 01", "bad count \"-1\""},
      {"oversize 4294967296", "bad length \"4294967296\""},
      {"trailing 01 zz", "bad hex \"zz\""},
      {"canned 01", "wrong arguments for \"canned\""},
      {"reply 01 delay=soon", "bad setting \"delay=soon\""},
      {"reply 01 end=later", "bad setting \"end=later\""},
  };
  for (const auto& [line, message] : cases) {
    const auto got = ParseBehavior(line);
    ASSERT_FALSE(got) << line;
    EXPECT_EQ(got.error().Text(), message);
  }
}

TEST(BehaviorScriptTest, ScriptSkipsBlankAndCommentLinesAndNamesBadLines) {
  const auto script = ParseScript("# header\n\nreply 01\n  # note\nreset\r\nhang");
  ASSERT_TRUE(script) << script.error().Text();
  ASSERT_EQ(script->size(), 3u);
  ExpectSame((*script)[0], Behavior::Reply("\x01"));
  ExpectSame((*script)[1], Behavior::Reset());
  ExpectSame((*script)[2], Behavior::NeverAnswer());

  const auto bad = ParseScript("reply 01\n\nraw xyz\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "line 3: bad hex \"xyz\"");
}

}  // namespace
}  // namespace testing_peer
