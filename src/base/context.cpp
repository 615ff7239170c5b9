#include "base/context.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "base/host_wait.h"
#include "base/thread_stripe.h"

namespace base {

const ErrorKind kCanceled{"context canceled"};
const ErrorKind kDeadlineExceeded{"context deadline exceeded"};
const ErrorKind kIdleTimeout{"idle timeout exceeded"};

namespace detail {

// The end state shared by a cancellable context and the value contexts below it.
//
// Many threads may hang children on one state at once (every call of a gene is a child of the
// gene's context), and each child registers and drops an end callback. While that stays
// uncontended the callbacks live in one list; the first time two threads meet on the lock, the
// state grows one list per thread stripe, so that they stop queueing behind each other. A list
// is ordered by id, as callbacks are added, and keeps its room when they go: a call registers
// and drops several callbacks on the same states, which would otherwise allocate each time.
class DoneState {
 public:
  explicit DoneState(std::optional<TimePoint> deadline, bool never_ends = false)
      : never_ends_(never_ends), deadline_(deadline) {}

  // Ends the state once; later calls are ignored. Callbacks run unlocked: those registered
  // by one thread in the order it registered them.
  void End(Error err, Error cause) {
    Callbacks callbacks;
    Stripes* stripes;
    {
      std::lock_guard lock(mu_);
      if (done_.load(std::memory_order_relaxed)) return;
      err_.emplace(std::move(err));
      cause_.emplace(std::move(cause));
      done_.store(true, std::memory_order_release);
      callbacks.swap(callbacks_);
      stripes = stripes_.load(std::memory_order_acquire);
    }
    cv_.notify_all();
    for (auto& [id, fn] : callbacks)
      fn();
    if (stripes == nullptr) return;
    for (Stripe& stripe : *stripes) {
      Callbacks part;
      {
        std::lock_guard lock(stripe.mu);
        stripe.closed = true;
        part.swap(stripe.callbacks);
      }
      for (auto& [id, fn] : part)
        fn();
    }
  }

