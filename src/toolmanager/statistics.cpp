/*
 * Keeps running figures per provider name under two levels of locking: the table's lock covers
 * finding or adding an entry, and the entry's own mutex covers its figures, so calls for different
 * providers don't hold each other up while counting.
 */
#include "toolmanager/statistics.h"

#include "base/text.h"
#include "base/utf8.h"

namespace toolmanager {

std::shared_ptr<ProviderStatistics> StatisticsTable::Entry(const std::string& provider) {
  {
    std::shared_lock lock(mu_);
    auto it = entries_.find(provider);
    if (it != entries_.end()) return it->second;
  }
  std::unique_lock lock(mu_);
  // Another thread may have added the entry between the two locks, so only a null pointer is
  // filled.
  auto& entry = entries_[provider];
  if (!entry) entry = std::make_shared<ProviderStatistics>();
  return entry;
}

void StatisticsTable::Record(const std::string& provider, std::chrono::nanoseconds elapsed,
                             bool failed, std::chrono::system_clock::time_point now) {
  if (base::TrimSpace(provider).empty()) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  auto entry = Entry(provider);
  std::lock_guard lock(entry->mu);
  const auto n = static_cast<double>(entry->totalRequests);
  entry->totalRequests += 1;
  if (failed) entry->totalErrors += 1;
  // Running mean: n = 1 with mean 12 and a new 7 gives (12 + 7) / 2 = 9.5.
  entry->avgResponseMS = (n * entry->avgResponseMS + static_cast<double>(ms)) / (n + 1);
  entry->lastRequest = now;
}

base::Json StatisticsTable::Get(const std::string& provider) const {
  std::shared_ptr<ProviderStatistics> entry;
  {
    std::shared_lock lock(mu_);
    auto it = entries_.find(provider);
    if (it == entries_.end()) return base::Json::object();
    entry = it->second;
  }
  std::lock_guard lock(entry->mu);
  // Entry publishes a new record before Record counts into it, so zero requests can be seen here.
  if (entry->totalRequests == 0) return base::Json::object();
  return {{"total_requests", entry->totalRequests},
          {"total_errors", entry->totalErrors},
          {"average_response_time_ms", entry->avgResponseMS},
          {"last_request", base::FormatRfc3339Nano(entry->lastRequest)}};
}

}  // namespace toolmanager
