/*
 * Sizes a run's memory account and keeps a holder's share of it current.
 */
#include "flowmanager/run_scope.h"

#include <algorithm>

namespace flowmanager {

std::uint64_t DefaultRunMemoryBound() {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // 8 GiB of memory gives a bound of 1 GiB.
  return std::clamp(base::PhysicalMemory(2048 * kMiB) / 8, 256 * kMiB, 2048 * kMiB);
}

bool MemoryCharge::Hold(RunScope& run, std::uint64_t bytes) {
  if (memory_ != run.Memory()) {
    // Release comes first: replacing memory_ may destroy the account the old lease draws on.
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
