#include "platform/log/logtest.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskTimeColumnsTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"2024-05-01T09:15:00.042+0200\tWARN\tm\n", "<time>\tWARN\tm\n"},
      {"2024-05-01T09:15:00.042Z write error: x\n", "<time> write error: x\n"},
      {"a\n2024-05-01T09:15:00.042-0330\tERROR\n\tf.cc:1\n",
       "a\n<time>\tERROR\n\tf.cc:1\n"},
      // Not a time column: too short, a letter for a digit, no zone, or
      // not at the start of a line.
      {"2024-05-01T09:15:00.04Z", "2024-05-01T09:15:00.04Z"},
      {"2024-05-01T09:15:0x.042Z", "2024-05-01T09:15:0x.042Z"},
      {"2024-05-01T09:15:00.042\t", "2024-05-01T09:15:00.042\t"},
      {"2024-05-01T09:15:00.042+02", "2024-05-01T09:15:00.042+02"},
      {"x2024-05-01T09:15:00.042Z", "x2024-05-01T09:15:00.042Z"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::log::MaskTimeColumns(c.in), c.want) << c.in;
  }
}

}  // namespace
