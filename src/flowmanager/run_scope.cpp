#include "flowmanager/run_scope.h"

#include <unistd.h>

#include <algorithm>

namespace flowmanager {

std::uint64_t DefaultRunMemoryBound() {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t physical =
      pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                            : 2048 * kMiB;
  return std::clamp(physical / 8, 256 * kMiB, 2048 * kMiB);
}

bool MemoryCharge::Hold(RunScope& run, std::uint64_t bytes) {
  if (memory_ != run.Memory()) {
    lease_.Release();
    memory_ = run.Memory();
    lease_ = base::MemoryLease(memory_->Budget());
  }
  const std::uint64_t held = lease_.held();
  if (bytes <= held) {
    lease_.Shrink(held - bytes);
    return true;
  }
  if (lease_.Grow(bytes - held)) return true;
  run.PassMemoryBound();
  return false;
}

}  // namespace flowmanager
