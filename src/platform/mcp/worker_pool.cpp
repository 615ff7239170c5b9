#include "platform/mcp/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace platform::mcp {

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(options) {
  const int n = options_.threads < 1 ? 1 : options_.threads;
  waiters_.reserve(n);
  starts_.reserve(n);
  for (int i = 0; i < n; ++i) {
    waiters_.push_back(std::make_unique<Waiter>());
    starts_.push_back(Start{this, waiters_.back().get()});
  }
  idle_.reserve(n);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options_.stack_size > 0) pthread_attr_setstacksize(&attr, options_.stack_size);
  for (int i = 0; i < n; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, &WorkerPool::Run, &starts_[i]) != 0) break;
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  if (threads_.empty()) throw std::runtime_error("worker pool: no thread could be started");
}

WorkerPool::~WorkerPool() {
  std::vector<Waiter*> idle;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    while (Waiter* w = PopIdle())
      idle.push_back(w);
  }
  for (Waiter* w : idle)
    w->cv.notify_one();
  for (pthread_t t : threads_)
    pthread_join(t, nullptr);
}

void* WorkerPool::Run(void* start) {
  auto* s = static_cast<Start*>(start);
  s->pool->Loop(*s->waiter);
  return nullptr;
}

void WorkerPool::Submit(const std::string& key, std::function<void()> job) {
  Waiter* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    Key& k = keys_[key];
    if (k.jobs.empty()) turns_.push_back(key);
    k.jobs.push_back(std::move(job));
    ++queued_;
    if (MayRun(k) && RunnableJobs() > waking_) wake = PopIdle();
  }
  if (wake != nullptr) wake->cv.notify_one();
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

WorkerPool::Waiter* WorkerPool::PopIdle() {
  if (idle_.empty()) return nullptr;
  Waiter* w = idle_.back();
  idle_.pop_back();
  w->woken = true;
  ++waking_;
  return w;
}

std::size_t WorkerPool::RunnableJobs() {
  std::size_t n = 0;
  for (const std::string& key : turns_) {
    const Key& k = keys_[key];
    if (!MayRun(k)) continue;
    n +=
        options_.per_key_limit <= 0
            ? k.jobs.size()
            : std::min(k.jobs.size(), static_cast<std::size_t>(options_.per_key_limit - k.running));
  }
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

void WorkerPool::Loop(Waiter& self) {
  std::unique_lock lock(mu_);
  for (;;) {
    std::string key;
    std::function<void()> job = Next(key);
    if (!job) {
      if (stopping_ && queued_ == 0) break;
      idle_.push_back(&self);
      self.cv.wait(lock, [&] { return self.woken; });
      self.woken = false;
      --waking_;
      continue;
    }
    // Work that this thread leaves behind goes to another one, which passes it on in turn;
    // only to as many as will find a job, since a wake-up that finds none costs as much as
    // one that does.
    Waiter* wake = RunnableJobs() > waking_ ? PopIdle() : nullptr;
    lock.unlock();
    if (wake != nullptr) wake->cv.notify_one();
    // A job reports its own failures; one that throws must not take the thread with it.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mcp worker: job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "mcp worker: job failed\n");
    }
    job = nullptr;
    lock.lock();
    Key& k = keys_[key];
    --k.running;
    if (k.running == 0 && k.jobs.empty()) keys_.erase(key);
  }
  // The last jobs are done: threads still asleep end too.
  std::vector<Waiter*> idle;
  while (Waiter* w = PopIdle())
    idle.push_back(w);
  lock.unlock();
  for (Waiter* w : idle)
    w->cv.notify_one();
}

}  // namespace platform::mcp
