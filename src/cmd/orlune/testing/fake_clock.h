// A clock for tests of the background loops: waits pass at once and move a virtual time;
// after `budget` waits it requests the loop's stop, so a loop meant to run forever ends.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <vector>

#include "cmd/orlune/clock.h"

namespace orlune::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::size_t budget,
                     std::chrono::system_clock::time_point start =
                         std::chrono::system_clock::time_point(std::chrono::seconds(1136214245)))
      : budget_(budget), now_(start) {}

  std::chrono::system_clock::time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool SleepFor(std::chrono::nanoseconds d, std::stop_token) override {
    std::lock_guard lock(mu_);
    if (waits_.size() >= budget_) {
      stop_.request_stop();
      return false;
    }
    waits_.push_back(d);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    return true;
  }

  std::stop_token token() const { return stop_.get_token(); }
  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::size_t budget_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::nanoseconds> waits_;
  std::stop_source stop_;
};

}  // namespace orlune::testing
