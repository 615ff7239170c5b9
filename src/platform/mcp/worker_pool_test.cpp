#include "platform/mcp/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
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

// Jobs run elsewhere count against their key's cap from Enter to Leave, whichever keys came and
// went before: a key that reappears, or a new key made from one that went, starts at none.
TEST(WorkerPoolTest, JobsRunElsewhereCountAgainstTheirKeysCap) {
  WorkerPool pool({.threads = 1, .stack_size = 1 << 21, .per_key_limit = 2});
  struct Step {
    enum { kEnter, kLeave } op;
    std::string key;
    bool admitted;  // for kEnter
  };
  const std::vector<Step> steps = {
      {Step::kEnter, "session-a", true},  {Step::kEnter, "session-a", true},
      {Step::kEnter, "session-a", false},  // at its cap
      {Step::kLeave, "session-a", true},  {Step::kEnter, "session-a", true},
      {Step::kLeave, "session-a", true},  {Step::kLeave, "session-a", true},
      {Step::kEnter, "session-b", true},  // in the place the gone key left
      {Step::kEnter, "session-b", true},  {Step::kEnter, "session-b", false},
      {Step::kEnter, "session-a", true},  {Step::kLeave, "session-b", true},
      {Step::kLeave, "session-b", true},  {Step::kEnter, "session-b", true},
      {Step::kEnter, "session-b", true},  {Step::kEnter, "session-b", false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.op == Step::kLeave) {
      pool.Leave(step.key);
    } else {
      EXPECT_EQ(pool.Enter(step.key), step.admitted) << "step " << i << " " << step.key;
    }
  }
  // A key at its cap has its pool jobs wait, not refused, and they run once it has room.
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  EXPECT_TRUE(pool.Submit("session-b", [&] { ran.set_value(); }));
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  pool.Leave("session-b");
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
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

// Jobs that hold their threads until the test lets them go, as it does at the latest when the
// holder goes; each says when it started. The jobs keep what they use alive themselves.
class Held {
 public:
  ~Held() { Release(); }
  std::function<void()> Job() {
    return [state = state_] {
      {
        std::lock_guard lock(state->mu);
        ++state->started;
      }
      state->cv.notify_all();
      state->released.wait();
    };
  }
  void WaitStarted(int n) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->started >= n; });
  }
  int started() {
    std::lock_guard lock(state_->mu);
    return state_->started;
  }
  void Release() {
    if (!state_->done.exchange(true)) state_->release.set_value();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// However the running jobs are spread over keys, a key with nothing running gets a thread:
// the pool grows past its kept threads for it.
TEST(ElasticWorkerPool, AKeyWithNothingRunningStartsAtOnce) {
  struct Spread {
    int keys;
    int jobs_per_key;
  };
  for (const Spread spread : {Spread{2, 8}, Spread{16, 1}}) {
    SCOPED_TRACE(std::to_string(spread.keys) + " keys x " + std::to_string(spread.jobs_per_key));
    WorkerPool pool({.threads = 4, .stack_size = 1 << 21, .per_key_limit = 8, .max_threads = 32});
    Held held;
    for (int k = 0; k < spread.keys; ++k) {
      for (int j = 0; j < spread.jobs_per_key; ++j)
        EXPECT_TRUE(pool.Submit("busy" + std::to_string(k), held.Job()));
    }
    held.WaitStarted(16);
    std::promise<void> other;
    ASSERT_TRUE(pool.Submit("other", [&] { other.set_value(); }));
    other.get_future().wait();
    EXPECT_EQ(pool.threads(), 17);
  }
}

// At the hard bound a job that could start is refused at once, never queued; a job held back
// by its own key's cap waits behind that key's jobs, up to the bound on waiting jobs.
TEST(ElasticWorkerPool, RefusesPastTheBoundAndQueuesOnlyBehindTheKeysOwnCap) {
  std::atomic<int> ran{0};
  int started = 0;
  {
    WorkerPool pool({.threads = 1,
                     .stack_size = 1 << 21,
                     .per_key_limit = 2,
                     .max_threads = 4,
                     .max_waiting = 2});
    Held held;
    for (const char* key : {"a", "a", "b", "b"})
      ASSERT_TRUE(pool.Submit(key, held.Job()));
    held.WaitStarted(4);
    EXPECT_FALSE(pool.Submit("c", [&] { ++ran; }));
    EXPECT_FALSE(pool.Submit([&] { ++ran; }));
    // "a" is at its cap: these wait for it, and a third is one too many.
    EXPECT_TRUE(pool.Submit("a", [&] { ++ran; }));
    EXPECT_TRUE(pool.Submit("a", [&] { ++ran; }));
    EXPECT_FALSE(pool.Submit("a", [&] { ++ran; }));
    EXPECT_EQ(pool.queued(), 2u);
    EXPECT_EQ(pool.threads(), 4);
    started = held.started();
  }
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(started, 4);
}

// A client that sends its next request the moment it has its answer finds room, though its
// answer came from a job still on its thread and every other thread up to the bound is busy:
// the thread that answered counts as free from then on. Each job stays on its thread until
// the client's next job was taken, so without that a full pool would refuse it every time.
TEST(ElasticWorkerPool, ClientsUpToTheBoundAreServedRightAfterEachAnswer) {
  constexpr int kBound = 6;
  struct Load {
    const char* name;
    int held;
    int clients;
  };
  for (const Load load : {Load{"one client beside jobs that never end", kBound - 1, 1},
                          Load{"a client on every thread", 0, kBound}}) {
    SCOPED_TRACE(load.name);
    WorkerPool pool({.threads = 1, .stack_size = 1 << 21, .max_threads = kBound});
    Held held;
    for (int i = 0; i < load.held; ++i)
      ASSERT_TRUE(pool.Submit("held" + std::to_string(i), held.Job()));
    held.WaitStarted(load.held);
    std::atomic<int> refused{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < load.clients; ++c) {
      clients.emplace_back([&, key = "client" + std::to_string(c)] {
        // What lets the previous job return: the next one was taken.
        auto taken = std::make_shared<std::promise<void>>();
        for (int round = 0; round < 100; ++round) {
          auto answer = std::make_shared<std::promise<void>>();
          auto next = std::make_shared<std::promise<void>>();
          const bool ok = pool.Submit(key, [answer, next] {
            WorkerPool::ReleaseThread();
            answer->set_value();
            next->get_future().wait();
          });
          taken->set_value();
          taken = next;
          if (!ok) {
            ++refused;
            break;
          }
          answer->get_future().wait();
          ++answered;
        }
        taken->set_value();
      });
    }
    for (auto& t : clients)
      t.join();
    held.Release();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(answered.load(), 100 * load.clients);
    EXPECT_LE(pool.threads(), kBound);
  }
}

// Threads above the kept number end when they find no work and come again when needed, round
// after round, without losing a job. The bound leaves room for a round's threads that are still
// on their way back from its jobs when the next round comes.
TEST(ElasticWorkerPool, GrowsAndShrinksRoundAfterRound) {
  WorkerPool pool({.threads = 2,
                   .stack_size = 1 << 21,
                   .max_threads = 16,
                   .spare_idle = std::chrono::milliseconds(1)});
  for (int round = 0; round < 20; ++round) {
    std::latch together(8);
    std::latch finished(8);
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(pool.Submit("key" + std::to_string(i), [&] {
        together.arrive_and_wait();
        finished.count_down();
      }));
    }
    finished.wait();
  }
  EXPECT_GE(pool.threads(), 2);
  EXPECT_LE(pool.threads(), 16);
}

}  // namespace
}  // namespace platform::mcp
