// Work that a network thread takes on itself after a handler asked for it (a short call needs
// no hand-off to another thread and back), and the cover that keeps the loop's other
// connections served while such work runs long: when every thread of a loop has been inside
// deferred work for a while, another thread runs the loop beside them until one is back.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::http::detail {

class LoopCover {
 public:
  // The loops stay owned by the caller and must outlive Stop().
  explicit LoopCover(std::vector<boost::asio::io_context*> loops);
  ~LoopCover();
  LoopCover(const LoopCover&) = delete;
  LoopCover& operator=(const LoopCover&) = delete;

  // Whether loop `loop` takes deferred work now: not while another thread covers it, since
  // that means work on it already runs long.
  bool Open(std::size_t loop) const;
  // Runs `job` on the loop's thread once the current handler has returned.
  void Defer(std::size_t loop, std::function<void()> job);
  // Runs loop `loop` on this thread (its own thread does, instead of io_context::run) until it
  // is stopped: work its handlers defer runs right after them, with no turn of the loop between.
  void Run(std::size_t loop);
  // Once the loops' own threads have ended: ends the covering threads and drops deferred work
  // that never ran (its owner's clean-up runs as it is destroyed).
  void Stop();

  // A loop thread stuck this long in deferred work gets a covering thread.
  static constexpr std::chrono::microseconds kCoverAfter{2000};
  // Threads one loop may have at once, its own included.
  static constexpr int kMaxRunners = 8;

 private:
  struct Loop {
    boost::asio::io_context* io = nullptr;
    std::mutex mu;
    std::deque<std::function<void()>> jobs;
    std::atomic<int> runners{1};
    std::atomic<int> busy{0};
    // Steady-clock nanoseconds since every runner is busy; 0 when one is free.
    std::atomic<std::int64_t> all_busy_since{0};
  };

  struct CoverThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void RunOne(Loop& loop);
  // The work this thread's last handler deferred on `loop`.
  void RunOwed(Loop& loop);
  void Watch();
  // Starts a thread that runs the loop beside its busy ones.
  void Cover(Loop& loop);
  void RunCovering(Loop& loop);
  // Starts the watching thread at the first deferred work, or wakes it when it sleeps.
  void Kick();

  std::vector<std::unique_ptr<Loop>> loops_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::atomic<bool> stopped_{false};
  bool kicked_ = false;
  // The watcher sleeps until kicked (no work ran since it last looked).
  std::atomic<bool> watcher_idle_{true};
  // Deferred jobs started, so that the watcher sees work between two looks.
  std::atomic<std::uint64_t> started_{0};
  std::thread watcher_;
  std::vector<CoverThread> covers_;
};

}  // namespace platform::http::detail
