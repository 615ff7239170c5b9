/*
 * Keeps one process-wide atomic count of descriptors and admits more only while the count fits a
 * budget worked out at each request. Nothing here opens or closes a descriptor: callers must match
 * each take with an equal give, which a lease does in its destructor.
 */
#include "base/descriptors.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace base {

const ErrorKind kNoDescriptorLeft{"no file descriptor left"};

namespace {

constexpr std::size_t kMinReserve = 256;

std::atomic<std::size_t> g_in_use{0};
constexpr std::size_t kNoOverride = std::numeric_limits<std::size_t>::max();
std::atomic<std::size_t> g_budget_override{kNoOverride};

std::size_t LimitBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  // A soft limit of 1024 gives a reserve of 256 and a budget of 768; with 400, half the limit caps
  // the reserve at 200, so a small limit still leaves a budget.
  const std::size_t reserve = std::min(std::max(kMinReserve, soft / 4), soft / 2);
  return soft - reserve;
}

}  // namespace

std::size_t DescriptorBudget() {
  const std::size_t forced = g_budget_override.load();
  return forced != kNoOverride ? forced : LimitBudget();
}

std::size_t DescriptorsInUse() {
  return g_in_use.load();
}

bool TakeDescriptors(std::size_t n, DescriptorUse use) {
  const std::size_t whole = DescriptorBudget();
  const std::size_t budget = use == DescriptorUse::kServing ? whole : whole - whole / 4;
  std::size_t used = g_in_use.load();
  do {
    // Testing n first keeps budget - n from wrapping below zero. A failed exchange reloads used,
    // so the check runs again on the new count.
    if (n > budget || used > budget - n) return false;
  } while (!g_in_use.compare_exchange_weak(used, used + n));
  return true;
}

void GiveDescriptors(std::size_t n) {
  g_in_use.fetch_sub(n);
}

Result<DescriptorLease> DescriptorLease::Take(std::string_view what, std::size_t n) {
  if (!TakeDescriptors(n)) {
    return Error(kNoDescriptorLeft, std::string(what) + ": no file descriptor left (" +
                                        std::to_string(DescriptorsInUse()) + " of " +
                                        std::to_string(DescriptorBudget()) + " in use)");
  }
  return DescriptorLease(n);
}

// Zeroing the source keeps its destructor from giving the same descriptors back again.
DescriptorLease::DescriptorLease(DescriptorLease&& other) noexcept
    : held_(std::exchange(other.held_, 0)) {}

DescriptorLease& DescriptorLease::operator=(DescriptorLease&& other) noexcept {
  if (this != &other) {
    if (held_ > 0) GiveDescriptors(held_);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

DescriptorLease::~DescriptorLease() {
  if (held_ > 0) GiveDescriptors(held_);
}

void testing::SetDescriptorBudget(std::size_t budget) {
  g_budget_override = budget == 0 ? kNoOverride : budget;
}

void testing::SetOutboundDescriptorRoom(std::size_t room) {
  const std::size_t want = DescriptorsInUse() + room;
  std::size_t budget = want;
  // The outbound share grows by at most one per step, so the loop meets want exactly: for 10 it
  // passes 12, whose share is 9, and stops at 13.
  while (budget - budget / 4 < want)
    ++budget;
  g_budget_override = budget;
}

}  // namespace base
