// Filling a server from the registries: every entry, or those a name filter selects
// (an empty filter selects all; names are matched exactly, unknown names are ignored).
// Tasks take no filter: every server offers every task.
#pragma once

#include <string>
#include <vector>

#include "mcpservermanager/mcp_server.h"
#include "platform/mcp/server.h"
#include "registrymanager/registries.h"

namespace mcpservermanager {

using NameFilter = std::vector<std::string>;

// Gene tools through NewServerTool, built-in tools (no gene file) through
// NewCoreServerTool, each added as it is built, under the tool registry's mutex.
void initTools(MCPServer& server, const NameFilter& filter,
               registrymanager::Registries& registries = registrymanager::DefaultRegistries());
void initTasks(MCPServer& server,
               registrymanager::Registries& registries = registrymanager::DefaultRegistries());
// Copies the selected entries under the prompt registry's mutex, builds after.
void initPrompts(platform::mcp::Server& engine, const NameFilter& filter,
                 registrymanager::Registries& registries = registrymanager::DefaultRegistries());
// An entry with a TemplateURI is offered as a resource template, else one with a URI as
// a resource; one with neither is not offered.
void initResources(platform::mcp::Server& engine, const NameFilter& filter,
                   registrymanager::Registries& registries = registrymanager::DefaultRegistries());

// Puts a registry resource entry into `change` as initResources offers it (also used when
// one gene's items are reloaded).
void PutRegistryResource(platform::mcp::ResourceChange& change,
                         const schemas::MCPResource& resource);
// Makes `change` on `engine` in one step; a template the engine refuses is logged.
void ApplyResourceChange(platform::mcp::Server& engine, platform::mcp::ResourceChange change);

// The hook set every server is made with (ServerOptions::hooks): eight hooks that do
// nothing; the request initialisation hook accepts every request. initHooks makes it.
const platform::mcp::Hooks& ServerHooks();
void initHooks();

}  // namespace mcpservermanager
