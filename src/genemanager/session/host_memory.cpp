#include "genemanager/session/host_memory.h"

#include <algorithm>

namespace genemanager {

std::uint64_t DefaultHostMemoryBound() {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  return std::clamp(base::PhysicalMemory(4 * kGiB) / 4, kGiB, 4 * kGiB);
}

base::MemoryBudget& HostMemory() {
  // Never destroyed: leases in objects that live to the end of the process
  // give their bytes back during exit.
  static auto* budget = new base::MemoryBudget(DefaultHostMemoryBound());  // NOLINT
  return *budget;
}

base::Error HostMemoryExhausted(std::string_view what, std::uint64_t bytes) {
  const base::MemoryBudget& budget = HostMemory();
  return base::Error("host memory bound reached: " + std::string(what) + " needs " +
                     std::to_string(bytes) + " more bytes while gene calls hold " +
                     std::to_string(budget.used()) + " of " + std::to_string(budget.limit()));
}

base::Status HoldHostMemory(base::MemoryLease& lease, std::uint64_t bytes, std::string_view what) {
  if (lease.Grow(bytes)) return base::Ok();
  return HostMemoryExhausted(what, bytes);
}

}  // namespace genemanager
