// A loop on a thread of its own that a component starts and stops (log drains, sweeps).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace base {

class BackgroundLoop {
 public:
  BackgroundLoop() = default;
  BackgroundLoop(const BackgroundLoop&) = delete;
  BackgroundLoop& operator=(const BackgroundLoop&) = delete;
  ~BackgroundLoop() { Stop(); }

  // Runs `round` until Stop: again at once when it answers true (more work
  // waits), else after `pause`. Starting a running loop does nothing.
  void Start(std::function<bool()> round, std::chrono::nanoseconds pause);
  // Stops the loop and waits for its current round; stopping a stopped loop does nothing.
  void Stop();

 private:
  std::mutex mu_;
  std::jthread thread_;
};

}  // namespace base
