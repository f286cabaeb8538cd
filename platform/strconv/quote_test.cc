/*
 * Table-driven gtest cases for quote.h. Each test loops over pairs of input and expected output
 * and adds the expectation, or the code point in hex, to any failure message. The tests cover
 * Quote's escapes for ASCII, non-printing code points and invalid UTF-8, IsPrint at the edges of
 * its table, QuoteRune with values that are not code points, and QuoteBackquoted's fallback to
 * Quote.
 */
#include "platform/strconv/quote.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>

namespace platform::strconv {
namespace {

TEST(QuoteTest, EscapesWhatDoesNotPrint) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Raw strings keep backslashes literal, so expected escapes are written just as Quote emits
  // them. Expectations holding bytes that must pass unescaped use ordinary literals instead.
  // Inputs with NUL pass a length, because the literal would otherwise end at the first NUL.
  // "\xFF" "a\xC3" is split in two because a hex escape would otherwise take the following a as
  // one of its digits.
  const Case cases[] = {
      {"", R"("")"},
      {"foo", R"("foo")"},
      {"path.to.field", R"("path.to.field")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é prints
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},          // € prints
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // an emoji prints
      {"caf\xC3\xA9 \xE4\xB8\x96 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE4\xB8\x96 \xF0\x9F\x98\x80\""},
      {"\xc2\x85", R"("\u0085")"},              // a C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte-order mark
      {"\xC2\x85\xC2\xA0\xE2\x80\xA8\xEF\xBB\xBF",
       R"("\u0085\u00a0\u2028\ufeff")"},
      {"\xd8\x80", R"("\u0600")"},              // an Arabic number sign
      {"\xef\xb7\x90", R"("\ufdd0")"},          // a noncharacter
      {"\xf0\x9f\xbf\xbe", R"("\U0001fffe")"},  // a noncharacter
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use
      {"\xff", R"("\xff")"},                    // not UTF-8
      {"\xc3", R"("\xc3")"},                    // cut short
      {"\xFF" "a\xC3", R"("\xffa\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // a surrogate
  };
  // Streaming c.want names the failing case, since many inputs are unreadable bytes.
  for (const Case& c : cases) EXPECT_EQ(Quote(c.text), c.want) << c.want;
}

// The table behind IsPrint, at its edges and at the code points where it
// is easiest to get wrong.
TEST(QuoteTest, KnowsWhatPrints) {
  // Mostly code points one step outside a range of kNonPrinting, such as 0xAC and 0xAE around
  // 0xAD, plus plane-final neighbours 0xFFFD and 0x1FFFD that must not match the noncharacter bit
  // test.
  const char32_t prints[] = {
      0x20,       0x7e,       0xa1,       0xac,       0xae,
      0x5ff,      0x606,      0x61b,      0x61d,      0x6dc,
      0x6de,      0x88f,      0x892,      0x8e1,      0x8e3,
      0x167f,     0x1681,     0x180d,     0x180f,     0x1fff,
      0x2010,     0x2027,     0x2030,     0x205e,     0x2070,
      0x2fff,     0x3001,     0xf900,     0xfdcf,     0xfdf0,
      0xfefe,     0xfff8,     0xfffc,     0xfffd,     0x1f600,
      0x1fffd,    0x110bc,    0x110be,    0x1342f,    0x13440,
      0x1bc9f,    0x1bca4,    0x1d172,    0x1d17b,    0xdfffd,
      0xe0080,    0xe0100,    0xefffd,
  };
  // Mostly the first and last code point of each range, so a lower_bound that is off by one fails
  // here. The plane-final pairs check the bit test separately.
  const char32_t does_not_print[] = {
      0x00,       0x1f,       0x7f,       0x80,       0xa0,
      0xad,       0x600,      0x605,      0x61c,      0x6dd,
      0x70f,      0x890,      0x891,      0x8e2,      0x1680,
      0x180e,     0x2000,     0x200f,     0x2028,     0x202f,
      0x205f,     0x2065,     0x206f,     0x3000,     0xe000,
      0xf8ff,     0xfdd0,     0xfdef,     0xfeff,     0xfff9,
      0xfffb,     0xfffe,     0xffff,     0x1fffe,    0x1ffff,
      0x110bd,    0x110cd,    0x13430,    0x1343f,    0x1bca0,
      0x1bca3,    0x1d173,    0x1d17a,    0xdfffe,    0xe0000,
      0xe0001,    0xe001f,    0xe0020,    0xe007f,    0xf0000,
      0xffffd,    0x100000,   0x10ffff,
  };
  for (char32_t r : prints) {
    // std::hex makes the failure message show the code point in the same hex form as the list.
    EXPECT_TRUE(IsPrint(r)) << std::hex << static_cast<unsigned>(r);
  }
  for (char32_t r : does_not_print) {
    EXPECT_FALSE(IsPrint(r)) << std::hex << static_cast<unsigned>(r);
  }
}

TEST(QuoteTest, QuotesARuneInSingleQuotes) {
  struct Case {
    char32_t rune;
    std::string want;
  };
  // Shows the swap of quotes: '\'' is escaped while '"' stands as is. 0xe9 and 0x1f600 expect raw
  // UTF-8, because they print.
  const Case cases[] = {
      {'x', "'x'"},           {'t', "'t'"},
      {'"', "'\"'"},          {'\'', R"('\'')"},
      {'\\', R"('\\')"},      {'\n', R"('\n')"},
      {0x01, R"('\x01')"},    {0x7f, R"('\x7f')"},
      {0x85, R"('\u0085')"},  {0xe9, "'\xc3\xa9'"},
      {0x1f600, "'\xf0\x9f\x98\x80'"},
      {0xf0000, R"('\U000f0000')"},
      // Not code points: quoted as the replacement character, which prints.
      {0xd800, "'\xef\xbf\xbd'"},
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteRune(c.rune), c.want);
}

TEST(QuoteTest, BackQuotesUnlessAnEscapeIsNeeded) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Inputs that do not print but need no escape stay back-quoted, since only back quotes, controls
  // other than the tab, DEL, the byte-order mark and invalid UTF-8 force the fallback. The
  // fallback output is then exactly Quote's.
  const Case cases[] = {
      {"foo", "`foo`"},
      {"1.5", "`1.5`"},
      {"", "``"},
      {"a\"b\\c", "`a\"b\\c`"},
      {"tab\there", "`tab\there`"},
      {"caf\xc3\xa9", "`caf\xc3\xa9`"},
      {"a\tb \"q\" \xC3\xA9", "`a\tb \"q\" \xC3\xA9`"},
      // Characters that do not print but need no escape between back
      // quotes stay as they are.
      {"\xc2\xa0\xe2\x80\x8b", "`\xc2\xa0\xe2\x80\x8b`"},
      {"a`b", R"("a`b")"},
      {"new\nline", R"("new\nline")"},
      {"\x7f", R"("\x7f")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xEF\xBB\xBFx", R"("\ufeffx")"},
      {"\xff", R"("\xff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteBackquoted(c.text), c.want) << c.want;
  }
}

}  // namespace
}  // namespace platform::strconv
