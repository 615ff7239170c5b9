/*
 * Checks context trees through their public functions: how an end, its cause, deadlines, values
 * and idle windows pass from parent to child. Tests that depend on time put a ManualTimers clock
 * under the root and move it by hand, so a window or deadline is checked on both sides of its
 * exact moment. The threaded tests use real threads and assert only after joining them or waiting
 * for the end. Cancel functions may be called on contexts that have already ended, since only the
 * first end of a state counts.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/host_wait.h"

namespace base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Context, CancelReachesEveryDescendantButNotTheParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  const ContextKey<int> key("n");
  auto valued = WithValue(child, key, 7);
  auto [grandchild, cancel_grandchild] = WithCancel(valued);

  // The value context shares the end state of child, so it ends in the same instant. The
  // grandchild has a state of its own, which ends through the callback it registered on that
  // shared state.
  cancel_child();
  EXPECT_FALSE(parent->Done());
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(valued->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(grandchild->Err()->Is(kCanceled));

  // Registering on an ended state runs the link callback at once, so late is already ended when
  // WithCancel returns.
  auto [late, cancel_late] = WithCancel(child);
  EXPECT_TRUE(late->Done()) << "a child of an ended context starts ended";
  cancel_parent();
  cancel_grandchild();
  cancel_late();
}

TEST(Context, CauseTravelsDownAndErrStaysCanceled) {
  auto [parent, cancel] = WithCancelCause(Background());
  auto [child, cancel_child] = WithCancel(parent);
  const ErrorKind kShutdown{"shutting down"};
  cancel(Error(kShutdown));
  // The first end fixes both the error and the cause, so this call returns early and the cause
  // checked below stays kShutdown.
  cancel(Error("second cancel is ignored"));
  ASSERT_TRUE(child->Done());
  EXPECT_TRUE(child->Err()->Is(kCanceled));
  EXPECT_TRUE(child->Cause()->Is(kShutdown));
  EXPECT_EQ(child->Cause()->message(), "shutting down");
  cancel_child();
}

TEST(Context, ValuesResolveThroughTheChainNearestFirst) {
  const ContextKey<std::string> name("name");
  const ContextKey<int> other("other");
  auto outer = WithValue(Background(), name, std::string("outer"));
  auto [mid, cancel] = WithCancel(outer);
  // Lookup starts at the context asked and climbs by key address, so inner hides the outer value
  // below this point while mid still finds the older one.
  auto inner = WithValue(mid, name, std::string("inner"));
  EXPECT_EQ(*inner->Value(name), "inner");
  EXPECT_EQ(*mid->Value(name), "outer");
  EXPECT_EQ(inner->Value(other), nullptr);
  cancel();
}

TEST(Context, DeadlineEndsWithDeadlineExceededOnTheInjectedClock) {
  ManualTimers clock;
  auto root = WithTimers(Background(), clock);
  auto [ctx, cancel] = WithTimeout(root, seconds(290));
  // The child reports 290 s as its deadline although its own timer is set for 1000 s. It ends
  // through its parent, and its end callback then cancels that later timer, which is why none is
  // pending at the end.
  auto [child, cancel_child] = WithTimeout(ctx, seconds(1000));
  EXPECT_EQ(*child->Deadline(), *ctx->Deadline()) << "a child keeps the earlier deadline";
  clock.Advance(seconds(289));
  EXPECT_FALSE(ctx->Done());
  clock.Advance(seconds(1));
  ASSERT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->Err()->Is(kDeadlineExceeded));
  EXPECT_TRUE(child->Err()->Is(kDeadlineExceeded));
  EXPECT_FALSE(IsIdleTimeout(ctx));
  cancel();
  cancel_child();
  EXPECT_EQ(clock.pending(), 0u) << "ended contexts leave no timers behind";
}

TEST(Context, IdleWindowRestartsOnEveryKick) {
  ManualTimers clock;
  auto [ctx, cancel] = NewIdleContext(WithTimers(Background(), clock), seconds(120));
  // Work that signals every 100 s outlives several windows.
  for (int i = 0; i < 5; ++i) {
    clock.Advance(seconds(100));
    KickIdleTimeout(ctx);
  }
  EXPECT_FALSE(ctx->Done());
  // The last kick was at 500 s, so the window runs out at 620 s: still open at 619, ended one
  // second later. Kicks do not move the timer; when it fires early it rearms itself for the last
  // kick plus 120 s.
  clock.Advance(seconds(119));
  EXPECT_FALSE(ctx->Done());
  clock.Advance(seconds(1));
  ASSERT_TRUE(ctx->Done());
  EXPECT_TRUE(IsIdleTimeout(ctx));
  EXPECT_EQ(ctx->Cause()->message(), "idle timeout exceeded");
  cancel();
}

TEST(Context, KicksThroughDescendantsReachTheIdleAncestor) {
  ManualTimers clock;
  auto [idle, cancel] = NewIdleContext(WithTimers(Background(), clock), milliseconds(50));
  auto [work, cancel_work] = WithCancel(idle);
  clock.Advance(milliseconds(40));
  KickIdleTimeout(work);
  // The timer set for 50 ms finds the kick made at 40 ms and rearms for 90 ms, so the context is
  // open at 80 and ends at 90.
  clock.Advance(milliseconds(40));
  EXPECT_FALSE(work->Done());
  clock.Advance(milliseconds(10));
  EXPECT_TRUE(work->Done());
  EXPECT_TRUE(IsIdleTimeout(work));
  cancel();
  cancel_work();
}

TEST(Context, AHostWaitHoldsTheIdleWindowOpenButNotTheDeadline) {
  ManualTimers clock;
  auto [deadline, cancel_deadline] = WithTimeout(WithTimers(Background(), clock), seconds(290));
  auto [idle, cancel] = NewIdleContext(deadline, seconds(120));
  auto [work, cancel_work] = WithCancel(idle);
  {
    HostWaitScope waiting(work);
    {
      // Waits are counted, not flagged: when the nested scope closes, the outer one still holds
      // the window open. Both advances together reach 260 s, well past the 120 s window.
      HostWaitScope nested(work);
      clock.Advance(seconds(200));
    }
    clock.Advance(seconds(60));
    EXPECT_FALSE(work->Done());
  }
  // The window starts afresh when the wait ends.
  clock.Advance(seconds(20));
  EXPECT_FALSE(work->Done());
  {
    HostWaitScope waiting(work);
    // This brings the clock to 200 + 60 + 20 + 10 = 290 s, the deadline. Its timer never looks at
    // the count of waits, so the open scope cannot delay it.
    clock.Advance(seconds(10));
    ASSERT_TRUE(work->Done());
  }
  EXPECT_FALSE(IsIdleTimeout(work));
  EXPECT_TRUE(work->Cause()->Is(kDeadlineExceeded));
  cancel_work();
  cancel();
  cancel_deadline();

  // Without an idle context a scope changes nothing.
  auto [plain, cancel_plain] = WithCancel(WithTimers(Background(), clock));
  { HostWaitScope waiting(plain); }
  EXPECT_FALSE(plain->Done());
  cancel_plain();
}

TEST(Context, IdleContextEndsForOtherReasonsWithoutIdleCause) {
  ManualTimers clock;
  auto root = WithTimers(Background(), clock);
  {
    auto [ctx, cancel] = NewIdleContext(root, seconds(120));
    cancel();
    EXPECT_TRUE(ctx->Done());
    EXPECT_FALSE(IsIdleTimeout(ctx));
    EXPECT_TRUE(ctx->Cause()->Is(kCanceled));
  }
  {
    auto [parent, cancel_parent] = WithTimeout(root, seconds(10));
    auto [ctx, cancel] = NewIdleContext(parent, seconds(120));
    // The parent's deadline comes long before the 120 s window, so the idle context takes over the
    // parent's cause.
    clock.Advance(seconds(10));
    EXPECT_TRUE(ctx->Done());
    EXPECT_FALSE(IsIdleTimeout(ctx));
    EXPECT_TRUE(ctx->Cause()->Is(kDeadlineExceeded));
    cancel();
    cancel_parent();
  }
  // Each idle context cancels its pending timer from an end callback, whatever ended it.
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(Context, KickWithoutIdleAncestorDoesNothing) {
  auto [ctx, cancel] = WithCancel(Background());
  KickIdleTimeout(ctx);
  KickIdleTimeout(Background());
  EXPECT_FALSE(ctx->Done());
  EXPECT_FALSE(IsIdleTimeout(ctx));
  cancel();
}

TEST(Context, WaitWakesWhenAnotherThreadCancels) {
  auto [ctx, cancel] = WithCancel(Background());
  // Wait tests the ended flag before it sleeps, so the test passes even if the cancel comes first.
  // The thread is declared after cancel and so is joined before the function it refers to is
  // destroyed.
  std::jthread canceller([&cancel = cancel] { cancel(); });
  ctx->Wait();
  EXPECT_TRUE(ctx->Done());
}

TEST(Context, ManyThreadsKickWhileTheContextEnds) {
  ManualTimers clock;
  auto [ctx, cancel] = NewIdleContext(WithTimers(Background(), clock), seconds(1));
  std::vector<std::jthread> kickers;
  for (int t = 0; t < 4; ++t) {
    kickers.emplace_back([&ctx = ctx] {
      for (int i = 0; i < 10000; ++i)
        KickIdleTimeout(ctx);
    });
  }
  // Clearing the vector joins the threads, so every kick is stored before the clock moves. All of
  // them recorded the starting time, and one second therefore uses up the window.
  kickers.clear();
  clock.Advance(seconds(1));
  EXPECT_TRUE(IsIdleTimeout(ctx));
  cancel();
}

TEST(Context, ChildrenReleasedBeforeTheParentEndsLeaveNoCallbacks) {
  auto [parent, cancel] = WithCancel(Background());
  for (int i = 0; i < 1000; ++i) {
    // The child dies at the end of each pass and its destructor removes its link from the parent.
    // The cancel function holds the end state only weakly, so it keeps nothing alive.
    auto [child, cancel_child] = WithCancel(parent);
    (void)child;
  }
  // Would run 1000 stale callbacks if children did not unlink themselves.
  int fired = 0;
  parent->OnDone([&] { ++fired; });
  cancel();
  EXPECT_EQ(fired, 1);
}

// Callbacks dropped in any order leave the others to run at the end, in the order they were
// added: the newest, one in the middle, the oldest, one dropped twice, and an id never given.
TEST(Context, DroppedEndCallbacksLeaveTheOthersInOrder) {
  auto [ctx, cancel] = WithCancel(Background());
  std::vector<std::string> ran;
  std::map<std::string, std::uint64_t> ids;
  for (const std::string name : {"a", "b", "c", "d", "e"})
    ids[name] = ctx->OnDone([&ran, name] { ran.push_back(name); });
  ctx->RemoveOnDone(ids["e"]);
  ctx->RemoveOnDone(ids["c"]);
  ctx->RemoveOnDone(ids["a"]);
  ctx->RemoveOnDone(ids["c"]);
  // Ids without contention are multiples of 32, here 32 for a up to 160 for e. Adding 2^40 leaves
  // the low five bits zero, so the main list is searched, nothing matches and b and d stay.
  ctx->RemoveOnDone(ids["e"] + (std::uint64_t{1} << 40));
  ids["f"] = ctx->OnDone([&ran] { ran.push_back("f"); });
  cancel();
  EXPECT_EQ(ran, (std::vector<std::string>{"b", "d", "f"}));
}

// Many threads hang children on one parent at once, as every call of a gene does on the gene's
// context, some dropping theirs again, while the parent ends: every child still held ends,
// each end callback runs exactly once, and a callback added after the end runs at once.
TEST(Context, ManyThreadsOnOneParent) {
  // Thread timing differs from run to run, so several rounds give the cancel more chances to meet
  // a registration in progress.
  for (int round = 0; round < 20; ++round) {
    auto [parent, cancel] = WithCancel(Background());
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::atomic<int> ran{0};
    std::atomic<int> late{0};
    std::vector<std::vector<ContextPtr>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          auto [child, cancel_child] = WithCancel(parent);
          if (i % 3 == 0) continue;  // dropped: its link to the parent goes with it
          const bool ended = child->Done();
          // The flag is read before registering, so the parent may end in between and the callback
          // then counts under ran. Only the sum of both counters is exact.
          child->OnDone([&, ended] { (ended ? late : ran).fetch_add(1); });
          kept[t].push_back(child);
          // At i = 100 the child is kept, since 100 % 3 is 1, so this line is reached and the
          // parent ends while other threads may still be adding children.
          if (t == 0 && i == kPerThread / 2) cancel();
        }
      });
    }
    for (auto& t : threads)
      t.join();
    cancel();
    int held = 0;
    for (const auto& list : kept) {
      for (const auto& child : list) {
        EXPECT_TRUE(child->Done());
        EXPECT_TRUE(child->Err()->Is(kCanceled));
        ++held;
      }
    }
    // Each thread drops 67 of its 200 children and keeps 133, so 1064 are held; a lost callback or
    // one run twice would break the equality.
    EXPECT_EQ(ran.load() + late.load(), held);
  }
}

}  // namespace
}  // namespace base
