#include "genemanager/session/periodic_timer.h"

#include <mutex>

namespace genemanager {

struct PeriodicTimer::State {
  base::Timers& timers;
  base::Nanos interval;
  std::function<void()> task;
  // Held while the task runs, so the destructor can wait for it.
  std::mutex mu;
  bool stopped = false;
  base::Timers::Id next = 0;

  // Runs are spaced from when each was due, not from when it ended, so a slow
  // run does not shift the ones after it.
  static void ScheduleAt(const std::shared_ptr<State>& state, base::TimePoint at) {
    state->next = state->timers.Schedule(at, [weak = std::weak_ptr<State>(state), at] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mu);
      if (self->stopped) return;
      self->task();
      ScheduleAt(self, at + self->interval);
    });
  }
};

PeriodicTimer::PeriodicTimer(base::Timers& timers, base::Nanos interval, std::function<void()> task)
    : state_(std::make_shared<State>(timers, interval, std::move(task))) {
  std::lock_guard lock(state_->mu);
  State::ScheduleAt(state_, timers.Now() + interval);
}

PeriodicTimer::~PeriodicTimer() {
  std::lock_guard lock(state_->mu);
  state_->stopped = true;
  state_->timers.Cancel(state_->next);
}

}  // namespace genemanager
