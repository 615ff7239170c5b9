/*
 * Gives callers one shared system-time clock whose sleeps a stop token can cut short.
 */
#include "cmd/orlune/clock.h"

#include <condition_variable>
#include <mutex>

namespace orlune {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(std::chrono::nanoseconds d, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate never holds, so a spurious wakeup resumes waiting; only the timeout or a stop
    // request ends it.
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace orlune
