// The clock the background loops wait on; tests put a fake in its place.
#pragma once

#include <chrono>
#include <stop_token>

namespace orlune {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Waits `d`; false when `stop` was requested first (or already).
  virtual bool SleepFor(std::chrono::nanoseconds d, std::stop_token stop) = 0;
};

// Wall-clock time and real waits.
Clock& RealClock();

}  // namespace orlune
