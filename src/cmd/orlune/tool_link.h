// The tool manager's link to the MCP server "Default" inside the process: the engine of
// "Default" served over in-memory pipes and registered as the stdio provider "Orlune", so
// that the flow engine and the Workbench reach every tool of "Default" as "Orlune_" + its
// name through a real MCP session, whether or not the HTTP listener runs.
#pragma once

#include <mutex>

#include "serviceMCPServer/mcp_server_service.h"
#include "toolmanager/inprocess_link.h"
#include "toolmanager/toolmanager.h"

namespace orlune {

class DefaultToolLink {
 public:
  DefaultToolLink(serviceMCPServer::MCPServerService& servers, toolmanager::ToolManager& tools,
                  toolmanager::LinkOptions options = {});
  // Ends the link (the provider "Orlune" goes with it).
  ~DefaultToolLink();
  DefaultToolLink(const DefaultToolLink&) = delete;
  DefaultToolLink& operator=(const DefaultToolLink&) = delete;

  // Start-up: gives the service what its Servers page row and its rebuild need of the
  // tool manager, then links "Default" as it is now. A provider "Orlune" that exists
  // already is left alone (every attempt then fails). Nothing without "Default".
  void LinkAtStartup();
  // After a rebuild of "Default": removes the provider "Orlune" and links the new engine.
  void Relink();

 private:
  void LinkDefault(bool replace);

  serviceMCPServer::MCPServerService& servers_;
  toolmanager::ToolManager& tools_;
  std::mutex mu_;  // one link operation at a time
  toolmanager::InProcessLink link_;
};

}  // namespace orlune
