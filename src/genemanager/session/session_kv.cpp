/*
 * Keeps gene values in one bucket per session. A call finds the bucket under mu_, lets mu_ go and
 * then works under the bucket's own lock, so sessions do not wait on each other's entries. The
 * shared_ptr keeps a found bucket alive even if it leaves the map meanwhile. Calls that stamp
 * last_use lock the bucket exclusively, and a periodic sweep reads that stamp to drop idle
 * sessions.
 */
#include "genemanager/session/session_kv.h"

#include <mutex>

namespace genemanager {
namespace {

std::pair<std::string, std::string> EntryKey(std::string_view gene, std::string_view key) {
  return {std::string(gene), std::string(key)};
}

}  // namespace

SessionKVStore::SessionKVStore(base::Timers& timers)
    : timers_(timers), sweeper_(timers, kSweepInterval, [this] { Sweep(); }) {}

std::shared_ptr<SessionKVStore::Bucket> SessionKVStore::Find(std::string_view session) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(std::string(session));
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<SessionKVStore::Bucket> SessionKVStore::FindOrCreate(std::string_view session) {
  if (auto bucket = Find(session)) return bucket;
  std::unique_lock lock(mu_);
  // Looked up again: two racing first writers must share one bucket.
  auto& bucket = sessions_[std::string(session)];
  if (!bucket) {
    bucket = std::make_shared<Bucket>();
    // Stamped before a sweep can see the bucket; a default last_use could read as long idle and
    // lose the session before Set reaches it.
    bucket->last_use = timers_.Now();
  }
  return bucket;
}

bool SessionKVStore::Set(std::string_view session, std::string_view gene, std::string_view key,
                         std::string_view value) {
  if (value.size() > kMaxValueBytes) return false;
  auto bucket = FindOrCreate(session);
  std::unique_lock lock(bucket->mu);
  bucket->last_use = timers_.Now();
  auto entry = EntryKey(gene, key);
  auto it = bucket->entries.find(entry);
  if (it != bucket->entries.end()) {
    it->second = std::string(value);
    return true;
  }
  // Reached for new keys only: with 1023 entries held this one goes in as the 1024th, with 1024 it
  // is refused.
  if (bucket->entries.size() >= kMaxEntriesPerSession) return false;
  bucket->entries.emplace(std::move(entry), std::string(value));
  return true;
}

std::optional<std::string> SessionKVStore::Get(std::string_view session, std::string_view gene,
                                               std::string_view key) {
  auto bucket = Find(session);
  if (!bucket) return std::nullopt;
  // Exclusive although the entry is only read, because last_use is written.
  std::unique_lock lock(bucket->mu);
  bucket->last_use = timers_.Now();
  auto it = bucket->entries.find(EntryKey(gene, key));
  if (it == bucket->entries.end()) return std::nullopt;
  return it->second;
}

bool SessionKVStore::Exists(std::string_view session, std::string_view gene, std::string_view key) {
  auto bucket = Find(session);
  if (!bucket) return false;
  std::shared_lock lock(bucket->mu);
  return bucket->entries.contains(EntryKey(gene, key));
}

bool SessionKVStore::Delete(std::string_view session, std::string_view gene, std::string_view key) {
  auto bucket = Find(session);
  if (!bucket) return false;
  std::unique_lock lock(bucket->mu);
  bucket->last_use = timers_.Now();
  return bucket->entries.erase(EntryKey(gene, key)) > 0;
}

std::vector<std::string> SessionKVStore::Keys(std::string_view session, std::string_view gene) {
  std::vector<std::string> keys;
  auto bucket = Find(session);
  if (!bucket) return keys;
  std::shared_lock lock(bucket->mu);
  // The empty string sorts before every other key, so this starts at the gene's first entry; the
  // walk ends at the first entry of another gene.
  for (auto it = bucket->entries.lower_bound(EntryKey(gene, ""));
       it != bucket->entries.end() && it->first.first == gene; ++it) {
    if (!it->first.second.empty()) keys.push_back(it->first.second);
  }
  return keys;
}

void SessionKVStore::EvictSession(std::string_view session) {
  std::unique_lock lock(mu_);
  sessions_.erase(std::string(session));
}

std::size_t SessionKVStore::SessionCount() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

void SessionKVStore::Sweep() {
  std::unique_lock lock(mu_);
  const base::TimePoint now = timers_.Now();
  // The predicate's lock is released when it returns, before erase_if drops the bucket that holds
  // the mutex. Idle time must exceed the limit: at exactly 1800 s a session stays, and a sweep 300
  // s later drops it if still unused.
  std::erase_if(sessions_, [&](const auto& item) {
    std::shared_lock bucket_lock(item.second->mu);
    return now - item.second->last_use > kIdleLimit;
  });
}

SessionKVStore& SessionKV() {
  static auto* store = new SessionKVStore(base::SystemTimers());  // NOLINT: never destroyed
  return *store;
}

}  // namespace genemanager
