// A loop on a thread of its own that a component starts and stops (log drains, sweeps).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
  // waits), else after `pause` or at the next Wake. Starting a running loop does nothing.
  void Start(std::function<bool()> round, std::chrono::nanoseconds pause);
  // Stops the loop and waits for its current round; stopping a stopped loop does nothing.
  void Stop();
  // Ends the loop's pause now, so that work just queued is not left for the pause to end.
  // A wake during a round makes the loop run another. Any thread; cheap when not started.
  void Wake();

 private:
  struct Signal {
    std::mutex mu;
    std::condition_variable_any cv;
    bool woken = false;
  };
  std::mutex mu_;
  std::jthread thread_;
  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
};

}  // namespace base
