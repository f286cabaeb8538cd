/*
 * Tests the cancellation contexts: a background context that never ends, timeouts that end at once
 * when zero or negative, stay in the future when huge and wake a waiter when they pass,
 * cancellation and its error text, a parent's end reaching its child, Signal::WaitFirst over one
 * or two signals, and values looked up by typed keys. Each test that calls WithTimeout also calls
 * the cancel function it returns before leaving.
 */
#include "platform/context/context.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform::context {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_EQ(bg.Done(), nullptr);
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
}

TEST(ContextTest, ZeroAndNegativeTimeoutsHaveAlreadyEnded) {
  // Both durations put the deadline at or before the moment of creation, so Done is already closed
  // and the error is already set, with no wait at all.
  for (Duration d : {Duration(0), Duration(-5s)}) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), d);
    ASSERT_NE(ctx.Done(), nullptr);
    EXPECT_TRUE(ctx.Done()->IsClosed());
    EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded());
    EXPECT_TRUE(ctx.Err().IsTimeout());
    cancel();  // the deadline stays the reason
    EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded());
  }
}

TEST(ContextTest, CancelBeforeDeadline) {
  // An hour will not pass while the test runs, so any end seen here can only come from cancel.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Done()->IsClosed());
  cancel();
  EXPECT_TRUE(ctx.Done()->IsClosed());
  EXPECT_EQ(ctx.Err(), ErrCanceled());
  EXPECT_EQ(ctx.Err().Text(), "context canceled");
  EXPECT_FALSE(ctx.Err().IsTimeout());
}

TEST(ContextTest, HugeTimeoutSaturates) {
  // Now plus INT64_MAX would overflow the clock, and a wrapped deadline would lie in the past and
  // end the context at once; the checks below need a future deadline and no error.
  auto [ctx, cancel] =
      WithTimeout(Context::Background(), Duration(INT64_MAX));
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_GT(*ctx.Deadline(), Clock::now());
  EXPECT_FALSE(ctx.Err());
  cancel();
}

TEST(ContextTest, DeadlineWakesWaiter) {
  // The clock is read before the deadline is made, so the wait measured
  // can never be shorter than the timeout.
  const auto start = Clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ctx.Done()->Wait();
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 20ms);
  EXPECT_LT(took, 5s);  // generous: test machines get busy
  EXPECT_EQ(ctx.Err().Text(), "context deadline exceeded");
  cancel();
}

TEST(ContextTest, WaitFirstTakesWhicheverCloses) {
  Signal done;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  std::thread closer([&done] { done.Close(); });
  // WaitFirst returns the index of the signal that closed first: 0 for the first argument, 1 for
  // the second; only done closes here, so 1.
  EXPECT_EQ(Signal::WaitFirst(*ctx.Done(), &done), 1);
  closer.join();

  Signal other;
  std::thread canceller([&cancel] { cancel(); });
  // other never closes, and cancel closes ctx's Done, so the index is 0.
  EXPECT_EQ(Signal::WaitFirst(*ctx.Done(), &other), 0);
  canceller.join();
}

TEST(ContextTest, WaitFirstWithoutSecondSignal) {
  Signal a;
  std::thread closer([&a] { a.Close(); });
  // A null second signal is allowed, and the wait then rests on a alone.
  EXPECT_EQ(Signal::WaitFirst(a, nullptr), 0);
  closer.join();
}

TEST(ContextTest, ParentEndsChild) {
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 1h);
  auto [child, cancel_child] = WithTimeout(parent, 2h);
  // The child asks for two hours but cannot outlive its parent, so it takes the parent's earlier
  // deadline.
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  cancel_parent();
  EXPECT_TRUE(child.Done()->IsClosed());
  // The child reports the parent's reason, canceled, though its own cancel has not yet run.
  EXPECT_EQ(child.Err(), ErrCanceled());
  cancel_child();
}

// Two enum types with the same underlying value, to show that a key matches on its type as well as
// on its number.
enum class KeyA : int {};
enum class KeyB : int {};

TEST(ContextTest, ValuesByTypedKey) {
  Context ctx = WithValue(Context::Background(), KeyA{0}, std::string("abc"));
  ASSERT_NE(ctx.Value(KeyA{0}), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*ctx.Value(KeyA{0})), "abc");
  EXPECT_EQ(ctx.Value(KeyB{0}), nullptr);  // same number, other type
  EXPECT_EQ(ctx.Value(0), nullptr);
  EXPECT_EQ(ctx.Value(KeyA{1}), nullptr);
  // The inner value shadows the outer one under the same key, and may hold a value of another
  // type.
  Context inner = WithValue(ctx, KeyA{0}, 7);
  EXPECT_EQ(std::any_cast<int>(*inner.Value(KeyA{0})), 7);
  EXPECT_EQ(inner.Done(), nullptr);  // values do not make a context end
}

}  // namespace
}  // namespace platform::context
