// A bounded set of threads that run handler calls (gene calls), so that no handler runs on
// a network or reader thread. Threads get a stack of a chosen size: a WebAssembly engine
// running on them needs far more than the usual default.
//
// Jobs carry a key (an MCP server passes the session): the pool takes the keys with waiting
// jobs in turn, and can cap how many threads one key holds at once, so that one client's
// long calls cannot keep every other client waiting.
//
// A job goes to the thread that became idle last: its caches, and the engine state that gene
// calls keep per thread, are the warmest, and threads that no load needs stay asleep.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::mcp {

struct WorkerPoolOptions {
  int threads = 16;
  std::size_t stack_size = 8 * 1024 * 1024;
  // Threads one key may hold at once; 0 for no cap.
  int per_key_limit = 0;
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options = {});
  // Runs the jobs still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job) { Submit(std::string(), std::move(job)); }
  void Submit(const std::string& key, std::function<void()> job);
  std::size_t queued() const;
  int threads() const { return static_cast<int>(threads_.size()); }
  std::size_t stack_size() const { return options_.stack_size; }
  int per_key_limit() const { return options_.per_key_limit; }

 private:
  struct Key {
    std::deque<std::function<void()>> jobs;
    int running = 0;
  };
  // One thread's wake-up; owned by the pool, so that a waker may signal it after unlocking.
  struct Waiter {
    std::condition_variable cv;
    bool woken = false;
  };
  struct Start {
    WorkerPool* pool;
    Waiter* waiter;
  };

  static void* Run(void* start);
  void Loop(Waiter& self);
  bool MayRun(const Key& k) const {
    return options_.per_key_limit <= 0 || k.running < options_.per_key_limit;
  }
  // Under mu_: the next job in turn whose key is below its cap; none when no key may run.
  std::function<void()> Next(std::string& key);
  // Under mu_: how many waiting jobs could start now.
  std::size_t RunnableJobs();
  // Under mu_: the thread that went idle last, marked woken; null when none is idle. The caller
  // signals it after unlocking.
  Waiter* PopIdle();

  WorkerPoolOptions options_;
  mutable std::mutex mu_;
  std::map<std::string, Key> keys_;
  // Keys with waiting jobs, in the order they get their turn.
  std::deque<std::string> turns_;
  std::size_t queued_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Waiter>> waiters_;
  std::vector<Start> starts_;
  // Idle threads, the one that went idle last at the back.
  std::vector<Waiter*> idle_;
  // Threads woken that have not looked for a job yet: each will take one, so a job that comes
  // meanwhile needs no further wake-up.
  std::size_t waking_ = 0;
  std::vector<pthread_t> threads_;
};

}  // namespace platform::mcp
