/*
 * Checks that each fixed value has its text and that StatusCodeErr returns that same value for its
 * code, with out-of-range codes falling back to ErrUnknown. It also checks that a Status joins the
 * fixed text and the server message.
 */
#include "ombrix/gravellin/adminclient/status.h"

#include <gtest/gtest.h>

namespace ombrix::gravellin::adminclient {
namespace {

TEST(StatusErrorsTest, TextsAndCodes) {
  struct Case {
    int code;
    const platform::errors::Error& value;
    const char* text;
  } cases[] = {
      {0, ErrUnknown(), "unknown"},
      {2, ErrTimeout(), "timeout"},
      {3, ErrUnavailable(), "unavailable"},
      {4, ErrInvalidState(), "invalid state"},
      {5, ErrClusterIDMismatch(), "cluster ID mismatch"},
      {6, ErrClusterAlreadyBootstrapped(), "cluster already boostrapped"},
      {7, ErrNotAClusterMember(), "not a cluster member"},
      {8, ErrClusterMembersAccess(), "error when accesssing cluster members"},
      {9, ErrLocalKVStore(), "local KV store error"},
      {10, ErrNamespaceMemberNotFound(), "namespace member not found"},
      {11, ErrIsANamespaceMember(), "is a namespace member"},
      {12, ErrSoleNamespaceMember(), "cannot remove sole namespace member"},
      {13, ErrRemovePending(), "remove is pending"},
      {14, ErrUserAlreadyExists(), "user already exists"},
      {15, ErrUserNotFound(), "user not found"},
      {16, ErrMemberLearnerNotReady(), "member learner not ready to be promoted"},
      {17, ErrAuthenticationFailed(),
       "authentication failed; invalid username or password"},
      {-1, ErrUnknown(), "unknown"},
      {18, ErrUnknown(), "unknown"},
      {INT32_MIN, ErrUnknown(), "unknown"},
  };
  // Each case checks both the value's text and the value's identity as returned by StatusCodeErr.
  // -1, 18 and INT32_MIN test both sides of the 2..17 range, down to the lowest int32.
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.Text(), c.text);
    EXPECT_EQ(StatusCodeErr(c.code), c.value) << c.code;
  }
}

// The message is kept byte for byte, including a newline and non-ASCII text. Two Status errors
// from the same code share Err, yet remain unequal, because each NewStatus call makes a new error.
TEST(StatusErrorsTest, StatusCarriesValueAndMessage) {
  platform::errors::Error a = NewStatus(2, "slow\n é ");
  platform::errors::Error b = NewStatus(2, "");
  ASSERT_NE(a.As<Status>(), nullptr);
  EXPECT_EQ(a.Text(), "timeout: slow\n é ");
  EXPECT_EQ(b.Text(), "timeout: ");
  EXPECT_EQ(a.As<Status>()->Err, b.As<Status>()->Err);  // the same value
  EXPECT_EQ(a.As<Status>()->Msg, "slow\n é ");
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace ombrix::gravellin::adminclient
