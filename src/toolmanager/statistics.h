// Call statistics per provider name. An entry is made at the first counted call and is
// never removed: it outlives its provider and carries on when one of the same name comes
// back (the in-process link's figures add up over every relink).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/json.h"

namespace toolmanager {

struct ProviderStatistics {
  std::mutex mu;
  std::int64_t totalRequests = 0;
  std::int64_t totalErrors = 0;
  std::chrono::system_clock::time_point lastRequest{};  // UTC
  double avgResponseMS = 0;
};

class StatisticsTable {
 public:
  // Counts one call of `elapsed` that ended at `now`; nothing for a blank provider name.
  void Record(const std::string& provider, std::chrono::nanoseconds elapsed, bool failed,
              std::chrono::system_clock::time_point now);
  // "total_requests", "total_errors", "average_response_time_ms" and "last_request" (RFC
  // 3339, UTC); an empty object for a name never called.
  base::Json Get(const std::string& provider) const;

 private:
  std::shared_ptr<ProviderStatistics> Entry(const std::string& provider);

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<ProviderStatistics>> entries_;
};

}  // namespace toolmanager
