/*
 * Implements signals and cancellation contexts over one process-wide lock and condition variable.
 * A Signal wraps a shared State that is closed explicitly, or counts as closed once its own or an
 * ancestor's deadline passes. Copies of a Signal share that State, so closing one copy closes them
 * all. Waiters loop on the shared condition variable with the nearest deadline in the chain as
 * their time limit, because passing a deadline sends no notification. A Context is an immutable
 * chain of Nodes: WithTimeout adds a node with its own Signal parented to the parent's, and
 * WithValue adds a node that keeps the parent's signal and deadline and carries one keyed value.
 */
#include "platform/context/context.h"

#include <condition_variable>
#include <mutex>

namespace platform::context {

using platform::errors::Error;

namespace {

// All signals share one lock and one condition variable: the tool has a
// handful of tasks, and one wake-up channel lets a task wait for any set of
// signals without registering itself with each of them.
struct Hub {
  std::mutex mu;
  std::condition_variable cv;
};

Hub& TheHub() {
  // A function-local static, created on first use; its initialization is thread-safe.
  static Hub hub;
  return hub;
}

}  // namespace

struct Signal::State {
  bool closed = false;  // guarded by the hub's lock
  Error reason;         // guarded by the hub's lock
  std::optional<TimePoint> deadline;
  std::shared_ptr<State> parent;

  // Both need the hub's lock held.
  bool ClosedLocked(TimePoint now) const {
    // Recurses up the parent chain: a signal is closed when it or any ancestor is closed or past
    // its deadline.
    if (closed) return true;
    if (deadline && now >= *deadline) return true;
    return parent && parent->ClosedLocked(now);
  }
  std::optional<TimePoint> NearestDeadline() const {
    std::optional<TimePoint> d = deadline;
    if (parent) {
      std::optional<TimePoint> p = parent->NearestDeadline();
      // Keeps the earliest deadline found along the chain.
      if (p && (!d || *p < *d)) d = p;
    }
    return d;
  }
};

TimePoint AddSaturating(TimePoint now, Duration d) {
  const auto max = TimePoint::max().time_since_epoch();
  const auto min = TimePoint::min().time_since_epoch();
  const auto t = now.time_since_epoch();
  const auto dd = std::chrono::duration_cast<TimePoint::duration>(d);
  // Compares against the remaining headroom so that an overflowing sum is never formed; a huge
  // timeout yields TimePoint::max().
  if (dd.count() > 0 && t > max - dd) return TimePoint::max();
  if (dd.count() < 0 && t < min - dd) return TimePoint::min();
  return now + dd;
}

Signal::Signal() : state_(std::make_shared<State>()) {}

Signal::Signal(std::optional<TimePoint> deadline, const Signal* parent)
    : state_(std::make_shared<State>()) {
  state_->deadline = deadline;
  // Shares the parent's State, so the child sees a later Close of the parent without registering
  // with it.
  if (parent) state_->parent = parent->state_;
}

void Signal::Close(Error reason) const {
  Hub& hub = TheHub();
  {
    std::lock_guard<std::mutex> lock(hub.mu);
    // A signal already closed, by an earlier Close, its deadline or its
    // parent, keeps the reason it ended with.
    if (state_->ClosedLocked(Clock::now())) return;
    state_->closed = true;
    state_->reason = std::move(reason);
  }
  // Notified after the lock is released. Every waiter wakes and rechecks, since all waiters share
  // one condition variable.
  hub.cv.notify_all();
}

bool Signal::IsClosed() const {
  std::lock_guard<std::mutex> lock(TheHub().mu);
  return state_->ClosedLocked(Clock::now());
}

Error Signal::Reason(const Error& deadline_reason) const {
  std::lock_guard<std::mutex> lock(TheHub().mu);
  const TimePoint now = Clock::now();
  // Walks from the nearest node up. At each level an explicit Close is checked before that level's
  // deadline.
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->closed) return s->reason;
    if (s->deadline && now >= *s->deadline) return deadline_reason;
  }
  // The signal has not ended, so the reason is an empty Error.
  return Error();
}

void Signal::Wait() const { WaitFirst(*this, nullptr); }

