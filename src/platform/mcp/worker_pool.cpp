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

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

std::size_t WorkerPool::queued() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void WorkerPool::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job reports its own failures; one that throws must not take the thread with it.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mcp worker: job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "mcp worker: job failed\n");
    }
  }
}

}  // namespace platform::mcp
