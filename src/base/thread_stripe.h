// Spreading state that many threads touch at once over a few parts, one per thread.
#pragma once

#include <atomic>
#include <cstddef>

namespace base {

// Parts of striped state: enough for the worker threads of a busy process to each find
// their own most of the time.
inline constexpr std::size_t kThreadStripes = 16;

// This thread's part, below kThreadStripes; the same for the thread's whole life, so that
// what one thread does in turn stays in order within its part.
inline std::size_t ThisThreadStripe() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t stripe =
      next.fetch_add(1, std::memory_order_relaxed) % kThreadStripes;
  return stripe;
}

}  // namespace base
