#include "base/background_loop.h"

namespace base {

void BackgroundLoop::Start(std::function<bool()> round, std::chrono::nanoseconds pause) {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  thread_ = std::jthread([round = std::move(round), pause, signal = signal_](std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        std::lock_guard wait(signal->mu);
        signal->woken = false;
      }
      if (round()) continue;
      std::unique_lock wait(signal->mu);
      signal->cv.wait_for(wait, stop, pause, [&] { return signal->woken; });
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

void BackgroundLoop::Wake() {
  std::lock_guard lock(signal_->mu);
  signal_->woken = true;
  signal_->cv.notify_all();
}

}  // namespace base
