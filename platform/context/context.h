// Cancellation contexts and one-shot signals.
//
// A Context is a cheap, copyable handle. Background() never ends and has no
// done signal. WithTimeout derives a context whose deadline is now plus the
// duration (saturating, never overflowing; a zero or negative duration has
// already ended) and a cancel function. A derived context ends at the first
// of: its deadline, its cancel function, its parent's end. Err() then tells
// why, as one of two fixed values: ErrDeadlineExceeded() or ErrCanceled();
// the first reason wins and never changes.
//
// WithValue attaches a value under a key. Keys are values of an integral or
// enum type; a key matches only a key of the same type and value, so a
// package that keeps its key type private cannot collide with any other.
//
// Signal is a one-shot signal that any number of tasks can wait on, alone or
// together with a second one (WaitFirst). A signal made with a deadline counts
// as closed from that instant on. Signals need no thread of their own: waiters
// wait with the nearest deadline as their time limit.
#ifndef PLATFORM_CONTEXT_CONTEXT_H_
#define PLATFORM_CONTEXT_CONTEXT_H_

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/errors/errors.h"

namespace platform::context {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// now + d, clamped to the range of TimePoint.
TimePoint AddSaturating(TimePoint now, Duration d);

class Signal {
 public:
  // A signal that closes only by Close().
  Signal();
  // A signal that also counts as closed from `deadline` on; `parent`, when
  // given, closes this one with it.
  Signal(std::optional<TimePoint> deadline, const Signal* parent);

  // Closes the signal with `reason`. A signal that has already ended (by an
  // earlier Close, its deadline or its parent) is left as it is. Safe to call
  // more than once and from any thread.
  void Close(platform::errors::Error reason = {}) const;
  bool IsClosed() const;
  // The reason given by the first Close, or `deadline_reason` when the
  // signal closed by passing its deadline, or the parent's reason.
  platform::errors::Error Reason(
      const platform::errors::Error& deadline_reason) const;

  // Blocks until the signal is closed.
  void Wait() const;
  // Blocks until `a` or `b` is closed (`b` may be null: wait for `a` alone).
  // Returns 0 when `a` was found closed, 1 when `b` was. When both are
  // closed, either may be reported.
  static int WaitFirst(const Signal& a, const Signal* b);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class Context {
 public:
  // The background context: never ends, carries nothing.
  static Context Background();

  // The done signal, or nullptr for a context that can never end.
  const Signal* Done() const;
  // No error while the context runs; after its end ErrDeadlineExceeded() or
  // ErrCanceled().
  platform::errors::Error Err() const;
  std::optional<TimePoint> Deadline() const;

  // The value stored under `key` by this context or an ancestor, nearest
  // first; nullptr when there is none.
  template <class K>
  const std::any* Value(K key) const {
    static_assert(std::is_integral_v<K> || std::is_enum_v<K>);
    return Lookup(typeid(K), static_cast<std::int64_t>(key));
  }

  struct Node;

 private:
  friend std::pair<Context, std::function<void()>> WithTimeout(Context,
                                                                Duration);
  template <class K>
  friend Context WithValue(Context, K, std::any);
  friend Context WithValueImpl(Context, const std::type_info&, std::int64_t,
                               std::any);
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const std::any* Lookup(const std::type_info& type, std::int64_t key) const;

  std::shared_ptr<const Node> node_;
};

// "context deadline exceeded" (a time-out) and "context canceled".
const platform::errors::Error& ErrDeadlineExceeded();
const platform::errors::Error& ErrCanceled();

// A child of `parent` that ends `timeout` from now at the latest, and the
// function that cancels it (idempotent; call it on every way out).
std::pair<Context, std::function<void()>> WithTimeout(Context parent,
                                                      Duration timeout);

Context WithValueImpl(Context parent, const std::type_info& type,
                      std::int64_t key, std::any value);

template <class K>
Context WithValue(Context parent, K key, std::any value) {
  static_assert(std::is_integral_v<K> || std::is_enum_v<K>);
  return WithValueImpl(std::move(parent), typeid(K),
                       static_cast<std::int64_t>(key), std::move(value));
}

}  // namespace platform::context

#endif  // PLATFORM_CONTEXT_CONTEXT_H_
