// Gene tools and tasks as a server offers them: the MCP tool record of a registry entry
// and the handler that runs the gene for each call.
#pragma once

#include "platform/mcp/server.h"
#include "registrymanager/registries.h"
#include "schemas/items.h"

namespace mcpservermanager {

// A tool record and its call handler, ready for platform::mcp::Server::AddTool.
using ServerTool = platform::mcp::ToolItem;

// A gene tool (an entry with a gene file) for a server of ToolResultMode `mode`. The
// handler keeps a copy of the entry and the tool's lock from `registries`.
ServerTool NewServerTool(
    int mode, const schemas::MCPTool& tool,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries());

// A gene task: task support "required", counted in the gene's task statistics under the
// task's lock, and always given a progress callback.
ServerTool NewServerTaskTool(
    int mode, const schemas::MCPTask& task,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries());

}  // namespace mcpservermanager
