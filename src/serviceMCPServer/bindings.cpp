// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceMCPServer/mcp_server_service.h"
#include "servicekit/servicekit.h"

namespace serviceMCPServer {
namespace {

using base::Json;
using servicekit::Field;
using R = base::Result<Json>;

struct NewServerArgs {
  std::string name;
  std::string run_mode;
  std::string host_port;
  std::string mount_path;
  std::vector<std::string> tools;
  std::vector<std::string> prompts;
  std::vector<std::string> resources;
  // The strings are the keys page script sends and differ from the member names, as runMode does
  // from run_mode. Changing one breaks the callers, while a member can be renamed freely.
  static constexpr auto kFields = std::tuple{
      Field("name", &NewServerArgs::name),          Field("runMode", &NewServerArgs::run_mode),
      Field("hostPort", &NewServerArgs::host_port), Field("mountPath", &NewServerArgs::mount_path),
      Field("tools", &NewServerArgs::tools),        Field("prompts", &NewServerArgs::prompts),
      Field("resources", &NewServerArgs::resources)};
};

struct ServerArgs {
  std::string name;
  static constexpr auto kFields = std::tuple{Field("name", &ServerArgs::name)};
};

struct GeneFileArgs {
  std::string path;
  static constexpr auto kFields = std::tuple{Field("path", &GeneFileArgs::path)};
};

}  // namespace

// The handlers keep a plain pointer to the service, so it has to outlive the returned binding.
platform::webview::BoundService BindMCPServerService(MCPServerService& service) {
  MCPServerService* s = &service;
  servicekit::Binder b("MCPServerService");
  // Failure comes back as an ordinary string value, with the empty string meaning success. Page
  // script has to look at the text, as the call itself does not fail.
  b.Add("NewMCPServer", [s](const NewServerArgs& a) -> R {
    return Json(s->NewMCPServer(a.name, a.run_mode, a.host_port, a.mount_path, a.tools, a.prompts,
                                a.resources));
  });
  b.Add("StartMCPServer",
        [s](const ServerArgs& a) -> R { return Json(s->StartMCPServer(a.name)); });
  b.Add("StopMCPServer", [s](const ServerArgs& a) -> R { return Json(s->StopMCPServer(a.name)); });
  b.Add("DeleteMCPServer",
        [s](const ServerArgs& a) -> R { return Json(s->DeleteMCPServer(a.name)); });
  b.Add("ListMCPServers", [s](const Json&) -> R {
    // Made an array from the start, so having no servers gives [] and not null.
    Json rows = Json::array();
    for (const auto& row : s->ListMCPServers())
      rows.push_back(row.ToJson());
    return rows;
  });
  // Unlike creating and starting a server, a failed rebuild is returned as an error; null means it
  // worked.
  b.Add("RebuildDefaultServerFromRegistry", [s](const Json&) -> R {
    if (auto rebuilt = s->RebuildDefaultServerFromRegistry(); !rebuilt.ok()) return rebuilt.error();
    return Json(nullptr);
  });
  // The answer is null even when nothing was reloaded, which happens for an empty path or when the
  // default server is neither running nor listening.
  b.Add("HotReloadGeneFile", [s](const GeneFileArgs& a) -> R {
    s->HotReloadGeneFile(a.path);
    return Json(nullptr);
  });
  b.Add("DialogError", [s](const servicekit::MessageArg& a) -> R {
    s->DialogError(a.message);
    return Json(nullptr);
  });
  b.Add("DialogInfo", [s](const servicekit::MessageArg& a) -> R {
    s->DialogInfo(a.message);
    return Json(nullptr);
  });
  b.Add("DialogConfirm",
        [s](const servicekit::MessageArg& a) -> R { return Json(s->DialogConfirm(a.message)); });
  return b.Take();
}

}  // namespace serviceMCPServer
