#include "platform/debuginfo/unwind.h"

#include <unwind.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::debuginfo::CallerPcs;

_Unwind_Reason_Code OnFrame(_Unwind_Context* context, void* data) {
  int before_insn = 0;
  const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_insn);
  if (ip == 0) return _URC_END_OF_STACK;
  static_cast<std::vector<std::uintptr_t>*>(data)->push_back(before_insn ? ip : ip - 1);
  return _URC_NO_REASON;
}

struct Walks {
  std::vector<std::uintptr_t> ours;
  std::vector<std::uintptr_t> runtime;
};

// Both walks start in this function (at different calls), then go through
// the same callers.
[[gnu::noinline]] void WalkBoth(Walks* w) {
  w->ours = CallerPcs(128);
  _Unwind_Backtrace(OnFrame, &w->runtime);
  asm volatile("");
}

[[gnu::noinline]] void Recurse(int depth, Walks* w) {
  if (depth == 0) {
    WalkBoth(w);
  } else {
    Recurse(depth - 1, w);
  }
  asm volatile("");  // no tail calls: every level keeps its frame
}

// The C++ runtime's unwinder is the reference: frame for frame, the same
// return addresses.
void ExpectSameCallers(const Walks& w) {
  ASSERT_GE(w.ours.size(), 6u);
  ASSERT_GE(w.runtime.size(), 6u);
  const std::size_t n = std::min(w.ours.size(), w.runtime.size());
  for (std::size_t i = 1; i < n; ++i) {
    EXPECT_EQ(w.ours[i], w.runtime[i]) << "frame " << i;
  }
  // Ours may stop where the runtime's reports a last, empty frame; never
  // much earlier.
  EXPECT_GE(w.ours.size() + 1, w.runtime.size());
}

TEST(CallerPcsTest, SameFramesAsTheRuntimeUnwinder) {
  Walks w;
  Recurse(5, &w);
  ExpectSameCallers(w);
}

TEST(CallerPcsTest, SameFramesOnAnotherThread) {
  Walks w;
  std::thread([&w] { Recurse(3, &w); }).join();
  ExpectSameCallers(w);
}

TEST(CallerPcsTest, StopsAtTheLimit) {
  Walks w;
  Recurse(5, &w);
  EXPECT_EQ(CallerPcs(3).size(), 3u);
}

}  // namespace
