// A task that runs every interval on a base::Timers clock, for the reapers.
#pragma once

#include <functional>
#include <memory>

#include "base/timers.h"

namespace genemanager {

class PeriodicTimer {
 public:
  // The first run comes one interval after construction.
  PeriodicTimer(base::Timers& timers, base::Nanos interval, std::function<void()> task);
  // Stops the runs; waits for one that is under way on another thread.
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace genemanager
