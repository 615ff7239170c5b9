// A bounded set of threads that run handler calls (gene calls), so that no handler runs on
// a network or reader thread. Threads get a stack of a chosen size: a WebAssembly engine
// running on them needs far more than the usual default.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform::mcp {

struct WorkerPoolOptions {
  int threads = 16;
  std::size_t stack_size = 8 * 1024 * 1024;
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options = {});
  // Runs the jobs still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);
  std::size_t queued() const;
  int threads() const { return static_cast<int>(threads_.size()); }
  std::size_t stack_size() const { return options_.stack_size; }

 private:
  static void* Run(void* self);
  void Loop();

  WorkerPoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace platform::mcp
