// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceMCPServer/mcp_server_service.h"
#include "servicekit/servicekit.h"

namespace serviceMCPServer {
namespace {

using base::Json;

const auto Text = servicekit::TextArg;
const auto Texts = servicekit::TextsArg;

}  // namespace

platform::webview::BoundService BindMCPServerService(MCPServerService& service) {
  using Result = base::Result<Json>;
  platform::webview::BoundService bound;
  bound.name = "MCPServerService";
  auto add = [&](std::string name, platform::webview::Method method) {
    bound.methods.emplace_back(std::move(name), std::move(method));
  };
  MCPServerService* s = &service;
  add("NewMCPServer", [s](const Json& a) -> Result {
    return Json(s->NewMCPServer(Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), Texts(a, 4),
                                Texts(a, 5), Texts(a, 6)));
  });
  add("StartMCPServer",
      [s](const Json& a) -> Result { return Json(s->StartMCPServer(Text(a, 0))); });
  add("StopMCPServer", [s](const Json& a) -> Result { return Json(s->StopMCPServer(Text(a, 0))); });
  add("DeleteMCPServer",
      [s](const Json& a) -> Result { return Json(s->DeleteMCPServer(Text(a, 0))); });
  add("ListMCPServers", [s](const Json&) -> Result {
    Json rows = Json::array();
    for (const auto& row : s->ListMCPServers())
      rows.push_back(row.ToJson());
    return rows;
  });
  add("RebuildDefaultServerFromRegistry", [s](const Json&) -> Result {
    if (auto rebuilt = s->RebuildDefaultServerFromRegistry(); !rebuilt.ok()) return rebuilt.error();
    return Json(nullptr);
  });
  add("HotReloadGeneFile", [s](const Json& a) -> Result {
    s->HotReloadGeneFile(Text(a, 0));
    return Json(nullptr);
  });
  add("DialogError", [s](const Json& a) -> Result {
    s->DialogError(Text(a, 0));
    return Json(nullptr);
  });
  add("DialogInfo", [s](const Json& a) -> Result {
    s->DialogInfo(Text(a, 0));
    return Json(nullptr);
  });
  add("DialogConfirm", [s](const Json& a) -> Result { return Json(s->DialogConfirm(Text(a, 0))); });
  return bound;
}

}  // namespace serviceMCPServer
