// Session ids of the streamable-HTTP servers: issued as random UUIDs, remembered for a day
// in an expiring cache, and ended by the client. Ending a session drops what the rest of
// the system keeps for it, through the session-ended hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "cachemanager/cachemanager.h"
#include "platform/mcp/http_transport.h"

namespace mcpservermanager {

// The cache key of a session id: this prefix followed by the id.
inline constexpr std::string_view kSessionKeyPrefix = "_internal_sessionid_";

using SessionEndedHook = std::function<void(const std::string& session_id)>;

// Hooks run, in the order they were added, when a client ends its session. The gene
// runtime adds the eviction of a session's key-value data and pooled websockets here.
std::uint64_t AddSessionEndedHook(SessionEndedHook hook);
void RemoveSessionEndedHook(std::uint64_t id);
// Runs the hooks for a session that has ended, whatever its transport.
void RunSessionEndedHooks(const std::string& session_id);

// Adds, once per process, the hook that drops an ended session's gene key-value data and
// then its pooled websockets; the first call also starts those stores' reapers.
void EvictGeneSessionDataWhenSessionsEnd();

// The process's cache of session ids. Unlike the shared cache it evicts nothing for room: an
// id goes when it expires or its session ends, so that a flood of new sessions cannot end
// one in use. The transports bound how many sessions live at once.
cachemanager::ExpiringCache& SessionIdCache();

class OrluneSessionIDManager final : public platform::mcp::SessionIdManager {
 public:
  explicit OrluneSessionIDManager(bool has_state = false,
                                  cachemanager::ExpiringCache& cache = SessionIdCache())
      : HasState(has_state), cache_(cache) {}

  // A new id, remembered for 24 hours from now (not renewed by use).
  base::Result<std::string> Generate() override;
  // The empty id passes unless HasState; an id the cache does not hold counts as terminated.
  base::Result<bool> Validate(const std::string& id) override;
  // Forgets a known id and runs the session-ended hooks; never refuses.
  base::Result<bool> Terminate(const std::string& id) override;

  const bool HasState;

 private:
  cachemanager::ExpiringCache& cache_;
};

}  // namespace mcpservermanager
