// The descriptors that work arriving from outside makes the process open —
// server connections, websockets, HTTP client connections, database
// connections, folder walks — counted against one budget: the open-file limit
// less a reserve for everything else (the window, D-Bus, the keyring, the
// files a call reads). So no such work can take the last descriptors: the one
// that finds the budget spent fails, and the rest of the process goes on.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace base {

// "no file descriptor left", the kind of every refusal below.
extern const ErrorKind kNoDescriptorLeft;

// The budget: the soft open-file limit less a quarter of it (at least 256,
// never more than half); unbounded when the limit is.
std::size_t DescriptorBudget();
// Descriptors counted now.
std::size_t DescriptorsInUse();

// Who asks: the servers may spend the whole budget; what the process opens
// towards others (websockets, HTTP clients, databases, walks) only three
// quarters of it, so that however much of that is open, the servers still
// have descriptors to answer with.
enum class DescriptorUse { kServing, kOutbound };

// Counts `n` more; false, counting nothing, when the budget cannot give them.
[[nodiscard]] bool TakeDescriptors(std::size_t n = 1, DescriptorUse use = DescriptorUse::kOutbound);
void GiveDescriptors(std::size_t n = 1);

// Descriptors counted for one holder, given back when it ends.
class DescriptorLease {
 public:
  DescriptorLease() = default;
  // "<what>: no file descriptor left (N of N in use)" when the budget is spent.
  static Result<DescriptorLease> Take(std::string_view what, std::size_t n = 1);
  DescriptorLease(DescriptorLease&& other) noexcept;
  DescriptorLease& operator=(DescriptorLease&& other) noexcept;
  ~DescriptorLease();

  std::size_t held() const { return held_; }

 private:
  explicit DescriptorLease(std::size_t n) : held_(n) {}
  std::size_t held_ = 0;
};

namespace testing {
// Replaces the budget (0: back to the open-file limit's), for tests that spend it.
void SetDescriptorBudget(std::size_t budget);
// Sets the budget so that exactly `room` more outbound descriptors can be taken.
void SetOutboundDescriptorRoom(std::size_t room);
}  // namespace testing

}  // namespace base