  bool Done() const { return done_.load(std::memory_order_acquire); }
  std::optional<Error> Err() const {
    std::lock_guard lock(mu_);
    return err_;
  }
  std::optional<Error> Cause() const {
    std::lock_guard lock(mu_);
    return cause_;
  }
  std::optional<TimePoint> deadline() const { return deadline_; }

  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return Done(); });
  }
  bool WaitUntil(TimePoint until) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, until, [&] { return Done(); });
  }

  std::uint64_t OnDone(std::function<void()> fn) {
    // Nothing would ever run what a state that cannot end holds.
    if (never_ends_) return 0;
    if (Stripes* stripes = stripes_.load(std::memory_order_acquire)) {
      const std::size_t index = ThisThreadStripe();
      Stripe& stripe = (*stripes)[index];
      {
        std::lock_guard lock(stripe.mu);
        if (!stripe.closed) {
          const std::uint64_t id = (++stripe.next_id << kStripeBits) | (index + 1);
          stripe.callbacks.emplace_back(id, std::move(fn));
          return id;
        }
      }
      fn();
      return 0;
    }
    {
      std::unique_lock lock(mu_, std::try_to_lock);
      if (!lock.owns_lock()) {
        lock.lock();
        if (!Done() && stripes_.load(std::memory_order_relaxed) == nullptr) {
          owned_stripes_ = std::make_unique<Stripes>();
          stripes_.store(owned_stripes_.get(), std::memory_order_release);
        }
      }
      if (!Done()) {
        const std::uint64_t id = ++next_id_ << kStripeBits;
        callbacks_.emplace_back(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }

  void RemoveOnDone(std::uint64_t id) {
    if (id == 0) return;
    const std::uint64_t slot = id & ((1u << kStripeBits) - 1);
    if (slot == 0) {
      std::lock_guard lock(mu_);
      Erase(callbacks_, id);
      return;
    }
    // The id came from a stripe, so the stripes exist.
    Stripe& stripe = (*stripes_.load(std::memory_order_acquire))[slot - 1];
    std::lock_guard lock(stripe.mu);
    Erase(stripe.callbacks, id);
  }

 private:
  using Callbacks = std::vector<std::pair<std::uint64_t, std::function<void()>>>;

  static void Erase(Callbacks& callbacks, std::uint64_t id) {
    // Mostly the newest: a scope drops what it registered before those around it do.
    if (!callbacks.empty() && callbacks.back().first == id) return callbacks.pop_back();
    const auto it = std::lower_bound(
        callbacks.begin(), callbacks.end(), id,
        [](const auto& entry, std::uint64_t wanted) { return entry.first < wanted; });
    if (it != callbacks.end() && it->first == id) callbacks.erase(it);
  }
  // The low bits of a callback id: 0 for the main map, else its stripe plus one.
  static constexpr unsigned kStripeBits = 5;
  static_assert(kThreadStripes < (1u << kStripeBits));
  struct alignas(64) Stripe {
    std::mutex mu;
    bool closed = false;
    std::uint64_t next_id = 0;
    Callbacks callbacks;
  };
  using Stripes = std::array<Stripe, kThreadStripes>;

  const bool never_ends_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> done_{false};
  std::optional<Error> err_;
  std::optional<Error> cause_;
  std::optional<TimePoint> deadline_;
  std::uint64_t next_id_ = 0;
  Callbacks callbacks_;
  std::unique_ptr<Stripes> owned_stripes_;
  std::atomic<Stripes*> stripes_{nullptr};
};

}  // namespace detail

using detail::DoneState;

struct Context::Private {};

struct ContextFactory {
  static std::shared_ptr<Context> Make(const ContextPtr& parent, std::shared_ptr<DoneState> done,
                                       Timers* timers, const void* key = nullptr,
                                       std::shared_ptr<const void> value = nullptr) {
    return std::make_shared<Context>(Context::Private{}, parent, std::move(done), timers, key,
                                     std::move(value));
  }

  // A child with its own end state, ended with the parent's reason when the parent ends.
  static std::shared_ptr<Context> MakeCancellable(const ContextPtr& parent,
                                                  std::optional<TimePoint> deadline) {
    auto parent_deadline = parent->Deadline();
    if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
    auto state = std::make_shared<DoneState>(deadline);
    auto ctx = Make(parent, state, parent->timers_);
    std::weak_ptr<DoneState> weak = state;
    std::weak_ptr<const Context> weak_parent = parent;
    ctx->parent_link_ = parent->OnDone([weak, weak_parent] {
      auto child = weak.lock();
      auto p = weak_parent.lock();
      if (!child || !p) return;
      child->End(p->Err().value_or(Error(kCanceled)), p->Cause().value_or(Error(kCanceled)));
    });
    return ctx;
  }

  static const std::shared_ptr<DoneState>& State(const Context& c) { return c.done_; }
  static Timers* TimersOf(const Context& c) { return c.timers_; }

  static CancelCauseFunc CancelWithCause(const std::shared_ptr<Context>& ctx) {
    std::weak_ptr<DoneState> weak = ctx->done_;
    return [weak](Error cause) {
      if (auto state = weak.lock()) state->End(Error(kCanceled), std::move(cause));
    };
  }
  // The same with the plain cause, holding the state itself rather than the function above:
  // contexts are made for every call, and each function wrapped in another allocated twice.
  static CancelFunc Cancel(const std::shared_ptr<Context>& ctx) {
    std::weak_ptr<DoneState> weak = ctx->done_;
    return [weak] {
      if (auto state = weak.lock()) state->End(Error(kCanceled), Error(kCanceled));
    };
  }
};

Context::Context(const Private&, ContextPtr parent, std::shared_ptr<DoneState> done, Timers* timers,
                 const void* key, std::shared_ptr<const void> value)
    : parent_(std::move(parent)),
      done_(std::move(done)),
      timers_(timers),
      key_(key),
      value_(std::move(value)) {}

Context::~Context() {
  if (parent_ && parent_link_ != 0) parent_->RemoveOnDone(parent_link_);
}

bool Context::Done() const {
  return done_->Done();
}
std::optional<Error> Context::Err() const {
  return done_->Err();
}
std::optional<Error> Context::Cause() const {
  return done_->Cause();
}
std::optional<TimePoint> Context::Deadline() const {
  return done_->deadline();
}
void Context::Wait() const {
  done_->Wait();
}
bool Context::WaitUntil(TimePoint until) const {
  return done_->WaitUntil(until);
}
std::uint64_t Context::OnDone(std::function<void()> fn) const {
  return done_->OnDone(std::move(fn));
}
void Context::RemoveOnDone(std::uint64_t id) const {
  done_->RemoveOnDone(id);
}

const void* Context::FindValue(const void* key) const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->key_ == key) return c->value_.get();
  }
  return nullptr;
}

ContextPtr Background() {
  static const ContextPtr background = ContextFactory::Make(
      nullptr, std::make_shared<DoneState>(std::nullopt, /*never_ends=*/true), &SystemTimers());
  return background;
}

std::pair<ContextPtr, CancelCauseFunc> WithCancelCause(const ContextPtr& parent) {
  auto ctx = ContextFactory::MakeCancellable(parent, std::nullopt);
  return {ctx, ContextFactory::CancelWithCause(ctx)};
}

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent) {
  auto ctx = ContextFactory::MakeCancellable(parent, std::nullopt);
  CancelFunc cancel = ContextFactory::Cancel(ctx);
  return {std::move(ctx), std::move(cancel)};
}

