#include "base/outliving_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(OutlivingWork, AbandonedWorkHoldsItsPlaceUntilItEndsAndNoMoreThreadsStart) {
  const std::size_t bound = OutlivingWorkBound();
  ASSERT_GE(bound, 2u);
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::vector<std::shared_future<void>> began;
  // Each call ends while its work goes on.
  for (std::size_t i = 0; i < bound; ++i) {
    auto [ctx, cancel] = WithCancel(Background());
    auto started = std::make_shared<std::promise<void>>();
    began.push_back(started->get_future().share());
    auto call = std::async(std::launch::async, [ctx = ctx, started, released] {
      return RunOutliving<int>(ctx, [started, released]() -> Result<int> {
        started->set_value();
        released.wait();
        return 1;
      });
    });
    began.back().wait();
    cancel();
    auto abandoned = call.get();
    ASSERT_FALSE(abandoned.ok());
    EXPECT_EQ(abandoned.error().message(), "context canceled");
  }
  EXPECT_EQ(OutlivingWorkRunning(), bound);

  // One more waits for a place and ends with its call, its work never begun.
  std::atomic<bool> ran = false;
  auto [late, cancel_late] = WithTimeout(Background(), 100ms);
  auto refused = RunOutliving<int>(late, [&ran]() -> Result<int> {
    ran = true;
    return 2;
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "context deadline exceeded");
  EXPECT_FALSE(ran);
  EXPECT_EQ(OutlivingWorkRunning(), bound);

  // Once the abandoned work ends, its places serve the next calls, which get their results.
  release->set_value();
  auto next = RunOutliving<int>(Background(), []() -> Result<int> { return 3; });
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(*next, 3);
  auto failed =
      RunOutliving<int>(Background(), []() -> Result<int> { return Error("reader failed"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "reader failed");
}

bool SaysItIsAtWork(const std::filesystem::path& task) {
  std::ifstream comm(task / "comm");
  std::string name;
  return std::getline(comm, name) && name == "outliving-work";
}

// The threads of this process that all said they were at work at one moment. A walk through
// /proc/self/task is no snapshot: a thread read early may have finished and passed its place to
// one read later. A thread's name only goes forward (its creator's, at work, done), so one that
// says it is at work when first read and again after the walk said so throughout, and all such
// threads said so together at the walk's end.
std::size_t ThreadsAtWork() {
  std::vector<std::filesystem::path> seen;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (SaysItIsAtWork(task.path())) seen.push_back(task.path());
  return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), SaysItIsAtWork));
}

// A thread whose work has ended no longer says it is at work when its place goes to the next:
// one that ends as the next begins must not show the process over its bound.
TEST(OutlivingWork, NoMoreThreadsSayTheyAreAtWorkThanThereArePlaces) {
  const std::size_t bound = OutlivingWorkBound();
  std::atomic<bool> done = false;
  std::size_t most = 0;
  std::thread sampler([&] {
    while (!done)
      most = std::max(most, ThreadsAtWork());
  });
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < 2 * bound; ++c) {
    callers.emplace_back([] {
      // Long enough that a look at the process finds work under way, even under sanitizers.
      for (int i = 0; i < 100; ++i) {
        (void)RunOutliving<int>(Background(), []() -> Result<int> {
          std::this_thread::sleep_for(1ms);
          return 1;
        });
      }
    });
  }
  for (auto& t : callers)
    t.join();
  done = true;
  sampler.join();
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, bound);
}

}  // namespace
}  // namespace base
