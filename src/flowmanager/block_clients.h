// What blocks reach outside the flow: model clients, shared per provider and
// model across every flow, and tools picked by name from the tool manager.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "flowmanager/value.h"
#include "schemas/chat.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace providers {
class Registry;
}

namespace flowmanager {

// One client per provider and model; entries are never dropped, so every block
// naming the pair shares one client and keeps its own conversations on it.
class LLMClientCache {
 public:
  // A failure of the provider layer comes back unchanged and caches nothing.
  base::Result<ClientPtr> NewClient(const providers::Registry& registry,
                                    const std::string& provider, const std::string& model);

 private:
  std::shared_mutex lock_;
  std::map<std::string, std::map<std::string, ClientPtr>> clients_;
};

// The process's cache over the process's provider registry.
LLMClientCache& DefaultClientCache();
base::Result<ClientPtr> NewClient(const std::string& provider, const std::string& model);

// The tools whose names, split at the first underscore, are provider and a
// listed name; a name listed twice gives its tool twice.
ToolList GetToolSelection(const toolmanager::ToolManager& tools,
                          const std::map<std::string, TextList>& names);
// The tools of these full names, each at most once; unknown names are dropped.
ToolList FlowLoadToolSelection(const toolmanager::ToolManager& tools, const TextList& names);

// The one provider "internal" of the tools blocks make themselves, registered
// with `tools` on first use there; a failed registration is not reported.
std::shared_ptr<toolmanager::InternalMCP> InternalToolProvider(toolmanager::ToolManager& tools);

// Adds a block's own tool, offered as "internal_" + name once the provider is
// refreshed; a name added again reaches the newer function.
template <typename F>
base::Status AddInternalToolWithOptions(toolmanager::ToolManager& tools, const std::string& name,
                                        const std::string& description, F&& fn,
                                        std::vector<toolmanager::ParamDescriptor> descriptors,
                                        std::optional<toolmanager::ToolOptions> options) {
  auto added = InternalToolProvider(tools)->AddToolWithOptions(
      name, description, std::forward<F>(fn), std::move(descriptors), std::move(options));
  if (!added.ok()) return added;
  return tools.RefreshProvider("internal");
}

// "1", "true", "yes", "on" (trimmed, any case), a non-zero number, true.
bool ParseBoolLike(const Value& value);
// Whether the first present pin flag ("toolSelectionPinned", else "toolsPinned")
// reads as false: false, 0, "false", "no" or "off". Null and anything unreadable
// keep the selection pinned, so a damaged flag never hands out every tool.
bool IsExplicitlyUnpinnedToolSelection(const ValueMap* parameters);

}  // namespace flowmanager
