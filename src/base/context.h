// Context: the cancellation, deadline and value scope of one piece of work.
//
// Contexts form a tree: a child ends when its parent ends, carrying the
// parent's cause; ending a child never touches the parent. Values are looked up
// through the chain by typed key.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/timers.h"

namespace base {

// Ordinary cancellation ("context canceled").
extern const ErrorKind kCanceled;
// A deadline passed ("context deadline exceeded").
extern const ErrorKind kDeadlineExceeded;
// An idle window passed with no activity ("idle timeout exceeded").
extern const ErrorKind kIdleTimeout;

// A typed key for context values; keys compare by address, so each is a
// single named constant.
template <typename T>
class ContextKey {
 public:
  explicit constexpr ContextKey(const char* name) : name_(name) {}
  const char* name() const { return name_; }

 private:
  const char* name_;
};

namespace detail {
class DoneState;
}

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error)>;

class Context {
 public:
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Done() const;
  // kCanceled or kDeadlineExceeded once ended (a cancel with a cause still
  // reports kCanceled here, as the cause is in Cause()).
  std::optional<Error> Err() const;
  // Why the context ended: the cause given to a cancel, or the Err() text.
  std::optional<Error> Cause() const;
  std::optional<TimePoint> Deadline() const;

  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

  // Blocks until the context ends (real time).
  void Wait() const;
  // Blocks until the context ends or `until` (steady clock) passes; true when ended.
  bool WaitUntil(TimePoint until) const;

  // Runs `fn` once when the context ends, on the thread that ends it (at once
  // when already ended). The returned id removes it with RemoveOnDone.
  std::uint64_t OnDone(std::function<void()> fn) const;
  void RemoveOnDone(std::uint64_t id) const;

  // The clock that deadlines and idle windows of this context tree run on.
  Timers& timers() const { return *timers_; }

  // Only the factory functions below construct contexts.
  struct Private;
  Context(const Private&, ContextPtr parent, std::shared_ptr<detail::DoneState> done,
          Timers* timers, const void* key, std::shared_ptr<const void> value);

 private:
  const void* FindValue(const void* key) const;

  ContextPtr parent_;
  std::shared_ptr<detail::DoneState> done_;
  Timers* timers_;
  const void* key_;
  std::shared_ptr<const void> value_;
  // Registration with the parent's done state, dropped when this context goes.
  std::uint64_t parent_link_ = 0;
  friend struct ContextFactory;
};

// A context that never ends, on the system clock.
ContextPtr Background();

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
std::pair<ContextPtr, CancelCauseFunc> WithCancelCause(const ContextPtr& parent);
std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, TimePoint deadline);
std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Nanos timeout);

// Deadlines and idle windows below the returned context run on `timers`
// (a ManualTimers in tests). `timers` must outlive the context tree.
ContextPtr WithTimers(const ContextPtr& parent, Timers& timers);

ContextPtr WithValueErased(const ContextPtr& parent, const void* key,
                           std::shared_ptr<const void> value);

template <typename T>
ContextPtr WithValue(const ContextPtr& parent, const ContextKey<T>& key, T value) {
  return WithValueErased(parent, &key, std::make_shared<const T>(std::move(value)));
}

// A context that ends with kIdleTimeout when no activity is signalled through
// KickIdleTimeout for `window`; the window restarts at every signal. The
// returned function cancels it with the ordinary cause.
std::pair<ContextPtr, CancelFunc> NewIdleContext(const ContextPtr& parent, Nanos window);

// A child of `ctx` from which KickIdleTimeout reaches no idle window: for work
// whose caller alone judges what counts as progress (a stream whose bytes may
// be keep-alives). It still ends when `ctx` ends.
ContextPtr WithoutIdleKicks(const ContextPtr& ctx);

// Signals activity to the nearest idle context in the chain; never blocks, and
// does nothing when there is none.
void KickIdleTimeout(const ContextPtr& ctx);

// True when the context ended because its idle window passed.
bool IsIdleTimeout(const ContextPtr& ctx);

}  // namespace base
