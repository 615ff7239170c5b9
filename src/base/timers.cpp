#include "base/timers.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/thread_stripe.h"

namespace base {
namespace {

// Every gene call schedules and cancels a few timers (deadline, idle window) that almost never
// fire, from many worker threads at once. So the timers live in one part per thread stripe,
// each under its own lock, and the one thread that fires them looks at all parts only when it
// wakes.
class SteadyTimers final : public Timers {
 public:
  SteadyTimers() : thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~SteadyTimers() override {
    thread_.request_stop();
    cv_.notify_all();
  }

  TimePoint Now() const override { return SteadyClock::now(); }

  Id Schedule(TimePoint at, std::function<void()> fn) override {
    const std::size_t index = ThisThreadStripe();
    Stripe& stripe = stripes_[index];
    Id id;
    {
      std::lock_guard lock(stripe.mu);
      id = (++stripe.next_id << kStripeBits) | index;
      stripe.by_id.emplace(id, stripe.due.emplace(at, std::make_pair(id, std::move(fn))));
    }
    // The thread wakes by itself at wake_at_ and looks again; only an earlier timer needs it
    // sooner. Most timers (deadlines, idle windows) are cancelled long before they fall due and
    // replaced by later ones, and waking the thread for each costs more than the work it guards.
    if (at.time_since_epoch().count() < wake_at_.load()) {
      std::lock_guard lock(mu_);
      kicked_ = true;
      cv_.notify_one();
    }
    return id;
  }

  void Cancel(Id id) override {
    Stripe& stripe = stripes_[id & ((Id{1} << kStripeBits) - 1)];
    std::lock_guard lock(stripe.mu);
    auto it = stripe.by_id.find(id);
    if (it == stripe.by_id.end()) return;
    stripe.due.erase(it->second);
    stripe.by_id.erase(it);
  }

 private:
  using Due = std::multimap<TimePoint, std::pair<Id, std::function<void()>>>;
  static constexpr unsigned kStripeBits = 5;
  static_assert(kThreadStripes <= (1u << kStripeBits));
  struct alignas(64) Stripe {
    std::mutex mu;
    Id next_id = 0;
    Due due;
    // Every cancel looks its timer up here rather than walk the due ones.
    std::unordered_map<Id, Due::iterator> by_id;
  };

  void Run(std::stop_token stop) {
    std::vector<std::pair<TimePoint, std::function<void()>>> fire;
    while (!stop.stop_requested()) {
      {
        std::lock_guard lock(mu_);
        kicked_ = false;
      }
      // While the thread looks, any new timer may be earlier than what it finds: Schedule
      // then kicks, and the thread looks again before it waits.
      wake_at_.store(kNever);
      const TimePoint now = SteadyClock::now();
      TimePoint earliest = TimePoint::max();
      for (Stripe& stripe : stripes_) {
        std::lock_guard lock(stripe.mu);
        while (!stripe.due.empty() && stripe.due.begin()->first <= now) {
          auto first = stripe.due.begin();
          fire.emplace_back(first->first, std::move(first->second.second));
          stripe.by_id.erase(first->second.first);
          stripe.due.erase(first);
        }
        if (!stripe.due.empty()) earliest = std::min(earliest, stripe.due.begin()->first);
      }
      if (!fire.empty()) {
        std::stable_sort(fire.begin(), fire.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Callbacks may schedule or cancel timers, so they run unlocked.
        for (auto& [at, fn] : fire)
          fn();
        fire.clear();
        continue;
      }
      std::unique_lock lock(mu_);
      if (kicked_) continue;
      wake_at_.store(earliest.time_since_epoch().count());
      if (earliest == TimePoint::max()) {
        cv_.wait(lock, stop, [&] { return kicked_; });
      } else {
        cv_.wait_until(lock, stop, earliest, [&] { return kicked_; });
      }
    }
  }

  static constexpr TimePoint::rep kNever = std::numeric_limits<TimePoint::rep>::max();

  std::array<Stripe, kThreadStripes> stripes_;
  std::mutex mu_;  // the thread's waits
  std::condition_variable_any cv_;
  bool kicked_ = false;
  // When the thread looks at the timers next by itself; kNever while it is looking.
  std::atomic<TimePoint::rep> wake_at_{kNever};
  std::jthread thread_;
};

}  // namespace

Timers& SystemTimers() {
  // Never destroyed: timers may be cancelled from static destructors of other objects.
  static auto* timers = new SteadyTimers();  // NOLINT(cppcoreguidelines-owning-memory)
  return *timers;
}

TimePoint ManualTimers::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

Timers::Id ManualTimers::Schedule(TimePoint at, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  Id id = next_id_++;
  due_.emplace(at, std::make_pair(id, std::move(fn)));
  return id;
}

void ManualTimers::Cancel(Id id) {
  std::lock_guard lock(mu_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.first == id) {
      due_.erase(it);
      return;
    }
  }
}

void ManualTimers::Advance(Nanos by) {
  std::unique_lock lock(mu_);
  const TimePoint target = now_ + by;
  while (!due_.empty() && due_.begin()->first <= target) {
    auto first = due_.begin();
    if (first->first > now_) now_ = first->first;
    auto fn = std::move(first->second.second);
    due_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
  now_ = target;
}

std::size_t ManualTimers::pending() const {
  std::lock_guard lock(mu_);
  return due_.size();
}

}  // namespace base
