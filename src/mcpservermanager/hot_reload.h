// Bringing one gene file's items on a running server up to date with the registries,
// after the file's entries there were replaced (a new version of the gene was loaded).
//
// Only the keys and URIs the registries hold for the file now are touched: each is
// removed from the server and added again as built from its current entry. An item
// the file's previous version offered under a name the new version no longer has stays
// until the server is rebuilt. Items of other files and built-in tools are never
// touched. The protocol engine announces every removal and addition to connected
// clients with the list-changed notifications; a call already running keeps the
// handler (and gene) it started with and finishes.
//
// No two registry mutexes are held at once, and the server changes only after the
// registry's mutex is released.
#pragma once

#include <string>

#include "mcpservermanager/mcp_server.h"
#include "registrymanager/registries.h"

namespace mcpservermanager {

// In this order: tools and tasks (tasks are served as tools) as one change of the tool
// list, then prompts, then resources, each kind's list changed in one step. `gene_file` is
// compared byte for byte with each entry's gene file; an empty path does nothing.
void HotReloadGeneItems(
    MCPServer& server, const std::string& gene_file,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries());

// Tool entries of the file, copied under the tool registry's mutex, rebuilt after it, and
// replaced on the server in one change.
void hotReloadTools(MCPServer& server, const std::string& gene_file,
                    registrymanager::Registries& registries = registrymanager::DefaultRegistries());
// As hotReloadTools, for task entries (served as tools).
void hotReloadTasks(MCPServer& server, const std::string& gene_file,
                    registrymanager::Registries& registries = registrymanager::DefaultRegistries());
void hotReloadPrompts(
    MCPServer& server, const std::string& gene_file,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries());
// Copies the entries under the resource registry's mutex; removes resources by URI and
// templates by URI template, then adds each entry again as the server filling does. An
// entry with neither URI is neither removed nor added.
void hotReloadResources(
    MCPServer& server, const std::string& gene_file,
    registrymanager::Registries& registries = registrymanager::DefaultRegistries());

}  // namespace mcpservermanager
