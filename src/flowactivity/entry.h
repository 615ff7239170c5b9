// One activity line as the pages receive it, and the bounded list of recent lines that
// an owner keeps for a page that opens later.
#pragma once

#include <chrono>
#include <cstddef>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace flowactivity {

struct ActivityEntry {
  std::string html;
  std::string extra_class;  // one more CSS class for the row; left out when empty
  std::string timestamp;

  // {"html", "extraClass" (when set), "timestamp"}
  base::OrderedJson ToJson() const;
};

// When a sink received a line: local RFC 3339 with up to nine fractional digits.
std::string StampTime(std::chrono::system_clock::time_point when);

// Oldest first; at most `max` entries, the oldest dropped first. Safe across threads.
class ActivityRing {
 public:
  explicit ActivityRing(std::size_t max);

  void Append(ActivityEntry entry);
  std::vector<ActivityEntry> Snapshot() const;
  void Clear();
  std::size_t max() const { return max_; }

 private:
  const std::size_t max_;
  mutable std::shared_mutex mu_;
  // A circular buffer: `head_` is the oldest entry once it is full.
  std::vector<ActivityEntry> entries_;
  std::size_t head_ = 0;
};

// What the interactive sessions and the Workbench keep.
inline constexpr std::size_t kRingCapacity = 500;

}  // namespace flowactivity
