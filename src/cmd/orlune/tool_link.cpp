/*
 * Links the default MCP server's engine to the tool manager, once at start-up and again whenever
 * the server service calls the relink hook installed here.
 */
#include "cmd/orlune/tool_link.h"

#include "mcpservermanager/default_server.h"

namespace orlune {

DefaultToolLink::DefaultToolLink(serviceMCPServer::MCPServerService& servers,
                                 toolmanager::ToolManager& tools, toolmanager::LinkOptions options)
    : servers_(servers), tools_(tools), link_(tools, std::move(options)) {}

DefaultToolLink::~DefaultToolLink() {
  // The hooks go first because they capture `this` and the tool manager's address; `mu_` then
  // keeps Unlink apart from a Link in progress.
  servers_.SetToolManagerLink({});
  std::lock_guard lock(mu_);
  link_.Unlink();
}

void DefaultToolLink::LinkAtStartup() {
  toolmanager::ToolManager* tools = &tools_;
  servers_.SetToolManagerLink({
      .orlune_statistics = [tools]() -> std::optional<base::Json> {
        // Without an "Orlune" provider the answer is nullopt, not empty statistics.
        if (!tools->GetProvider("Orlune").ok()) return std::nullopt;
        return tools->GetProviderStatistics("Orlune");
      },
      .relink_default = [this] { Relink(); },
  });
  LinkDefault(false);
}

void DefaultToolLink::Relink() {
  LinkDefault(true);
}

void DefaultToolLink::LinkDefault(bool replace) {
  auto server = servers_.Server(mcpservermanager::kDefaultServerName);
  // With no server or engine, an existing link stays as it is, even on a relink.
  if (!server || !server->engine_ptr()) return;
  std::lock_guard lock(mu_);
  (void)link_.Link(server->engine_ptr(), replace);
}

}  // namespace orlune
