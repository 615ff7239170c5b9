/*
 * Issues, checks and ends session ids, and tells the rest of the process when a session ends. A
 * manager keeps its ids as keys in an expiring cache. Terminating a known id first removes it and
 * then runs the process-wide hooks, which are added and removed by number under a mutex.
 */
#include "mcpservermanager/session_ids.h"

#include <map>
#include <mutex>
#include <vector>

#include "genemanager/session/session_kv.h"
#include "genemanager/session/ws_pool.h"
#include "platform/mcp/ids.h"

namespace mcpservermanager {
namespace {

struct Hooks {
  std::mutex mu;
  std::uint64_t last = 0;
  // Keyed by the growing number handed out on adding, so walking the map gives the order of
  // adding.
  std::map<std::uint64_t, SessionEndedHook> hooks;
};

Hooks& SessionHooks() {
  static Hooks hooks;
  return hooks;
}

std::string Key(const std::string& id) {
  return std::string(kSessionKeyPrefix) + id;
}

}  // namespace

cachemanager::ExpiringCache& SessionIdCache() {
  // Creating the cache and starting its sweep form one static initialisation, so the sweep is
  // started once even if several threads arrive here first.
  static cachemanager::ExpiringCache& cache = []() -> cachemanager::ExpiringCache& {
    static cachemanager::ExpiringCache ids(base::SystemTimers(), /*max_entries=*/0);
    ids.StartSweep();
    return ids;
  }();
  return cache;
}

void EvictGeneSessionDataWhenSessionsEnd() {
  static std::once_flag added;
  std::call_once(added, [] {
    auto& values = genemanager::SessionKV();
    auto& sockets = genemanager::SessionWSPool();
    AddSessionEndedHook([&values, &sockets](const std::string& session) {
      values.EvictSession(session);
      sockets.EvictSession(session);
    });
  });
}

std::uint64_t AddSessionEndedHook(SessionEndedHook hook) {
  Hooks& h = SessionHooks();
  std::lock_guard lock(h.mu);
  h.hooks.emplace(++h.last, std::move(hook));
  return h.last;
}

void RemoveSessionEndedHook(std::uint64_t id) {
  Hooks& h = SessionHooks();
  std::lock_guard lock(h.mu);
  h.hooks.erase(id);
}

void RunSessionEndedHooks(const std::string& session_id) {
  // Hooks are copied under the lock and called after its release, so a hook may itself add or
  // remove hooks without deadlock. One removed in the meantime can still run this time.
  std::vector<SessionEndedHook> hooks;
  {
    Hooks& h = SessionHooks();
    std::lock_guard lock(h.mu);
    for (const auto& [n, hook] : h.hooks)
      hooks.push_back(hook);
  }
  for (const auto& hook : hooks)
    hook(session_id);
}

base::Result<std::string> OrluneSessionIDManager::Generate() {
  auto id = platform::mcp::RandomUuid();
  if (!id.ok()) return id.error();
  // The empty map is a placeholder: Validate and Terminate look only at whether the key is
  // present.
  cache_.Set(Key(*id), std::map<std::string, std::string>{}, cachemanager::ExpirationOneDay);
  return id;
}

base::Result<bool> OrluneSessionIDManager::Validate(const std::string& id) {
  if (id.empty()) {
    if (HasState) return base::Error("session ID is empty");
    return false;
  }
  // True means terminated, hence the negation: an id still in the cache gives false.
  return !cache_.Get(Key(id)).has_value();
}

base::Result<bool> OrluneSessionIDManager::Terminate(const std::string& id) {
  if (id.empty() || !cache_.Get(Key(id)).has_value()) return false;
  cache_.Remove(Key(id));
  RunSessionEndedHooks(id);
  return false;
}

}  // namespace mcpservermanager
