// A set of threads that run handler calls (gene calls), so that no handler runs on a network or
// reader thread. Threads get a stack of a chosen size: a WebAssembly engine running on them needs
// far more than the usual default.
//
// Jobs carry a key (an MCP server passes the session): the pool takes the keys with waiting jobs
// in turn, and can cap how many threads one key holds at once, so that one client's long calls
// cannot keep every other client waiting.
//
// A fixed pool queues every job until a thread is free. An elastic pool never lets a job that
// may start wait for a thread: it grows while every thread is busy, up to a hard bound, and
// refuses such a job at once past that bound, so that clients with nothing running are served at
// once however many calls others keep running, or told plainly that the server is full. Only a
// job held back by its own key's cap waits (behind that key's running jobs). Threads above the
// kept number end after a while without work.
//
// A job goes to the thread that became idle last: its caches, and the engine state that gene
// calls keep per thread, are the warmest, and threads that no load needs stay asleep.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::mcp {

struct WorkerPoolOptions {
  // Threads kept even while idle.
  int threads = 16;
  std::size_t stack_size = 8 * 1024 * 1024;
  // Threads one key may hold at once; 0 for no cap.
  int per_key_limit = 0;
  // Above `threads`: the pool is elastic and grows up to this many threads. 0 (or not above
  // `threads`): a fixed pool.
  int max_threads = 0;
  // Jobs an elastic pool keeps waiting behind their keys' caps; more are refused.
  std::size_t max_waiting = 4096;
  // A thread above `threads` that finds no job for this long ends.
  std::chrono::milliseconds spare_idle{30000};
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options = {});
  // Runs the jobs still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when an elastic pool refuses the job (see above); the job is then dropped unrun. A
  // fixed pool takes every job.
  bool Submit(std::function<void()> job) { return Submit(std::string(), std::move(job)); }
  bool Submit(const std::string& key, std::function<void()> job);
  // A job of `key` that another thread runs (the thread that read the request), counted
  // against the key's cap like one of the pool's: true when it may start now, which it may
  // not while the key is at its cap or has jobs waiting (they keep their turn). Each Enter
  // that said yes is followed by one Leave when that job is done.
  bool Enter(const std::string& key);
  void Leave(const std::string& key);
  // Called by a running job once all that is left of it is sending its answer: from then on
  // its thread counts as free (it takes the next job as soon as this one returns) and the job
  // no longer counts against its key's cap. A client that sends its next request the moment it
  // has the answer then finds room, instead of the pool's bound filled with threads that are
  // only on their way back. Does nothing outside a pool's job, or when called again.
  static void ReleaseThread();
  std::size_t queued() const;
  // Threads alive now.
  int threads() const;
  std::size_t stack_size() const { return options_.stack_size; }
  int per_key_limit() const { return options_.per_key_limit; }
  bool elastic() const { return options_.max_threads > options_.threads; }

 private:
  struct Key {
    std::deque<std::function<void()>> jobs;
    int running = 0;
  };
  // One thread: its wake-up and its handle. Owned by the pool, so that a waker may signal it
  // after unlocking and the pool may join it after it ended.
  struct Worker {
    WorkerPool* pool = nullptr;
    std::condition_variable cv;
    bool woken = false;
    // The running job called ReleaseThread: the thread is counted as woken, its key's count
    // already lowered.
    bool released = false;
    pthread_t thread{};
  };

  static void* Run(void* worker);
  void Loop(Worker& self);
  // Waits, idle, for a job; false when this spare thread should end instead.
  bool WaitForWork(std::unique_lock<std::mutex>& lock, Worker& self);
  // Under mu_: whether a job that may start now finds a thread of an elastic pool, given the
  // waiting jobs that come before it.
  bool HasFreeThread(std::size_t ahead) const {
    return ahead < waking_ || !idle_.empty() ||
           static_cast<int>(workers_.size()) < options_.max_threads;
  }
  // Under mu_: a job of `key` is done, or all but its answer.
  void EndKeyJob(const std::string& key);
  // Under mu_: wakes or starts a thread when more jobs may start than threads are on their way.
  // Returns the one to signal after unlocking.
  Worker* WakeForRunnable();
  void Release(Worker& self, const std::string& key);
  bool MayRun(const Key& k) const {
    return options_.per_key_limit <= 0 || k.running < options_.per_key_limit;
  }
  // Under mu_: the entry of `key`, made when there is none. A key's entry lives while it has
  // jobs, so a session calling one call after another would make and drop it at each call:
  // the last one dropped is kept and made over instead (its node, name and queue).
  std::map<std::string, Key>::iterator KeyOf(const std::string& key);
  // Under mu_: drops an entry that has no jobs left.
  void Forget(std::map<std::string, Key>::iterator it);
  // Under mu_: how many of the key's waiting jobs may start now.
  std::size_t RunnableOf(const Key& k) const;
  // Under mu_: the next job in turn whose key is below its cap; none when no key may run.
  std::function<void()> Next(std::string& key);
  // Under mu_: how many waiting jobs could start now.
  std::size_t RunnableJobs();
  // Under mu_: the thread that went idle last, marked woken; null when none is idle. The caller
  // signals it after unlocking.
  Worker* PopIdle();
  // Under mu_: a new thread, counted as woken so that it takes a waiting job; null when the
  // system gives none.
  Worker* Spawn();
  // Under mu_: the calling thread leaves the pool; its handle waits to be joined.
  void Retire(Worker& self);
  // Joins the threads that ended; not under mu_.
  void Reap();

  WorkerPoolOptions options_;
  mutable std::mutex mu_;
  std::map<std::string, Key> keys_;
  std::map<std::string, Key>::node_type spare_;
  // Keys with waiting jobs, in the order they get their turn.
  std::deque<std::string> turns_;
  std::size_t queued_ = 0;
  bool stopping_ = false;
  std::list<std::unique_ptr<Worker>> workers_;
  // Threads that ended and are not joined yet.
  std::vector<std::unique_ptr<Worker>> ended_;
  std::condition_variable all_ended_;
  // Idle threads, the one that went idle last at the back.
  std::vector<Worker*> idle_;
  // Threads woken (or started) that have not looked for a job yet: each will take one, so a
  // job that comes meanwhile needs no further wake-up.
  std::size_t waking_ = 0;
};

}  // namespace platform::mcp
