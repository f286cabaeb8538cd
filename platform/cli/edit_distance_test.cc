#include "platform/cli/edit_distance.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::cli {
namespace {

TEST(EditDistanceTest, CountsEdits) {
  struct Case {
    std::string a, b;
    bool ignore_case;
    int want;
  };
  const Case cases[] = {
      {"", "", false, 0},
      {"", "abc", false, 3},
      {"cluster", "cluster", false, 0},
      {"clustr", "cluster", false, 1},
      {"culster", "cluster", false, 2},
      {"kitten", "sitting", false, 3},
      {"CLUSTER", "cluster", false, 7},
      {"CLUSTER", "cluster", true, 0},
      {"Clustr", "cluster", true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b, c.ignore_case), c.want)
        << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a, c.ignore_case), c.want)
        << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace platform::cli
