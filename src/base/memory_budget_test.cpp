/*
 * Exercises budgets alone, nested, through leases and under contention. Small limits make each
 * grant and refusal easy to work out by hand, and used() is read after bytes go back or a request
 * is refused. The last test races threads on one budget.
 */
#include "base/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(MemoryBudget, TakesWithinTheLimitAndGivesBack) {
  MemoryBudget budget(100);
  EXPECT_TRUE(budget.Take(60));
  EXPECT_FALSE(budget.Take(41));
  EXPECT_TRUE(budget.Take(40));
  EXPECT_FALSE(budget.Take(1));
  budget.Give(100);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_FALSE(budget.Take(UINT64_MAX));  // no wrap-around past the limit
}

TEST(MemoryBudget, InnerBudgetTakesFromItsParentOrNothing) {
  MemoryBudget all(100);
  MemoryBudget one(80, &all);
  MemoryBudget other(80, &all);
  EXPECT_TRUE(one.Take(70));
  EXPECT_FALSE(other.Take(40));  // fits its own bound, not the one around it
  // The refused 40 would have brought the parent to 110 of 100, so the charge already made here
  // was undone.
  EXPECT_EQ(other.used(), 0u);
  EXPECT_EQ(all.used(), 70u);
  // The refusal names the bound that could not give, with what it held then.
  const MemoryRefusal by_all = RefusalOf(other, 40);
  EXPECT_EQ(by_all.budget, &all);
  EXPECT_EQ(by_all.used, 70u);
  EXPECT_EQ(by_all.limit, 100u);
  // Another 20 would put this budget at 90 of 80, so the search stops before its parent.
  EXPECT_EQ(RefusalOf(one, 20).budget, &one);
  EXPECT_TRUE(other.Take(30));
  one.Give(70);
  other.Give(30);
  EXPECT_EQ(all.used(), 0u);
}

TEST(MemoryBudget, LeaseGivesEverythingBackWhenItEnds) {
  MemoryBudget budget(100);
  {
    MemoryLease lease(budget);
    EXPECT_TRUE(lease.Grow(30));
    EXPECT_TRUE(lease.Grow(30));
    EXPECT_FALSE(lease.Grow(50));
    EXPECT_EQ(lease.held(), 60u);
    lease.Shrink(100);  // never more than it holds
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_TRUE(lease.Grow(10));
    MemoryLease moved = std::move(lease);
    EXPECT_EQ(moved.held(), 10u);
    // The moved-from lease holds zero, so the 10 bytes are given back once, not twice.
    EXPECT_EQ(lease.held(), 0u);
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(MemoryBudget, ConcurrentTakersNeverPassTheLimit) {
  MemoryBudget budget(1000);
  std::atomic<std::uint64_t> granted{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (budget.Take(7)) granted += 7;
    });
  // Destroying the jthreads joins them, so both counts are final; 142 grants of 7 make 994, the
  // most that fits.
  threads.clear();
  EXPECT_LE(granted.load(), 1000u);
  EXPECT_EQ(budget.used(), granted.load());
}

}  // namespace
}  // namespace base
