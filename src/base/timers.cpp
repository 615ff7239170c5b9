#include "base/timers.h"

#include <condition_variable>
#include <thread>
#include <unordered_map>

namespace base {
namespace {

class SteadyTimers final : public Timers {
 public:
  SteadyTimers() : thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~SteadyTimers() override {
    thread_.request_stop();
    cv_.notify_all();
  }

  TimePoint Now() const override { return SteadyClock::now(); }

  Id Schedule(TimePoint at, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    Id id = next_id_++;
    by_id_.emplace(id, due_.emplace(at, std::make_pair(id, std::move(fn))));
    // The thread wakes by itself at wake_at_ and looks again; only an earlier timer needs it
    // sooner. Most timers (deadlines, idle windows) are cancelled long before they fall due and
    // replaced by later ones, and waking the thread for each costs more than the work it guards.
    if (at < wake_at_) cv_.notify_one();
    return id;
  }

  // Every call schedules and cancels a few timers (deadline, idle window, stream), so a cancel
  // must not walk all of them.
  void Cancel(Id id) override {
    std::lock_guard lock(mu_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return;
    due_.erase(it->second);
    by_id_.erase(it);
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (due_.empty()) {
        wake_at_ = TimePoint::max();
        cv_.wait(lock, stop, [&] { return !due_.empty(); });
        wake_at_ = TimePoint::min();
        continue;
      }
      auto first = due_.begin();
      // A copy: Cancel may free the entry while this waits. The wait also ends when another
      // entry becomes the first (Schedule of an earlier timer notifies).
      const TimePoint due = first->first;
      if (due > SteadyClock::now()) {
        wake_at_ = due;
        cv_.wait_until(lock, stop, due, [&] { return due_.empty() || due_.begin()->first != due; });
        wake_at_ = TimePoint::min();
        continue;
      }
      auto fn = std::move(first->second.second);
      by_id_.erase(first->second.first);
      due_.erase(first);
      // Callbacks may schedule or cancel timers, so they run unlocked.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  Id next_id_ = 1;
  using Due = std::multimap<TimePoint, std::pair<Id, std::function<void()>>>;
  Due due_;
  std::unordered_map<Id, Due::iterator> by_id_;
  // When the thread looks at the timers next by itself; min while it is not waiting.
  TimePoint wake_at_ = TimePoint::min();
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
