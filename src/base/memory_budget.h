// A bound on bytes that many holders keep at once, possibly inside a wider
// bound: what one session's websockets buffer sits within what all gene calls
// together may hold. A holder takes bytes through a MemoryLease as it keeps
// them and gives them back when it lets them go.
#pragma once

#include <atomic>
#include <cstdint>

namespace base {

// The machine's memory in bytes; `fallback` where the system does not say.
std::uint64_t PhysicalMemory(std::uint64_t fallback);

class MemoryBudget {
 public:
  // `parent`, when given, must outlive this budget.
  explicit MemoryBudget(std::uint64_t limit, MemoryBudget* parent = nullptr)
      : limit_(limit), parent_(parent) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // All `bytes` from this budget and every one around it, or none.
  [[nodiscard]] bool Take(std::uint64_t bytes);
  void Give(std::uint64_t bytes);

  std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  std::uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
  // Bytes already taken stay taken; only later Takes see the new limit.
  void SetLimit(std::uint64_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  const MemoryBudget* parent() const { return parent_; }

 private:
  std::atomic<std::uint64_t> used_{0};
  std::atomic<std::uint64_t> limit_;
  MemoryBudget* const parent_;
};

// Which budget refused a request, and what it held then; read right after the
// refusal, since by the time the refused work has failed it has given back all.
struct MemoryRefusal {
  const MemoryBudget* budget = nullptr;
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};
// The innermost of `budget` and those around it that cannot give `bytes` now
// (the outermost when each could, since one of them could not a moment ago).
MemoryRefusal RefusalOf(const MemoryBudget& budget, std::uint64_t bytes);

// Bytes one holder has taken from a budget; all of them go back when the lease
// ends. Not for concurrent use.
class MemoryLease {
 public:
  MemoryLease() = default;
  explicit MemoryLease(MemoryBudget& budget) : budget_(&budget) {}
  MemoryLease(MemoryLease&& other) noexcept;
  MemoryLease& operator=(MemoryLease&& other) noexcept;
  ~MemoryLease() { Release(); }

  // False, taking nothing, when the budget cannot give `bytes` more. A lease
  // without a budget grows freely.
  [[nodiscard]] bool Grow(std::uint64_t bytes);
  // Gives back up to `bytes`.
  void Shrink(std::uint64_t bytes);
  void Release() { Shrink(held_); }
  std::uint64_t held() const { return held_; }

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t held_ = 0;
};

}  // namespace base
