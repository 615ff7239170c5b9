#include "platform/mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::mcp {
namespace {

TEST(WorkerPoolTest, JobsRunOnPoolThreadsWithTheChosenStack) {
  std::atomic<std::size_t> smallest{~std::size_t{0}};
  std::atomic<int> ran{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  {
    WorkerPool pool({.threads = 3, .stack_size = 4 * 1024 * 1024});
    EXPECT_EQ(pool.threads(), 3);
    for (int i = 0; i < 100; ++i) {
      pool.Submit([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        std::size_t seen = smallest.load();
        while (size < seen && !smallest.compare_exchange_weak(seen, size)) {
        }
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++ran;
      });
    }
  }  // the destructor runs what is queued before it joins
  EXPECT_EQ(ran.load(), 100);
  EXPECT_FALSE(on_caller.load());
  EXPECT_GE(smallest.load(), 4u * 1024 * 1024);
}

TEST(WorkerPoolTest, AThrowingJobDoesNotStopThePool) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool({.threads = 1, .stack_size = 2 * 1024 * 1024});
    pool.Submit([] { throw std::runtime_error("boom"); });
    pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 1);
}

// A key's jobs that never end hold at most its cap of threads: another key's job still runs,
// and finishes while they go on.
TEST(WorkerPoolTest, OneKeyCannotHoldEveryThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::promise<void> other_done;
  {
    WorkerPool pool({.threads = 4, .stack_size = 1 << 21, .per_key_limit = 3});
    for (int i = 0; i < 10; ++i) {
      pool.Submit("greedy", [&, released] {
        ++running;
        released.wait();
      });
    }
    pool.Submit("other", [&] { other_done.set_value(); });
    other_done.get_future().wait();
    EXPECT_LE(running.load(), 3);
    release.set_value();
  }
  EXPECT_EQ(running.load(), 10);
}

// Waiting jobs never wait for a thread that sleeps: jobs that can only finish together all
// start, whether they came before the threads went idle or while others ran, and whether or
// not their keys are capped.
TEST(WorkerPoolTest, EveryIdleThreadTakesAWaitingJob) {
  for (const int limit : {0, 2}) {
    SCOPED_TRACE(limit);
    WorkerPool pool({.threads = 8, .stack_size = 1 << 21, .per_key_limit = limit});
    for (int round = 0; round < 3; ++round) {
      std::latch together(8);
      std::latch finished(8);
      for (int i = 0; i < 8; ++i) {
        pool.Submit("key" + std::to_string(i % 4), [&] {
          together.arrive_and_wait();
          finished.count_down();
        });
      }
      finished.wait();
    }
  }
}

// Keys take turns: a key that queued many jobs does not make a later key wait for all of them.
TEST(WorkerPoolTest, KeysWithWaitingJobsTakeTurns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;
  std::mutex mu;
  std::vector<std::string> order;
  {
    WorkerPool pool({.threads = 1, .stack_size = 1 << 21});
    pool.Submit("a", [&, released] {
      first_started.set_value();
      released.wait();
    });
    first_started.get_future().wait();
    for (const char* job : {"a1", "a2", "a3"}) {
      pool.Submit("a", [&, job] {
        std::lock_guard lock(mu);
        order.push_back(job);
      });
    }
    for (const char* job : {"b1", "b2"}) {
      pool.Submit("b", [&, job] {
        std::lock_guard lock(mu);
        order.push_back(job);
      });
    }
    EXPECT_EQ(pool.queued(), 5u);
    release.set_value();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3"}));
}

}  // namespace
}  // namespace platform::mcp
