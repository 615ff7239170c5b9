// toolmanager — the one directory through which the flow engine, the Studio, the Workbench
// and the Servers page reach the tools of every tool provider. Each provider's tools,
// prompts and resources are known under prefixed names, provider name + "_" + item name
// ("Orlune_search" for the tool "search" of the in-process link to "Default"); a call by
// such a name goes to its provider with the prefix removed and is counted for the
// provider.
//
// Providers: "stdio" (an MCP client over a byte-stream pair), "http" (an MCP client over
// streamable HTTP) and "internal" (a ready provider object, such as InternalMCP). A
// provider that leaves the tool manager is closed: its session and background refresh end.
//
// A client provider whose listing finds a changed list (its server said so, or the
// periodic listing saw it) has the tool manager take the change over as RefreshProvider
// does.
//
// Locks: the registry lock is taken before a provider's own lock; a provider calls back
// into the tool manager only from its own refresh task, holding none of its locks.
// Provider calls and client handshakes run outside it, so a slow or broken provider holds
// up nobody else.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "toolmanager/provider.h"
#include "toolmanager/statistics.h"
#include "toolmanager/suggest.h"

namespace toolmanager {

// The text of every error of a call to a name the tool manager does not know.
inline constexpr base::ErrorKind ErrToolNotFound{"tool not found"};

// Registration parameters: "input" (std::shared_ptr<platform::mcp::ByteReader>) and
// "output" (std::shared_ptr<platform::mcp::ByteWriter>) for "stdio", "provider"
// (MCPProviderPtr) for "internal", "address" (std::string) for "http".
using ProviderParams = std::map<std::string, std::any>;

struct ToolManagerOptions {
  // Time limit of a client provider's handshake and of each of its listings; none when
  // zero.
  std::chrono::milliseconds client_timeout{std::chrono::seconds(30)};
  // How often a client provider lists its server's items again.
  std::chrono::milliseconds refresh_period{std::chrono::seconds(60)};
  // Clocks of the statistics (tests put their own here).
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall_now = [] {
    return std::chrono::system_clock::now();
  };
};

class ToolManager {
 public:
  explicit ToolManager(ToolManagerOptions options = {});
  // Closes every provider still registered.
  ~ToolManager();
  ToolManager(const ToolManager&) = delete;
  ToolManager& operator=(const ToolManager&) = delete;

  // Builds (for "stdio" and "http": handshake and first listing) and registers a provider,
  // and takes over its items. A name in use is refused before anything is built.
  base::Status RegisterProvider(std::string_view type, const std::string& name,
                                const ProviderParams& params);
  // Drops the provider and the items it lists now, then closes it.
  base::Status DeleteProvider(const std::string& name);
  // Takes over the provider's current lists: new items are added, items it no longer lists
  // are dropped, items it still lists are left as they were.
  base::Status RefreshProvider(const std::string& name);
  base::Result<MCPProviderPtr> GetProvider(const std::string& name) const;

  // Every prefixed tool whose name holds none of the characters " !@#$%^&*()\"`'|\\/?<>"
  // (those stay reachable by GetTool and calls); in no fixed order.
  std::vector<schemas::Tool> GetTools() const;
  std::optional<schemas::Tool> GetTool(const std::string& name) const;

  // Calls the tool of that prefixed name through its provider with `metadata` (sent as the
  // call's "_meta") and `arguments`. An unknown name fails with an error that Is
  // ErrToolNotFound and reads "tool not found: <name>". A null `ctx` never ends.
  base::Result<base::Json> CallToolWithContext(const base::ContextPtr& ctx, const std::string& name,
                                               const base::Json& metadata,
                                               const base::Json& arguments);

  // Known names close to `name`: by a missing provider prefix, by letter case, then by
  // similarity; at most `limit` (3 when not above 0).
  std::vector<ToolSuggestion> SuggestTools(std::string_view name, int limit) const;

  // "total_requests", "total_errors", "average_response_time_ms", "last_request"; an empty
  // object for a provider never called.
  base::Json GetProviderStatistics(const std::string& name) const;

 private:
  base::Result<MCPProviderPtr> BuildProvider(std::string_view type, const std::string& name,
                                             const ProviderParams& params);
  void AddItems(const std::string& name, const MCPProvider& provider);

  const ToolManagerOptions options_;
  StatisticsTable stats_;

  mutable std::shared_mutex registryLock;
  std::map<std::string, MCPProviderPtr> registeredProviders;
  // Names whose registration is being built; refused to a second registration meanwhile.
  std::set<std::string> pending_;
  std::map<std::string, schemas::Tool> prefixedTools;
  std::map<std::string, schemas::Prompt> prefixedPrompts;
  std::map<std::string, schemas::Resource> prefixedResources;
};

// The process's tool manager.
ToolManager& DefaultToolManager();

}  // namespace toolmanager
