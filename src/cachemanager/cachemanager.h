// The shared expiring cache: text keys to values of any type, each with an
// expiry, bounded in size with least-recently-used eviction.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/background_loop.h"
#include "base/timers.h"

namespace cachemanager {

// How long an entry lives. A sliding expiry moves to "read time + ttl" on
// every successful read; an absolute one is counted from the store only.
struct Expiration {
  base::Nanos ttl;
  bool sliding = false;
};

extern const Expiration ExpirationFiveMinutes;  // 300 s, absolute
extern const Expiration ExpirationOneHour;      // 3600 s, absolute
extern const Expiration ExpirationOneDay;       // 86400 s, absolute

inline constexpr std::size_t kMaxEntries = 10000;
// The expiry of entries stored without a preset: 1 minute, sliding.
inline constexpr Expiration kDefaultExpiration{std::chrono::minutes(1), true};

class ExpiringCache {
 public:
  // `clock` must outlive the cache.
  explicit ExpiringCache(const base::Timers& clock = base::SystemTimers(),
                         std::size_t max_entries = kMaxEntries);
  ~ExpiringCache();
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // Adds the entry, or replaces value and expiry of a present key (a use).
  // A new key arriving when the cache is full first evicts the least recently
  // used entry, expired or not.
  void Set(const std::string& key, std::any value, Expiration expiry = kDefaultExpiration);
  // The value, unless absent or expired; an expired entry is removed here,
  // before any sweep. A hit is a use and slides a sliding expiry.
  std::optional<std::any> Get(const std::string& key);
  void Remove(const std::string& key);
  // Removes every expired entry; returns how many went.
  std::size_t RemoveExpired();
  std::size_t Size() const;

  // Sweeps expired entries every second on a background thread until
  // StopSweep or destruction. Starting twice is a no-op.
  void StartSweep();
  void StopSweep();

 private:
  struct Entry {
    std::string key;
    std::any value;
    base::TimePoint expires_at;
    Expiration expiry;
  };
  using Lru = std::list<Entry>;  // most recently used first

  bool Expired(const Entry& e, base::TimePoint now) const { return now > e.expires_at; }

  const base::Timers& clock_;
  const std::size_t max_entries_;
  mutable std::mutex mu_;
  Lru lru_;
  std::unordered_map<std::string, Lru::iterator> index_;

  base::BackgroundLoop sweep_;
};

// The process's cache. Its sweep does not run until start-up calls
// SharedCache().StartSweep().
ExpiringCache& SharedCache();

}  // namespace cachemanager
