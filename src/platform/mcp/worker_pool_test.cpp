#include "platform/mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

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

}  // namespace
}  // namespace platform::mcp
