#include "platform/mcp/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "base/heap_trim.h"

namespace platform::mcp {
namespace {

// The pool job this thread runs, for ReleaseThread.
struct CurrentJob {
  WorkerPool* pool = nullptr;
  void* worker = nullptr;
  const std::string* key = nullptr;
};
thread_local CurrentJob t_job;

}  // namespace

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(options) {
  if (options_.threads < 1) options_.threads = 1;
  std::lock_guard lock(mu_);
  // Each counts as woken until it first looks for a job, so that jobs submitted before it got
  // there wait for it instead of starting more threads.
  for (int i = 0; i < options_.threads; ++i) {
    if (Spawn() == nullptr) break;
  }
  if (workers_.empty()) throw std::runtime_error("worker pool: no thread could be started");
}

WorkerPool::~WorkerPool() {
  std::vector<Worker*> idle;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    while (Worker* w = PopIdle())
      idle.push_back(w);
    for (Worker* w : idle)
      w->cv.notify_one();
    all_ended_.wait(lock, [&] { return workers_.empty(); });
  }
  Reap();
}

void* WorkerPool::Run(void* worker) {
  auto* w = static_cast<Worker*>(worker);
  w->pool->Loop(*w);
  // A spare thread that ends takes the engine state its calls kept along; what that freed is
  // handed back with the rest once the process is quiet.
  base::HeapTrim().Freed();
  return nullptr;
}

WorkerPool::Worker* WorkerPool::Spawn() {
  auto worker = std::make_unique<Worker>();
  worker->pool = this;
  worker->woken = true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options_.stack_size > 0) pthread_attr_setstacksize(&attr, options_.stack_size);
  const int failed = pthread_create(&worker->thread, &attr, &WorkerPool::Run, worker.get());
  pthread_attr_destroy(&attr);
  if (failed != 0) return nullptr;
  ++waking_;
  workers_.push_back(std::move(worker));
  return workers_.back().get();
}

void WorkerPool::Retire(Worker& self) {
  auto it = std::find_if(workers_.begin(), workers_.end(),
                         [&](const std::unique_ptr<Worker>& w) { return w.get() == &self; });
  ended_.push_back(std::move(*it));
  workers_.erase(it);
  if (workers_.empty()) all_ended_.notify_all();
}

void WorkerPool::Reap() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
  }
  for (const auto& w : ended)
    pthread_join(w->thread, nullptr);
}

bool WorkerPool::Submit(const std::string& key, std::function<void()> job) {
  Worker* wake = nullptr;
  bool reap = false;
  {
    std::lock_guard lock(mu_);
    Key& k = KeyOf(key)->second;
    const bool may_start = options_.per_key_limit <= 0 ||
                           k.running + static_cast<int>(k.jobs.size()) < options_.per_key_limit;
    const bool needs_thread = may_start && RunnableJobs() + 1 > waking_;
    if (elastic()) {
      const bool thread_free = !needs_thread || !idle_.empty() ||
                               static_cast<int>(workers_.size()) < options_.max_threads;
      if ((may_start && !thread_free) || (!may_start && queued_ >= options_.max_waiting)) {
        if (k.jobs.empty() && k.running == 0) Forget(keys_.find(key));
        return false;
      }
    }
    if (k.jobs.empty()) turns_.push_back(key);
    k.jobs.push_back(std::move(job));
    ++queued_;
    if (needs_thread) {
      wake = PopIdle();
      // A new thread takes the job by itself; one the system refuses leaves it for the next
      // thread that frees up.
      if (wake == nullptr && elastic()) (void)Spawn();
    }
    reap = !ended_.empty();
  }
  if (wake != nullptr) wake->cv.notify_one();
  if (reap) Reap();
  return true;
}

bool WorkerPool::Enter(const std::string& key) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  // A full elastic pool refuses calls; one run elsewhere does not slip past that bound.
  if (elastic() && !HasFreeThread(RunnableJobs())) return false;
  auto it = KeyOf(key);
  Key& k = it->second;
  if (!k.jobs.empty() || !MayRun(k)) {
    if (k.jobs.empty() && k.running == 0) Forget(it);
    return false;
  }
  ++k.running;
  return true;
}

void WorkerPool::Leave(const std::string& key) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return;
    Key& k = it->second;
    --k.running;
    if (k.running == 0 && k.jobs.empty()) {
      Forget(it);
    } else {
      // A job held back by the key's cap may start now.
      wake = WakeForRunnable();
    }
  }
  if (wake != nullptr) wake->cv.notify_one();
}

WorkerPool::Worker* WorkerPool::WakeForRunnable() {
  if (RunnableJobs() <= waking_) return nullptr;
  Worker* wake = PopIdle();
  if (wake == nullptr && elastic()) (void)Spawn();
  return wake;
}

