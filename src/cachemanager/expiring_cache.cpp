/*
 * Entries live in a list ordered by last use, and a hash map leads from each key to its list node,
 * so lookup, reordering and eviction need no scan. Set and Get move the entry they touch to the
 * front, and a full cache drops the one at the back. List and map change together under one mutex.
 * Expired entries go when Get meets them or when RemoveExpired walks the list, which the sweep
 * does every second.
 */
#include <utility>

#include "cachemanager/cachemanager.h"

namespace cachemanager {

const Expiration ExpirationFiveMinutes{std::chrono::minutes(5), false};
const Expiration ExpirationOneHour{std::chrono::hours(1), false};
const Expiration ExpirationOneDay{std::chrono::hours(24), false};

ExpiringCache::ExpiringCache(const base::Timers& clock, std::size_t max_entries)
    : clock_(clock), max_entries_(max_entries) {}

ExpiringCache::~ExpiringCache() {
  // The sweep's callback holds `this`, so the sweep is stopped before any member is destroyed.
  StopSweep();
}

void ExpiringCache::Set(const std::string& key, std::any value, Expiration expiry) {
  const base::TimePoint expires_at = clock_.Now() + expiry.ttl;
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->value = std::move(value);
    it->second->expires_at = expires_at;
    it->second->expiry = expiry;
    // splice relinks the node without moving it, so the iterator in index_ stays valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return;
  }
  // A max_entries_ of 0 means no bound.
  if (max_entries_ > 0 && lru_.size() >= max_entries_) {
    // The key is read from the list node, so the index entry must go first.
    index_.erase(lru_.back().key);
    lru_.pop_back();
  }
  lru_.push_front(Entry{key, std::move(value), expires_at, expiry});
  index_.emplace(key, lru_.begin());
}

std::optional<std::any> ExpiringCache::Get(const std::string& key) {
  const base::TimePoint now = clock_.Now();
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  Entry& entry = *it->second;
  // The comparison is strict: an entry stored at 0 s with a ttl of 10 s is still found at 10 s.
  if (Expired(entry, now)) {
    lru_.erase(it->second);
    index_.erase(it);
    return std::nullopt;
  }
  if (entry.expiry.sliding) entry.expires_at = now + entry.expiry.ttl;
  lru_.splice(lru_.begin(), lru_, it->second);
  return entry.value;
}

void ExpiringCache::Remove(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) {
    lru_.erase(it->second);
    index_.erase(it);
  }
}

std::size_t ExpiringCache::RemoveExpired() {
  const base::TimePoint now = clock_.Now();
  std::lock_guard lock(mu_);
  std::size_t removed = 0;
  for (auto it = lru_.begin(); it != lru_.end();) {
    if (Expired(*it, now)) {
      index_.erase(it->key);
      it = lru_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

std::size_t ExpiringCache::Size() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

void ExpiringCache::StartSweep() {
  sweep_.Start(
      [this] {
        RemoveExpired();
        return false;
      },
      std::chrono::seconds(1));
}

void ExpiringCache::StopSweep() {
  sweep_.Stop();
}

ExpiringCache& SharedCache() {
  static ExpiringCache cache;
  return cache;
}

}  // namespace cachemanager
