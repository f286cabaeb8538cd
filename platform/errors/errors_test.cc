/*
 * Checks that Errors compare by the object they hold rather than by their text. It also checks
 * that the fixed values and the wrapping errors report text and time-out status as errors.h
 * documents, and that BareErrno recognises only an errno error that is not wrapped.
 */
#include "platform/errors/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace platform::errors {
namespace {

TEST(ErrorsTest, IdentityNotText) {
  Error a = New("agent unreachable");
  Error b = New("agent unreachable");
  Error a2 = a;
  EXPECT_EQ(a, a2);
  // Two New calls with the same text make two objects, so the handles differ even though their
  // texts match.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_EQ(Error(), Error());
  EXPECT_FALSE(Error());
  EXPECT_TRUE(a);
}

TEST(ErrorsTest, FixedValues) {
  EXPECT_EQ(ErrEOF().Text(), "EOF");
  EXPECT_EQ(ErrEOF(), ErrEOF());
  EXPECT_FALSE(ErrEOF().IsTimeout());
  EXPECT_EQ(ErrDeadlineExceeded().Text(), "i/o timeout");
  EXPECT_TRUE(ErrDeadlineExceeded().IsTimeout());
  // Time-out status comes from the object's type, not its text: a plain error reading "i/o
  // timeout" is not a time-out.
  EXPECT_FALSE(New("i/o timeout").IsTimeout());
}

TEST(ErrorsTest, OpErrorWrapsAndClassifies) {
  Error op = NewOpError("dial", "unix", "/tmp/x.sock", ErrDeadlineExceeded());
  EXPECT_EQ(op.Text(), "dial unix /tmp/x.sock: i/o timeout");
  EXPECT_TRUE(op.IsTimeout());
  // inner() returns the wrapped handle itself, so it still compares equal to the fixed value.
  EXPECT_EQ(op.As<OpError>()->inner(), ErrDeadlineExceeded());
  EXPECT_EQ(NewOpError("dial", "unix", "", New("missing address")).Text(),
            "dial unix: missing address");
}

TEST(ErrorsTest, PathErrorWraps) {
  Error epipe = FromErrno(EPIPE);
  Error path = NewPathError("write", "/dev/stdout", epipe);
  EXPECT_EQ(path.Text(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(path.As<PathError>()->inner(), epipe);
  // The errno error is wrapped in a PathError, so BareErrno does not see it.
  EXPECT_EQ(BareErrno(path), 0);
  EXPECT_FALSE(path.IsTimeout());
}

TEST(ErrorsTest, BareErrnoOnlyWhenNotWrapped) {
  Error eintr = FromErrno(EINTR);
  EXPECT_EQ(BareErrno(eintr), EINTR);
  EXPECT_EQ(BareErrno(NewOpError("read", "unix", "", eintr)), 0);
  EXPECT_EQ(BareErrno(New("interrupted system call")), 0);
  // The system's capitalised description comes back with its first letter lowered.
  EXPECT_EQ(FromErrno(ECONNREFUSED).Text(), "connection refused");
}

}  // namespace
}  // namespace platform::errors
