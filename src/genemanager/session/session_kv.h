// Small text values that genes keep across their calls within one client
// session. Each gene sees only its own keys; all values of a session go when
// the session ends or has been idle for half an hour.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/timers.h"
#include "genemanager/session/periodic_timer.h"

namespace genemanager {

class SessionKVStore {
 public:
  static constexpr std::size_t kMaxValueBytes = 65536;
  // Counted over all genes of the session.
  static constexpr std::size_t kMaxEntriesPerSession = 1024;
  static constexpr base::Nanos kSweepInterval = std::chrono::seconds(300);
  static constexpr base::Nanos kIdleLimit = std::chrono::seconds(1800);

  // Sweeps on `timers` every kSweepInterval, dropping sessions unused for more
  // than kIdleLimit. A use is a Set, Get or Delete, whatever its outcome.
  explicit SessionKVStore(base::Timers& timers);
  SessionKVStore(const SessionKVStore&) = delete;
  SessionKVStore& operator=(const SessionKVStore&) = delete;

  // False when the value is too long (the session is then not even created)
  // or the key is new and the session is full; an existing key can always be
  // overwritten.
  bool Set(std::string_view session, std::string_view gene, std::string_view key,
           std::string_view value);
  std::optional<std::string> Get(std::string_view session, std::string_view gene,
                                 std::string_view key);
  // Does not count as a use.
  bool Exists(std::string_view session, std::string_view gene, std::string_view key);
  // True when an entry was removed.
  bool Delete(std::string_view session, std::string_view gene, std::string_view key);
  // The gene's non-empty keys in the session, in no fixed order. Not a use.
  std::vector<std::string> Keys(std::string_view session, std::string_view gene);
  // Drops every value of the session, for when its client session ends.
  void EvictSession(std::string_view session);

  // How many sessions hold a bucket.
  std::size_t SessionCount() const;

 private:
  struct Bucket {
    std::shared_mutex mu;
    // (gene, key) -> value; one gene's entries sit together, in key order.
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries;
    base::TimePoint last_use;
  };

  std::shared_ptr<Bucket> Find(std::string_view session) const;
  std::shared_ptr<Bucket> FindOrCreate(std::string_view session);
  void Sweep();

  base::Timers& timers_;
  // Lock order: mu_, then a bucket's mu.
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Bucket>> sessions_;
  PeriodicTimer sweeper_;  // last: it must stop before the maps go
};

// The process's store; its sweep runs on the system timers.
SessionKVStore& SessionKV();

}  // namespace genemanager
