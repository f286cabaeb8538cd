/*
 * Checks EditDistance against fixed pairs in both argument orders, since the distance is
 * symmetric. The pairs cover empty input, a swap counted as two edits, case that counts, and
 * multibyte text compared byte by byte.
 */
#include "platform/cli/edit_distance.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::cli {
namespace {

TEST(EditDistanceTest, CountsEdits) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"group", "group", 0},
      {"grop", "group", 1},
      {"gruop", "group", 2},  // a swap is two edits
      {"kitten", "sitting", 3},
      {"GROUP", "group", 5},  // case counts
      {"\xc3\xa9", "e", 2},   // bytes, not characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace platform::cli
