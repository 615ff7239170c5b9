// Many short jobs on a few threads: a model may ask for hundreds of tool calls
// in one reply, and a thread per call would let one reply start hundreds of
// threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace flowmanager::blocks {

// Runs job(0) ... job(count - 1) with at most `width` of them at once and
// returns when every job has returned. Jobs start in index order; `job` must
// not throw.
template <typename Job>
void RunBounded(std::size_t count, std::size_t width, const Job& job) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
      job(i);
  };
  const std::size_t threads = std::min(std::max<std::size_t>(width, 1), count);
  std::vector<std::jthread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t)
    pool.emplace_back(work);
  // The calling thread takes a share instead of only waiting.
  work();
}

}  // namespace flowmanager::blocks
