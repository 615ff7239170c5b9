/*
 * Drives CallPool with real threads and checks its bound on calls running at once, the exemption
 * for calls that wait on the person, the refusal after closing, and a call's life past its pool.
 * Gate holds calls at a known point, so that a test acts only once they are under way. The calls
 * capture locals by reference, so each test waits for them, by WaitIdle or a future, before those
 * locals go.
 */
#include "platform/webview/call_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::webview {
namespace {

using std::chrono::seconds;

// A gate calls wait at until the test opens it; counts who arrived.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    ++arrived_;
    // Held calls and the test share this condition variable, so a notify_one could wake just
    // another held call and leave the test asleep.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void WaitForArrivals(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

TEST(CallPoolTest, ABurstRunsOnAtMostThePoolsThreads) {
  constexpr int kThreads = 4;
  CallPool pool(kThreads);
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 1000; ++i) {
    pool.Submit([&](bool refused) {
      EXPECT_FALSE(refused);
      const int now = ++running;
      int seen = peak.load();
      // Raises the peak unless another call put it higher: a failed exchange reloads `seen`, so
      // with `now` 3, losing to a call that stored 4 ends the loop.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      // The pause makes calls overlap, so that more than one thread gets work.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      --running;
      ++done;
    });
  }
  ASSERT_TRUE(pool.WaitIdle(seconds(60)));
  EXPECT_EQ(done.load(), 1000);
  EXPECT_LE(peak.load(), kThreads);
  EXPECT_LE(threads.size(), static_cast<std::size_t>(kThreads));
  EXPECT_GT(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(CallPoolTest, CallsWaitingOnThePersonLeaveRoomForOthers) {
  CallPool pool(2);
  Gate person;
  for (int i = 0; i < 2; ++i) {
    pool.Submit([&](bool) {
      CallPool::PersonWait waiting;
      person.Wait();
    });
  }
  // Each call takes its PersonWait before it arrives, so both threads are out of the count by now:
  // 2 alive less 2 stepped out is 0, and the next Submit has room for a third.
  person.WaitForArrivals(2);
  std::promise<void> ran;
  pool.Submit([&](bool) { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(seconds(30)), std::future_status::ready);
  person.Open();
  ASSERT_TRUE(pool.WaitIdle(seconds(30)));

  // Once they are back, the bound holds again.
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  // The third thread may still be alive here. The bound holds all the same, because a call starts
  // by the number of calls under way, not of threads.
  for (int i = 0; i < 200; ++i) {
    pool.Submit([&](bool) {
      const int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      --running;
    });
  }
  ASSERT_TRUE(pool.WaitIdle(seconds(60)));
  EXPECT_LE(peak.load(), 2);
}

TEST(CallPoolTest, AClosedPoolRefusesWhatWaitsAndWhatComes) {
  CallPool pool(1);
  Gate gate;
  std::mutex mu;
  std::vector<std::pair<char, bool>> outcomes;
  auto call = [&](char name) {
    return [&, name](bool refused) {
      if (name == 'a') gate.Wait();
      std::lock_guard lock(mu);
      outcomes.emplace_back(name, refused);
    };
  };
  pool.Submit(call('a'));
  gate.WaitForArrivals(1);
  // The only thread is held in `a`, so these two are still in line when the pool closes.
  pool.Submit(call('b'));
  pool.Submit(call('c'));
  pool.Close();
  EXPECT_FALSE(pool.WaitIdle(std::chrono::milliseconds(10)));
  pool.Submit(call('d'));  // refused at once, on this thread
  gate.Open();
  ASSERT_TRUE(pool.WaitIdle(seconds(30)));
  // `d` is recorded first, while `a` is still at the gate, so sorting is needed for a fixed order.
  std::ranges::sort(outcomes);
  EXPECT_EQ(outcomes, (std::vector<std::pair<char, bool>>{
                          {'a', false}, {'b', true}, {'c', true}, {'d', true}}));
}

TEST(CallPoolTest, ACallOutlivesThePool) {
  Gate gate;
  std::promise<void> ended;
  {
    CallPool pool(1);
    pool.Submit([&](bool) {
      gate.Wait();
      ended.set_value();
    });
    // The call must have started before the pool goes, or it would be run as refused.
    gate.WaitForArrivals(1);
  }
  gate.Open();
  EXPECT_EQ(ended.get_future().wait_for(seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace platform::webview
