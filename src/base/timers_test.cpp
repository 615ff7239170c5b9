#include "base/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::seconds;

// Counts fired timers and lets the test wait for a number of them without sleeping.
struct Fired {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  void One() {
    std::lock_guard lock(mu);
    ++count;
    cv.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, seconds(30), [&] { return count >= n; });
  }
};

// Timers scheduled and cancelled from many threads at once: each kept one fires exactly once,
// no cancelled one fires, and one due sooner than everything the timer thread waits for (an
// hour away) is not held up behind it.
TEST(SystemTimers, ManyThreadsScheduleAndCancel) {
  Timers& timers = SystemTimers();
  const Timers::Id far = timers.Schedule(timers.Now() + hours(1), [] { ADD_FAILURE(); });
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  // Shared with the callbacks: one that fell due as it was cancelled may still be finishing.
  auto runs = std::make_shared<std::vector<std::atomic<int>>>(kThreads * kPerThread);
  auto fired = std::make_shared<Fired>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int n = t * kPerThread + i;
        const Timers::Id id =
            timers.Schedule(timers.Now() + microseconds(50 * (i % 40)), [runs, fired, n] {
              (*runs)[n].fetch_add(1);
              if (n % 2 == 0) fired->One();
            });
        if (i % 2 == 1) timers.Cancel(id);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  ASSERT_TRUE(fired->WaitFor(kThreads * kPerThread / 2));
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    if (n % 2 == 0) {
      EXPECT_EQ((*runs)[n].load(), 1) << n;
    } else {
      EXPECT_LE((*runs)[n].load(), 1) << n;  // it may have fallen due before its cancel
    }
  }
  timers.Cancel(far);
  timers.Cancel(far);  // a cancelled id again is ignored
}

TEST(SystemTimers, ACallbackMaySchedule) {
  Timers& timers = SystemTimers();
  Fired fired;
  timers.Schedule(timers.Now(), [&] {
    fired.One();
    timers.Schedule(timers.Now() + microseconds(100), [&] { fired.One(); });
  });
  EXPECT_TRUE(fired.WaitFor(2));
}

// Timers that fell due on different threads' parts while the timer thread was busy fire in
// the order of their times, not of the parts they sit in.
TEST(SystemTimers, DueTimersFireInTimeOrder) {
  Timers& timers = SystemTimers();
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
  bool release = false;
  timers.Schedule(timers.Now(), [&] {
    std::unique_lock lock(mu);
    busy = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, seconds(30), [&] { return busy; }));
  }
  std::vector<int> order;
  Fired fired;
  const TimePoint past = timers.Now() - seconds(1);
  for (int i = 4; i >= 0; --i) {
    std::thread([&, i] {
      timers.Schedule(past + microseconds(i), [&, i] {
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        fired.One();
      });
    }).join();
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(fired.WaitFor(5));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace base