std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, TimePoint deadline) {
  auto ctx = ContextFactory::MakeCancellable(parent, deadline);
  std::weak_ptr<DoneState> weak = ContextFactory::State(*ctx);
  auto end_at_deadline = [weak] {
    if (auto state = weak.lock()) state->End(Error(kDeadlineExceeded), Error(kDeadlineExceeded));
  };
  Timers& timers = ctx->timers();
  if (timers.Now() >= deadline) {
    end_at_deadline();
  } else {
    Timers::Id timer = timers.Schedule(deadline, end_at_deadline);
    ctx->OnDone([&timers, timer] { timers.Cancel(timer); });
  }
  CancelFunc cancel = ContextFactory::Cancel(ctx);
  return {std::move(ctx), std::move(cancel)};
}

std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Nanos timeout) {
  return WithDeadline(parent, parent->timers().Now() + timeout);
}

ContextPtr WithTimers(const ContextPtr& parent, Timers& timers) {
  return ContextFactory::Make(parent, ContextFactory::State(*parent), &timers);
}

ContextPtr WithValueErased(const ContextPtr& parent, const void* key,
                           std::shared_ptr<const void> value) {
  return ContextFactory::Make(parent, ContextFactory::State(*parent),
                              ContextFactory::TimersOf(*parent), key, std::move(value));
}

namespace {

// The last activity of an idle context, as steady-clock ticks; a signal is one
// relaxed store, so signalling never blocks.
struct IdleActivity {
  std::atomic<Nanos::rep> last;
  std::atomic<Timers::Id> timer{0};
  // Host waits under way (HostWaitScope); while any is, the window does not run out.
  std::atomic<int> waiting{0};
  Timers* timers;
  void Kick() { last.store(timers->Now().time_since_epoch().count(), std::memory_order_relaxed); }
};

const ContextKey<std::shared_ptr<IdleActivity>> kIdleKey("idle-activity");

// Fires at the earliest moment the window could have passed; when activity came
// since, waits again for the rest of the window from the last signal.
void ArmIdleTimer(const std::shared_ptr<IdleActivity>& activity, Nanos window,
                  const std::weak_ptr<DoneState>& weak_state, TimePoint at) {
  std::weak_ptr<IdleActivity> weak_activity = activity;
  activity->timer = activity->timers->Schedule(at, [weak_activity, window, weak_state] {
    auto state = weak_state.lock();
    auto act = weak_activity.lock();
    if (!state || !act || state->Done()) return;
    if (act->waiting.load() > 0) act->Kick();
    TimePoint expiry = TimePoint(Nanos(act->last.load(std::memory_order_relaxed))) + window;
    if (act->timers->Now() >= expiry) {
      state->End(Error(kCanceled), Error(kIdleTimeout));
    } else {
      ArmIdleTimer(act, window, weak_state, expiry);
    }
  });
}

}  // namespace

std::pair<ContextPtr, CancelFunc> NewIdleContext(const ContextPtr& parent, Nanos window) {
  auto [base_ctx, cancel] = WithCancel(parent);
  auto activity = std::make_shared<IdleActivity>();
  activity->timers = &base_ctx->timers();
  activity->Kick();
  auto ctx = WithValue(base_ctx, kIdleKey, activity);
  const auto& state = ContextFactory::State(*ctx);
  ArmIdleTimer(activity, window, state, activity->timers->Now() + window);
  std::weak_ptr<IdleActivity> weak_activity = activity;
  state->OnDone([weak_activity] {
    if (auto act = weak_activity.lock()) act->timers->Cancel(act->timer.load());
  });
  return {std::move(ctx), std::move(cancel)};
}

ContextPtr WithoutIdleKicks(const ContextPtr& ctx) {
  return WithValue(ctx, kIdleKey, std::shared_ptr<IdleActivity>());
}

void KickIdleTimeout(const ContextPtr& ctx) {
  if (auto* activity = ctx->Value(kIdleKey); activity && *activity) (*activity)->Kick();
}

HostWaitScope::HostWaitScope(const ContextPtr& ctx) {
  if (auto* activity = ctx->Value(kIdleKey); activity && *activity) {
    (*activity)->waiting.fetch_add(1);
    activity_ = *activity;
  }
}

HostWaitScope::~HostWaitScope() {
  if (!activity_) return;
  auto* activity = static_cast<IdleActivity*>(activity_.get());
  // The window restarts from the end of the wait, before the wait stops counting.
  activity->Kick();
  activity->waiting.fetch_sub(1);
}

bool IsIdleTimeout(const ContextPtr& ctx) {
  auto cause = ctx->Cause();
  return cause && cause->Is(kIdleTimeout);
}

}  // namespace base
