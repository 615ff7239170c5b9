/*
 * Checks how one descriptor budget is split between outbound leases and serving work, and that
 * leases give back what they took. Counts are compared with what was in use at the start, as the
 * process may hold some already.
 */
#include "base/descriptors.h"

#include <gtest/gtest.h>

namespace base {
namespace {

class Descriptors : public ::testing::Test {
 protected:
  // Set relative to current use, so each test starts with eight free.
  void SetUp() override { testing::SetDescriptorBudget(DescriptorsInUse() + 8); }
  void TearDown() override { testing::SetDescriptorBudget(0); }
};

TEST_F(Descriptors, OutboundWorkLeavesTheServersAQuarter) {
  const std::size_t before = DescriptorsInUse();
  std::vector<DescriptorLease> held;
  for (;;) {
    auto lease = DescriptorLease::Take("walk");
    if (!lease.ok()) {
      EXPECT_TRUE(lease.error().Is(kNoDescriptorLeft));
      EXPECT_TRUE(lease.error().message().starts_with("walk: no file descriptor left ("))
          << lease.error().message();
      break;
    }
    held.push_back(std::move(lease).value());
  }
  const std::size_t budget = DescriptorBudget();
  // With 4 in use beforehand the budget is 12: leases stop at 9 and serving gets the last 3.
  EXPECT_EQ(DescriptorsInUse(), budget - budget / 4);
  // The servers still find theirs, up to the whole budget.
  std::size_t served = 0;
  while (TakeDescriptors(1, DescriptorUse::kServing))
    ++served;
  EXPECT_EQ(served, budget / 4);
  // These were taken without a lease, so they go back by hand.
  GiveDescriptors(served);
  held.clear();
  EXPECT_EQ(DescriptorsInUse(), before);
}

TEST_F(Descriptors, ALeaseGivesBackWhatItHoldsOnceWhenMovedOrEnded) {
  const std::size_t before = DescriptorsInUse();
  {
    auto lease = DescriptorLease::Take("sql", 3);
    ASSERT_TRUE(lease.ok());
    DescriptorLease moved = std::move(lease).value();
    EXPECT_EQ(moved.held(), 3u);
    EXPECT_EQ(DescriptorsInUse(), before + 3);
    moved = DescriptorLease();
    EXPECT_EQ(DescriptorsInUse(), before);
    EXPECT_FALSE(DescriptorLease::Take("too many", 100).ok());
    // A refused request must leave nothing counted, not even in part.
    EXPECT_EQ(DescriptorsInUse(), before);
  }
  EXPECT_EQ(DescriptorsInUse(), before);
}

}  // namespace
}  // namespace base
