#include "filtermanager/threads.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace filtermanager {

void ForEachOnThreads(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;)
      task(i);
  };
  std::vector<std::jthread> threads;
  try {
    for (std::size_t i = 1; i < count; ++i)
      threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Out of threads: this one takes what the others leave.
  }
  work();
}

}  // namespace filtermanager
