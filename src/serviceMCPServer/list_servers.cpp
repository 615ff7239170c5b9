// The rows of the Servers page.
#include <algorithm>

#include "mcpservermanager/default_server.h"
#include "serviceMCPServer/mcp_server_service.h"
#include "serviceMCPServer/names.h"

namespace serviceMCPServer {
namespace {

namespace msm = mcpservermanager;

// An unexpected type is shown as "unknown" so that one odd server does not fail the whole listing.
std::string RunModeName(int type) {
  switch (type) {
    case msm::ServerTypeStreamableHTTP:
      return "http";
    case msm::ServerTypeSSE:
      return "sse";
    default:
      return "unknown";
  }
}

// "internal" first, "default" second, then by lower-case name.
int Rank(const std::string& lower_name) {
  if (lower_name == "internal") return 0;
  if (lower_name == "default") return 1;
  return 2;
}

}  // namespace

std::string ClientURL(const std::string& run_mode, const std::string& host_port,
                      const std::string& mount_path) {
  std::string url = "http://" + host_port;
  if (!mount_path.empty() && mount_path != "/") {
    if (mount_path.front() != '/') url += '/';
    url += mount_path;
    while (url.ends_with('/'))
      url.pop_back();
  }
  if (Lower(run_mode) == "sse") url += "/sse";
  return url;
}

base::Json ServerEntry::ToJson() const {
  return {{"Name", Name},           {"RunMode", RunMode},   {"Address", Address},
          {"MountPath", MountPath}, {"IsActive", IsActive}, {"Statistics", Statistics},
          {"LastError", LastError}, {"URL", URL},           {"Tools", Tools}};
}

std::vector<ServerEntry> MCPServerService::ListMCPServers() {
  std::function<std::optional<base::Json>()> orlune_statistics;
  {
    // Only the copy is made under app_mu_. It is released before the server table is locked, so
    // the two locks are not nested here and the callback runs without app_mu_.
    std::shared_lock lock(app_mu_);
    orlune_statistics = link_.orlune_statistics;
  }
  std::vector<ServerEntry> rows;
  std::lock_guard lock(ActiveServersLock);
  if (orlune_statistics) {
    // Runs with ActiveServersLock held, so the callback must not call back into a method that
    // takes this lock: the mutex is not recursive.
    if (auto stats = orlune_statistics()) {
      rows.push_back({"internal", "internal", "", "", true,
                      stats->is_object() ? *stats : base::Json::object()});
    }
  }
  for (const auto& [name, slot] : Servers) {
    const auto& server = *slot->server;
    ServerEntry row;
    row.Name = name;
    row.RunMode = RunModeName(server.ServerType);
    row.Address = EffectiveAddress(server);
    row.MountPath = server.MountPath;
    // Bound and handed to its listener counts as running: clients can connect already.
    row.IsActive = server.IsRunning() || slot->listening.load();
    row.URL =
        ClientURL(row.RunMode, row.IsActive ? ListeningOn(server) : row.Address, row.MountPath);
    row.Tools = server.engine().Tools().size();
    row.Statistics = server.Statistics();
    if (!row.Statistics.is_object()) row.Statistics = base::Json::object();
    if (!row.IsActive) row.LastError = LastError(name);
    rows.push_back(std::move(row));
  }
  // Without an entry in the table the row is built from the recorded refusal and the last
  // requested mode and address; with no recorded error there is no row.
  if (!Servers.count(msm::kDefaultServerName)) {
    if (std::string error = LastError(msm::kDefaultServerName); !error.empty()) {
      std::lock_guard lock(errors_mu_);
      rows.push_back({msm::kDefaultServerName, default_mode_, default_address_,
                      msm::kDefaultMountPath, false, base::Json::object(), std::move(error)});
      rows.back().URL = ClientURL(default_mode_, default_address_, msm::kDefaultMountPath);
    }
  }
  // Names that differ only in case compare equal, and std::sort promises no order between them.
  std::sort(rows.begin(), rows.end(), [](const ServerEntry& a, const ServerEntry& b) {
    const std::string la = Lower(a.Name);
    const std::string lb = Lower(b.Name);
    if (Rank(la) != Rank(lb)) return Rank(la) < Rank(lb);
    return la < lb;
  });
  return rows;
}

}  // namespace serviceMCPServer