void WorkerPool::ReleaseThread() {
  const CurrentJob job = t_job;
  if (job.pool == nullptr) return;
  t_job.pool = nullptr;
  std::lock_guard lock(job.pool->mu_);
  job.pool->Release(*static_cast<Worker*>(job.worker), *job.key);
}

void WorkerPool::Release(Worker& self, const std::string& key) {
  EndKeyJob(key);
  // Counted as a thread on its way to the next job, which it is once the job returns.
  self.released = true;
  self.woken = true;
  ++waking_;
}

void WorkerPool::EndKeyJob(const std::string& key) {
  auto it = keys_.find(key);
  if (it == keys_.end()) return;
  Key& k = it->second;
  --k.running;
  if (k.running == 0 && k.jobs.empty()) Forget(it);
}

std::map<std::string, WorkerPool::Key>::iterator WorkerPool::KeyOf(const std::string& key) {
  if (auto it = keys_.find(key); it != keys_.end()) return it;
  // The pool's keys are its work: the first one begins a burst, the last one gone ends it.
  if (keys_.empty()) base::HeapTrim().Begin();
  if (spare_.empty()) return keys_.try_emplace(key).first;
  spare_.key() = key;
  return keys_.insert(std::move(spare_)).position;
}

void WorkerPool::Forget(std::map<std::string, Key>::iterator it) {
  spare_ = keys_.extract(it);
  if (keys_.empty()) base::HeapTrim().End();
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

int WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(workers_.size());
}

WorkerPool::Worker* WorkerPool::PopIdle() {
  if (idle_.empty()) return nullptr;
  Worker* w = idle_.back();
  idle_.pop_back();
  w->woken = true;
  ++waking_;
  return w;
}

std::size_t WorkerPool::RunnableOf(const Key& k) const {
  if (!MayRun(k)) return 0;
  if (options_.per_key_limit <= 0) return k.jobs.size();
  return std::min(k.jobs.size(), static_cast<std::size_t>(options_.per_key_limit - k.running));
}

std::size_t WorkerPool::RunnableJobs() {
  std::size_t n = 0;
  for (const std::string& key : turns_)
    n += RunnableOf(keys_[key]);
  return n;
}

std::function<void()> WorkerPool::Next(std::string& key) {
  for (auto it = turns_.begin(); it != turns_.end(); ++it) {
    Key& k = keys_[*it];
    if (!MayRun(k)) continue;
    key = *it;
    turns_.erase(it);
    std::function<void()> job = std::move(k.jobs.front());
    k.jobs.pop_front();
    --queued_;
    ++k.running;
    // Its next job waits for the other keys' turns.
    if (!k.jobs.empty()) turns_.push_back(key);
    return job;
  }
  return nullptr;
}

bool WorkerPool::WaitForWork(std::unique_lock<std::mutex>& lock, Worker& self) {
  idle_.push_back(&self);
  const auto woken = [&] { return self.woken; };
  if (static_cast<int>(workers_.size()) <= options_.threads) {
    self.cv.wait(lock, woken);
  } else if (!self.cv.wait_for(lock, options_.spare_idle, woken)) {
    idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
    // Others may have ended meanwhile; the kept number stays.
    return static_cast<int>(workers_.size()) <= options_.threads;
  }
  self.woken = false;
  --waking_;
  return true;
}

void WorkerPool::Loop(Worker& self) {
  std::unique_lock lock(mu_);
  // Started to take a waiting job.
  if (self.woken) {
    self.woken = false;
    --waking_;
  }
  for (;;) {
    std::string key;
    std::function<void()> job = Next(key);
    if (!job) {
      if (stopping_ && queued_ == 0) break;
      if (!WaitForWork(lock, self)) break;
      continue;
    }
    // Work that this thread leaves behind goes to another one, which passes it on in turn;
    // only to as many as will find a job, since a wake-up that finds none costs as much as
    // one that does.
    Worker* wake = RunnableJobs() > waking_ ? PopIdle() : nullptr;
    lock.unlock();
    if (wake != nullptr) wake->cv.notify_one();
    t_job = CurrentJob{this, &self, &key};
    // A job reports its own failures; one that throws must not take the thread with it.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mcp worker: job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "mcp worker: job failed\n");
    }
    t_job = CurrentJob{};
    job = nullptr;
    lock.lock();
    if (self.released) {
      self.released = false;
      self.woken = false;
      --waking_;
    } else {
      EndKeyJob(key);
    }
  }
  // The last jobs are done: threads still asleep end too.
  std::vector<Worker*> idle;
  if (stopping_) {
    while (Worker* w = PopIdle())
      idle.push_back(w);
  }
  Retire(self);
  lock.unlock();
  for (Worker* w : idle)
    w->cv.notify_one();
}

}  // namespace platform::mcp
