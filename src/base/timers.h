// Clock and one-shot timers behind an interface, so deadlines and idle windows
// can run on a manual clock in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace base {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Nanos = std::chrono::nanoseconds;

class Timers {
 public:
  using Id = std::uint64_t;
  virtual ~Timers() = default;
  virtual TimePoint Now() const = 0;
  // Runs `fn` once at or after `at`, on a thread of the timer service.
  virtual Id Schedule(TimePoint at, std::function<void()> fn) = 0;
  // Drops a timer that has not fired; a fired or unknown id is ignored.
  virtual void Cancel(Id id) = 0;
};

// The process-wide timer service on the steady clock; one background thread.
Timers& SystemTimers();

// A clock that moves only when told to; due timers fire on the caller's thread.
class ManualTimers final : public Timers {
 public:
  explicit ManualTimers(TimePoint start = TimePoint{} + std::chrono::hours(1)) : now_(start) {}
  TimePoint Now() const override;
  Id Schedule(TimePoint at, std::function<void()> fn) override;
  void Cancel(Id id) override;
  // Moves the clock forward, firing every timer that falls due on the way in order.
  void Advance(Nanos by);
  std::size_t pending() const;

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  Id next_id_ = 1;
  std::multimap<TimePoint, std::pair<Id, std::function<void()>>> due_;
};

}  // namespace base
