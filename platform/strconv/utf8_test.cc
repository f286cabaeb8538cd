/*
 * gtest cases for utf8.h. They check that every encoded width round trips through AppendRune and
 * DecodeRune. They check that any malformed, overlong, surrogate, too-large or cut-short input
 * yields exactly one invalid byte with U+FFFD. They also check that decoding stops after the first
 * code point, and where ValidRune draws its edges.
 */
#include "platform/strconv/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace platform::strconv {
namespace {

TEST(Utf8Test, DecodeAndAppendRoundTrip) {
  // The values sit at the edges of each encoded width, such as 0x7FF, the last two-byte value, and
  // 0x800, the first three-byte one.
  for (char32_t r : {U'\0', U'A', U'\u00e9', U'\u07ff', U'\u0800', U'\uffff',
                     U'\U00010000', U'\U0010ffff'}) {
    std::string s;
    AppendRune(s, r);
    Rune got = DecodeRune(s);
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.value, r);
    EXPECT_EQ(static_cast<std::size_t>(got.width), s.size());
  }
  EXPECT_FALSE(DecodeRune("\x80").valid);
  EXPECT_FALSE(DecodeRune("\xE0\x80\x80").valid);  // overlong
  // A truncated sequence still takes only one byte, so a caller moves on to the next byte.
  EXPECT_EQ(DecodeRune("\xE2\x82").width, 1);      // truncated
}

TEST(Utf8Test, TakesOneByteOfWhatIsNotUtf8) {
  const std::string cases[] = {
      "\x80",              // a stray continuation byte
      "\xbf",
      "\xc0\x80",          // overlong forms
      "\xc1\xbf",
      "\xe0\x9f\xbf",
      "\xf0\x8f\xbf\xbf",
      "\xed\xa0\x80",      // surrogates
      "\xed\xbf\xbf",
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",
      "\xff",
      "\xc3",              // cut short
      "\xe2\x82",
      "\xf0\x9f\x98",
      "\xc3z",             // a continuation byte missing
      "\xe2\x82z",
      "\xf0\x9f\x98z",
  };
  // All three fields are checked, because callers rely on width 1 to resume and on value being
  // U+FFFD.
  for (const std::string& s : cases) {
    const Rune got = DecodeRune(s);
    EXPECT_FALSE(got.valid) << testing::PrintToString(s);
    EXPECT_EQ(got.value, kReplacementChar) << testing::PrintToString(s);
    EXPECT_EQ(got.width, 1) << testing::PrintToString(s);
  }
}

TEST(Utf8Test, DecodesOnlyTheFirstCodePoint) {
  struct Case {
    std::string text;
    char32_t value;
    int width;
  };
  // Each text carries bytes beyond the first code point, some of them a lone lead byte, to show
  // that width counts only the bytes of the first one.
  const Case cases[] = {
      {"ab", U'a', 1},
      {"\xc3\xa9x", U'\u00e9', 2},
      // The last code point before the surrogates.
      {"\xed\x9f\xbf\xed", U'\ud7ff', 3},
      {"\xee\x80\x80", U'\ue000', 3},
      {"\xf4\x8f\xbf\xbf\xf4", U'\U0010ffff', 4},
  };
  for (const Case& c : cases) {
    const Rune got = DecodeRune(c.text);
    EXPECT_TRUE(got.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(got.value, c.value) << testing::PrintToString(c.text);
    EXPECT_EQ(got.width, c.width) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Test, TellsCodePointsFromOtherValues) {
  EXPECT_TRUE(ValidRune(0));
  EXPECT_TRUE(ValidRune(0xd7ff));
  EXPECT_FALSE(ValidRune(0xd800));
  EXPECT_FALSE(ValidRune(0xdfff));
  EXPECT_TRUE(ValidRune(0xe000));
  EXPECT_TRUE(ValidRune(kMaxRune));
  // kMaxRune + 1 is the first value past the top of the code space.
  EXPECT_FALSE(ValidRune(kMaxRune + 1));
}

}  // namespace
}  // namespace platform::strconv
