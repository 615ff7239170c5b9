#include "platform/mcp/worker_pool.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace platform::mcp {

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(options) {
  const int n = options_.threads < 1 ? 1 : options_.threads;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options_.stack_size > 0) pthread_attr_setstacksize(&attr, options_.stack_size);
  for (int i = 0; i < n; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, &WorkerPool::Run, this) != 0) break;
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  if (threads_.empty()) throw std::runtime_error("worker pool: no thread could be started");
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (pthread_t t : threads_)
    pthread_join(t, nullptr);
}

void* WorkerPool::Run(void* self) {
  static_cast<WorkerPool*>(self)->Loop();
  return nullptr;
}

void WorkerPool::Submit(const std::string& key, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    Key& k = keys_[key];
    if (k.jobs.empty()) turns_.push_back(key);
    k.jobs.push_back(std::move(job));
    ++queued_;
  }
  cv_.notify_one();
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

std::function<void()> WorkerPool::Next(std::string& key) {
  for (auto it = turns_.begin(); it != turns_.end(); ++it) {
    Key& k = keys_[*it];
    if (options_.per_key_limit > 0 && k.running >= options_.per_key_limit) continue;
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

void WorkerPool::Loop() {
  for (;;) {
    std::function<void()> job;
    std::string key;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] {
        if (stopping_ && queued_ == 0) return true;
        job = Next(key);
        return job != nullptr;
      });
      if (!job) return;
    }
    // A job reports its own failures; one that throws must not take the thread with it.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mcp worker: job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "mcp worker: job failed\n");
    }
    job = nullptr;
    {
      std::lock_guard lock(mu_);
      Key& k = keys_[key];
      --k.running;
      if (k.running == 0 && k.jobs.empty()) keys_.erase(key);
    }
    // A key below its cap again may let a waiting thread run its next job.
    cv_.notify_all();
  }
}

}  // namespace platform::mcp
