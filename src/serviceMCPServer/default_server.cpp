// Keeping "Default" current: the rebuild after a gene load and the hot reload of one
// gene file.
#include "mcpservermanager/default_server.h"

#include "mcpservermanager/hot_reload.h"
#include "serviceMCPServer/mcp_server_service.h"

namespace serviceMCPServer {

namespace msm = mcpservermanager;

base::Status MCPServerService::RebuildDefaultServerFromRegistry() {
  SlotPtr current = Find(msm::kDefaultServerName);
  const bool was_running = current && (current->server->IsRunning() || current->listening.load());
  if (current && current->server->MountPath == msm::kDefaultMountPath) {
    // In place: a client connected now keeps its session and is told what changed.
    auto& server = *current->server;
    auto fresh =
        MakeFilledServer(msm::ServerTypeStdIO, server.ServerName, server.Address, {}, {}, {});
    if (!fresh.ok())
      return base::Error("failed to rebuild default MCP server: " + fresh.error().message());
    server.engine().ReplaceItemsWith((*fresh)->engine());
    if (was_running) Relink();
    return base::Ok();
  }
  const msm::ServerEndpoint endpoint =
      msm::RebuildEndpoint(current ? current->server.get() : nullptr);
  if (was_running) (void)stopMCPServerInternal(msm::kDefaultServerName);
  {
    std::lock_guard lock(ActiveServersLock);
    Servers.erase(msm::kDefaultServerName);
  }
  // The old listener has been stopped; its thread is joined here, outside the lock.
  current.reset();

  std::string message = NewMCPServer(msm::kDefaultServerName, endpoint.run_mode, endpoint.address,
                                     msm::kDefaultMountPath, {}, {}, {});
  if (!message.empty()) return base::Error("failed to rebuild default MCP server: " + message);
  if (!was_running) return base::Ok();
  message = StartMCPServer(msm::kDefaultServerName);
  if (!message.empty()) return base::Error("failed to start default MCP server: " + message);
  Relink();
  return base::Ok();
}

void MCPServerService::Relink() {
  std::function<void()> relink;
  {
    std::shared_lock lock(app_mu_);
    relink = link_.relink_default;
  }
  if (relink) relink();
}

void MCPServerService::HotReloadGeneFile(const std::string& path) {
  if (path.empty()) return;
  SlotPtr slot = Find(msm::kDefaultServerName);
  if (!slot || (!slot->server->IsRunning() && !slot->listening.load())) return;
  msm::HotReloadGeneItems(*slot->server, path, registries_);
}

}  // namespace serviceMCPServer
