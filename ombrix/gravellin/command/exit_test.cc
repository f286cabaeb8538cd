/*
 * Checks the exit-code mapping by table and over every server status code. Death tests check that
 * ExitWithError writes exactly one "Error:" line and exits with the mapped code.
 */
#include "ombrix/gravellin/command/exit.h"

#include <gtest/gtest.h>

#include "ombrix/gravellin/adminclient/status.h"
#include "ombrix/netclient/errors.h"

namespace ombrix::gravellin::command {
namespace {

namespace ac = ombrix::gravellin::adminclient;
namespace nc = ombrix::netclient;
using platform::errors::Error;

// Wraps `err` in an admin Status, as the client reports server failures; the message defaults to
// empty.
Error StatusWith(const Error& err, std::string msg = "") {
  return Error(std::make_shared<ac::Status>(err, std::move(msg)));
}

TEST(ExitCodeTest, MapsByIdentity) {
  struct Case {
    Error err;
    int code;
  } cases[] = {
      {Error(), 0},
      {nc::ErrAgentUnreachable(), 127},
      {nc::ErrIO(), 127},
      {nc::ErrSerializationFailure(), 127},
      {nc::ErrRequestTimedOut(), 2},
      {platform::errors::New("agent unreachable"), 1},
      {platform::errors::New("request timed out"), 1},
      {platform::errors::New("address host: missing port in address"), 1},
      {StatusWith(ac::ErrTimeout(), "slow"), 2},
      {StatusWith(ac::ErrUnknown()), 1},
      {StatusWith(platform::errors::New("timeout")), 1},
      {StatusWith(nc::ErrIO()), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adminClientErrToAdminCommandExitErrCode(c.err), c.code)
        << c.err.Text();
  }
  // Every server status code: 2..9 keep their number, 10..17 gain two, and
  // the unlisted ones are generic failures.
  const int want[] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19};
  // Runs one past each end of the server codes: -1 and 18 lie outside want's 18 entries and expect
  // 1, while code 10, for example, expects want[10] = 12. The range check also keeps the index in
  // bounds.
  for (int code = -1; code <= 18; ++code) {
    const int expected = code >= 0 && code <= 17 ? want[code] : 1;
    EXPECT_EQ(adminClientErrToAdminCommandExitErrCode(ac::NewStatus(code, "m")),
              expected)
        << "status code " << code;
  }
}

// Each EXPECT_EXIT runs its call in a child process, then matches the exit code and the whole
// standard error against the anchored pattern.
TEST(ExitWithErrorTest, WritesTheErrorLineAndExits) {
  EXPECT_EXIT(ExitWithError(nc::ErrAgentUnreachable()),
              testing::ExitedWithCode(127), "^Error: agent unreachable\n$");
  EXPECT_EXIT(ExitWithError(nc::ErrRequestTimedOut()), testing::ExitedWithCode(2),
              "^Error: request timed out\n$");
  EXPECT_EXIT(ExitWithError(ac::NewStatus(17, "")), testing::ExitedWithCode(19),
              "^Error: authentication failed; invalid username or password: \n$");
  EXPECT_EXIT(ExitWithError(ac::NewStatus(0, "odd")), testing::ExitedWithCode(1),
              "^Error: unknown: odd\n$");
}

}  // namespace
}  // namespace ombrix::gravellin::command