int Signal::WaitFirst(const Signal& a, const Signal* b) {
  Hub& hub = TheHub();
  std::unique_lock<std::mutex> lock(hub.mu);
  // Loops because notify_all wakes waiters on any signal's Close, and waits may also wake
  // spuriously; each pass rechecks both signals first.
  for (;;) {
    const TimePoint now = Clock::now();
    if (a.state_->ClosedLocked(now)) return 0;
    // a is checked first, so the result is 0 whenever both are found closed.
    if (b && b->state_->ClosedLocked(now)) return 1;
    std::optional<TimePoint> d = a.state_->NearestDeadline();
    if (b) {
      std::optional<TimePoint> db = b->state_->NearestDeadline();
      if (db && (!d || *db < *d)) d = db;
    }
    // A deadline of TimePoint::max(), as a saturated timeout gives, is waited on with no time
    // limit.
    if (d && *d != TimePoint::max()) {
      hub.cv.wait_until(lock, *d);
    } else {
      hub.cv.wait(lock);
    }
  }
}

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::optional<Signal> done;  // set by WithTimeout; inherited otherwise
  std::optional<TimePoint> deadline;
  // Set by WithValue.
  const std::type_info* key_type = nullptr;
  std::int64_t key = 0;
  std::any value;
};

Context Context::Background() {
  // One shared node, with no done signal and no deadline, serves every Background() call.
  static const std::shared_ptr<const Node> background =
      std::make_shared<const Context::Node>();
  return Context(background);
}

const Signal* Context::Done() const {
  // Points into the node, which this context keeps alive; the pointer is valid while this context
  // or a copy of it exists.
  return node_->done ? &*node_->done : nullptr;
}

Error Context::Err() const {
  // A context without a done signal, such as Background or a WithValue child of it, never ends.
  if (!node_->done) return Error();
  return node_->done->Reason(ErrDeadlineExceeded());
}

std::optional<TimePoint> Context::Deadline() const { return node_->deadline; }

const std::any* Context::Lookup(const std::type_info& type,
                                std::int64_t key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    // Both the key's type and its value must match. The nearest node wins, so a child's value
    // shadows an ancestor's under the same key.
    if (n->key_type && *n->key_type == type && n->key == key) return &n->value;
  }
  return nullptr;
}

namespace {

class ContextError : public platform::errors::ErrorObject {
 public:
  ContextError(const char* text, bool timeout) : text_(text), timeout_(timeout) {}
  std::string Text() const override { return text_; }
  bool IsTimeout() const override { return timeout_; }

 private:
  // Points at one of the string literals passed by the two functions below.
  const char* text_;
  bool timeout_;
};

}  // namespace

const Error& ErrDeadlineExceeded() {
  // One shared instance per error, built on the first call.
  static const Error e(
      std::make_shared<ContextError>("context deadline exceeded", true));
  return e;
}

const Error& ErrCanceled() {
  static const Error e(std::make_shared<ContextError>("context canceled", false));
  return e;
}

std::pair<Context, std::function<void()>> WithTimeout(Context parent,
                                                      Duration timeout) {
  auto node = std::make_shared<Context::Node>();
  TimePoint deadline = AddSaturating(Clock::now(), timeout);
  // A child never outlives its parent's deadline: a 5 s timeout under a parent that ends in 2 s
  // takes the parent's deadline.
  if (parent.node_->deadline && *parent.node_->deadline < deadline) {
    deadline = *parent.node_->deadline;
  }
  node->deadline = deadline;
  // The parent's signal is null for Background, which leaves the new signal without a parent.
  node->done.emplace(deadline, parent.Done());
  node->parent = parent.node_;
  // The cancel function holds a copy that shares the same State, so it stays usable after the
  // context is dropped. Close makes every call after the first do nothing.
  Signal done = *node->done;
  return {Context(std::move(node)), [done] { done.Close(ErrCanceled()); }};
}

Context WithValueImpl(Context parent, const std::type_info& type,
                      std::int64_t key, std::any value) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent.node_;
  // Copies the parent's optional Signal, which shares its State, so the value child ends exactly
  // when the parent does.
  node->done = parent.node_->done;
  node->deadline = parent.node_->deadline;
  node->key_type = &type;
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

}  // namespace platform::context
