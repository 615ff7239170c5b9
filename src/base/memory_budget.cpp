/*
 * Counts bytes against nested limits without locks. A Take charges a budget first and then its
 * parents, undoing the charge on refusal; Give walks the same chain. MemoryLease records what one
 * holder took, so that its release returns just that.
 */
#include "base/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace base {

std::uint64_t PhysicalMemory(std::uint64_t fallback) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return fallback;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

bool MemoryBudget::Take(std::uint64_t bytes) {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    // Compared by subtraction, since used + bytes could overflow: with limit 100 and 60 used, a
    // request of 41 is refused because 60 > 59.
    if (bytes > limit() || used > limit() - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  if (parent_ != nullptr && !parent_->Take(bytes)) {
    // Until this undo, other threads see the bytes as used and may be refused.
    used_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void MemoryBudget::Give(std::uint64_t bytes) {
  used_.fetch_sub(bytes, std::memory_order_relaxed);
  if (parent_ != nullptr) parent_->Give(bytes);
}

MemoryRefusal RefusalOf(const MemoryBudget& budget, std::uint64_t bytes) {
  for (const MemoryBudget* b = &budget;; b = b->parent()) {
    const std::uint64_t used = b->used();
    if (used + bytes > b->limit() || b->parent() == nullptr) return {b, used, b->limit()};
  }
}

MemoryLease::MemoryLease(MemoryLease&& other) noexcept
    : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}

MemoryLease& MemoryLease::operator=(MemoryLease&& other) noexcept {
  if (this != &other) {
    // Must run before budget_ changes, so the old bytes return to the budget they came from.
    Release();
    budget_ = other.budget_;
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool MemoryLease::Grow(std::uint64_t bytes) {
  if (budget_ != nullptr && !budget_->Take(bytes)) return false;
  held_ += bytes;
  return true;
}

void MemoryLease::Shrink(std::uint64_t bytes) {
  // Without the clamp, held_ and the budget's used_ could wrap below zero.
  bytes = std::min(bytes, held_);
  if (bytes == 0) return;
  held_ -= bytes;
  if (budget_ != nullptr) budget_->Give(bytes);
}

}  // namespace base
