#include "base/background_loop.h"

#include <condition_variable>

namespace base {

void BackgroundLoop::Start(std::function<bool()> round, std::chrono::nanoseconds pause) {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  thread_ = std::jthread([round = std::move(round), pause](std::stop_token stop) {
    std::mutex wait_mu;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      if (round()) continue;
      std::unique_lock wait(wait_mu);
      wake.wait_for(wait, stop, pause, [] { return false; });
    }
  });
}

void BackgroundLoop::Stop() {
  std::jthread stopping;
  {
    std::lock_guard lock(mu_);
    stopping = std::move(thread_);
  }
  // Destroying the thread requests the stop and joins it, outside the lock so a
  // round that calls Start or Stop cannot deadlock.
}

}  // namespace base
