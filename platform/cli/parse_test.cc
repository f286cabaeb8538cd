/*
 * Tests ParseInt and ParseBool directly on their accepted forms and their refusals, checking each
 * error text as a whole.
 */
#include "platform/cli/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace platform::cli {
namespace {

TEST(ParseIntTest, AcceptsEveryForm) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // The limit cases meet exactly at INT64_MAX and INT64_MIN, in decimal and in hex, including the
  // negative magnitude 2^63 that has no positive counterpart.
  const Case cases[] = {
      {"30", 30},
      {"0x1e", 30},
      {"0X1E", 30},
      {"036", 30},
      {"0b11110", 30},
      {"0B11110", 30},
      {"0o36", 30},
      {"0O36", 30},
      {"3_0", 30},
      {"0x_1e", 30},
      {"0_36", 30},
      {"+30", 30},
      {"-30", -30},
      {"-0x1e", -30},
      {"0", 0},
      {"-0", 0},
      {"00", 0},
      {"1_000_000", 1000000},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()},
      {"-0x8000000000000000", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    auto got = ParseInt(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseIntTest, RefusesWithTheReason) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Syntax cases cover a bare prefix, wrong-base digits, doubled or misplaced underscores and
  // surrounding white space. Range cases sit one past each limit and far beyond it.
  const Case cases[] = {
      {"abc", R"(parse int: parsing "abc": invalid syntax)"},
      {"", R"(parse int: parsing "": invalid syntax)"},
      {"08", R"(parse int: parsing "08": invalid syntax)"},
      {"0x", R"(parse int: parsing "0x": invalid syntax)"},
      {"0b2", R"(parse int: parsing "0b2": invalid syntax)"},
      {"+", R"(parse int: parsing "+": invalid syntax)"},
      {"--5", R"(parse int: parsing "--5": invalid syntax)"},
      {"1e3", R"(parse int: parsing "1e3": invalid syntax)"},
      {" 5", R"(parse int: parsing " 5": invalid syntax)"},
      {"_30", R"(parse int: parsing "_30": invalid syntax)"},
      {"30_", R"(parse int: parsing "30_": invalid syntax)"},
      {"3__0", R"(parse int: parsing "3__0": invalid syntax)"},
      {"0x__1", R"(parse int: parsing "0x__1": invalid syntax)"},
      {"0_", R"(parse int: parsing "0_": invalid syntax)"},
      {"5\n", R"(parse int: parsing "5\n": invalid syntax)"},
      // A malformed text is a syntax error even when its digits overflow.
      {"99999999999999999999x",
       R"(parse int: parsing "99999999999999999999x": invalid syntax)"},
      {"9223372036854775808",
       R"(parse int: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809",
       R"(parse int: parsing "-9223372036854775809": value out of range)"},
      {"0x8000000000000000",
       R"(parse int: parsing "0x8000000000000000": value out of range)"},
      {"99999999999999999999999",
       R"(parse int: parsing "99999999999999999999999": value out of range)"},
  };
  for (const Case& c : cases) {
    auto got = ParseInt(c.text);
    // `*got` is streamed only if the assertion fails, that is, when a value was unexpectedly
    // returned.
    ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(ParseBoolTest, AcceptsTheTwelveSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto got = ParseBool(t);
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_TRUE(*got) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto got = ParseBool(f);
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_FALSE(*got) << f;
  }
  // Failing texts include the empty one and an odd mix of cases, and the error quotes each text
  // back unchanged.
  for (const char* bad : {"", "yes", "tRUE", "2"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().Text(), std::string("parse bool: parsing \"") + bad +
                                      "\": invalid syntax");
  }
}

}  // namespace
}  // namespace platform::cli
