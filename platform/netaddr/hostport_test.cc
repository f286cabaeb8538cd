/*
 * Table-driven checks of SplitHostPort: accepted inputs compare both returned views, and refused
 * ones compare the full error text, including the quoted input.
 */
#include "platform/netaddr/hostport.h"

#include <gtest/gtest.h>

namespace platform::netaddr {
namespace {

TEST(SplitHostPortTest, Accepted) {
  struct Case {
    // string_view members suffice because every case is a string literal that outlives the loop.
    std::string_view in, host, port;
  } cases[] = {
      {"h1:2379", "h1", "2379"},
      {":2379", "", "2379"},
      {"h1:", "h1", ""},
      {"h1:http", "h1", "http"},
      {" h1:1", " h1", "1"},
      {"[::1]:2379", "::1", "2379"},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", "1"},
      {"[]:1", "", "1"},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.in);
    // The streamed message is built only when the assertion fails, so error() is read only when no
    // value came back, and ASSERT ends the test before got is dereferenced.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->first, c.host) << c.in;
    EXPECT_EQ(got->second, c.port) << c.in;
  }
}

TEST(SplitHostPortTest, Refused) {
  struct Case {
    std::string_view in, error;
  } cases[] = {
      {"", "missing port in address"},
      {"host", "address host: missing port in address"},
      {"::1", "address ::1: too many colons in address"},
      {"fe80::1:2379", "address fe80::1:2379: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1", "address [::1: missing ']' in address"},
      {"[::1]::1", "address [::1]::1: too many colons in address"},
      {"[::1]x:1", "address [::1]x:1: missing port in address"},
      {"[a[b]:1", "address [a[b]:1: unexpected '[' in address"},
      {"a[b:1", "address a[b:1: unexpected '[' in address"},
      {"a]b:1", "address a]b:1: unexpected ']' in address"},
      {"[a]:1]", "address [a]:1]: unexpected ']' in address"},
      {"[a]:]", "address [a]:]: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    // The first case is the empty input, whose error carries no "address ...:" prefix.
    EXPECT_EQ(got.error().Text(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace platform::netaddr
