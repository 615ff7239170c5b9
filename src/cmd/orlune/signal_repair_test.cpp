/*
 * Tests the flag repair on a fake table of signal actions and on the process's real SIGUSR1, then
 * the loop on a clock the test controls. FakeSigaction works on the table that fake points to, so
 * that pointer must be set before the function is used. GateClock lets a fixed number of waits
 * through and then blocks, which makes the number of repairs exact.
 */
#include "cmd/orlune/signal_repair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace orlune {
namespace {

using namespace std::chrono_literals;

// A table of signal actions behind a sigaction-shaped function.
struct FakeActions {
  std::map<int, struct sigaction> actions;
  // Signals in the order they were written; plain reads add nothing here.
  std::vector<int> installs;
  std::set<int> unreadable;
};
FakeActions* fake = nullptr;

int FakeSigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  // Fails before the table is touched, because operator[] below would create an entry for the
  // signal.
  if (fake->unreadable.count(sig)) return -1;
  if (old) *old = fake->actions[sig];
  if (act) {
    fake->actions[sig] = *act;
    fake->installs.push_back(sig);
  }
  return 0;
}

void Handler(int) {}

TEST(SignalRepair, AddsOnStackOnlyWhereItIsMissing) {
  FakeActions actions;
  fake = &actions;
  struct sigaction with_flag {};
  with_flag.sa_handler = Handler;
  with_flag.sa_flags = SA_ONSTACK | SA_RESTART;
  struct sigaction without {};
  without.sa_handler = Handler;
  without.sa_flags = SA_RESTART | SA_NODEFER;
  sigaddset(&without.sa_mask, SIGINT);
  actions.actions[SIGSEGV] = with_flag;
  actions.actions[SIGBUS] = without;
  actions.actions[SIGFPE] = {};  // the default action
  actions.unreadable.insert(SIGABRT);

  reinstall_sa_onstack(FakeSigaction);

  // SIGSEGV already has the flag and SIGABRT cannot be read, so two of the four signals are
  // written, in the order of kRepairedSignals.
  EXPECT_EQ(actions.installs, (std::vector<int>{SIGBUS, SIGFPE}));
  const auto& bus = actions.actions[SIGBUS];
  EXPECT_EQ(bus.sa_handler, &Handler);
  EXPECT_EQ(bus.sa_flags, SA_ONSTACK | SA_RESTART | SA_NODEFER);
  EXPECT_TRUE(sigismember(&bus.sa_mask, SIGINT));
  EXPECT_EQ(actions.actions[SIGFPE].sa_handler, SIG_DFL);
  EXPECT_EQ(actions.actions[SIGFPE].sa_flags, SA_ONSTACK);
  EXPECT_EQ(actions.actions.count(SIGABRT), 0u);

  // A second repair finds nothing to do.
  actions.installs.clear();
  reinstall_sa_onstack(FakeSigaction);
  EXPECT_TRUE(actions.installs.empty());
}

TEST(SignalRepair, RepairsARealHandler) {
  struct sigaction mine {};
  mine.sa_handler = Handler;
  mine.sa_flags = SA_RESTART;
  struct sigaction saved {};
  // A signal's action belongs to the whole process, so the previous one is kept in saved and put
  // back at the end.
  ASSERT_EQ(::sigaction(SIGUSR1, &mine, &saved), 0);
  ensure_sa_onstack(SIGUSR1);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &Handler);
  EXPECT_TRUE(now.sa_flags & SA_ONSTACK);
  EXPECT_TRUE(now.sa_flags & SA_RESTART);
  ::sigaction(SIGUSR1, &saved, nullptr);
}

// Lets the loop through `open` waits, then holds it until it is stopped.
class GateClock final : public Clock {
 public:
  explicit GateClock(int open) : open_(open) {}
  std::chrono::system_clock::time_point Now() override { return {}; }
  bool SleepFor(std::chrono::nanoseconds d, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    periods_.push_back(d);
    // With 3 open waits, open_ falls from 3 to 0 over three true returns; the fourth call finds 0,
    // leaves -1 and is held, which is the state WaitHeld looks for.
    if (open_-- > 0) return true;
    cv_.notify_all();
    // The predicate is never true, so only a stop request ends this wait.
    cv_.wait(lock, stop, [] { return false; });
    return false;
  }
  // Waits until the loop is held.
  void WaitHeld() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ < 0; });
  }
  std::vector<std::chrono::nanoseconds> periods() {
    std::lock_guard lock(mu_);
    return periods_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int open_;
  std::vector<std::chrono::nanoseconds> periods_;
};

TEST(SignalRepair, LoopRepairsOnEveryTickAndStopsOnce) {
  GateClock clock(3);
  std::atomic<int> repairs{0};
  auto stop = startSignalRepairLoop(0s, clock, [&] { ++repairs; });
  clock.WaitHeld();
  stop();
  stop();  // harmless
  EXPECT_EQ(repairs.load(), 3);
  // The period of 0 was replaced by 2 s. Three waits were let through and a fourth was held, hence
  // one more wait than repairs.
  EXPECT_EQ(clock.periods(), std::vector<std::chrono::nanoseconds>(4, 2s));
}

TEST(SignalRepair, LoopTakesItsPeriod) {
  GateClock clock(1);
  auto stop = startSignalRepairLoop(250ms, clock, [] {});
  clock.WaitHeld();
  stop();
  EXPECT_EQ(clock.periods(), std::vector<std::chrono::nanoseconds>(2, 250ms));
}

}  // namespace
}  // namespace orlune
