#include "mcpservermanager/hot_reload.h"

#include <iterator>
#include <utility>
#include <vector>

#include "mcpservermanager/fill_server.h"
#include "mcpservermanager/server_prompt.h"
#include "mcpservermanager/server_tool.h"

namespace mcpservermanager {
namespace {

// The entries of `gene_file` in `map`, each built by `build`, with the keys they were found
// under. The entries are copied under the map's mutex and built after it is released: building
// takes other locks and makes the records clients see, and the gene load waits for this mutex to
// put every other file's items in.
template <typename Map, typename Build>
auto BuildMatching(Map& map, const std::string& gene_file, Build build) {
  using Entry = typename decltype(map.items)::mapped_type;
  using Built = decltype(build(std::declval<const Entry&>()));
  std::vector<std::string> keys;
  std::vector<Entry> entries;
  map.With([&](const auto& items) {
    for (const auto& [key, entry] : items) {
      if (entry.gene_file != gene_file) continue;
      keys.push_back(key);
      entries.push_back(entry);
    }
  });
  std::vector<Built> built;
  built.reserve(entries.size());
  for (const auto& entry : entries)
    built.push_back(build(entry));
  return std::make_pair(std::move(keys), std::move(built));
}

// Each kind's list changes in one step: a client listing during a reload never finds the
// gene's items gone.
void ReplaceTools(MCPServer& server, std::vector<std::string> keys, std::vector<ServerTool> tools) {
  if (keys.empty()) return;
  server.engine().ReplaceTools(keys, std::move(tools));
}

auto BuildTools(MCPServer& server, const std::string& gene_file,
                registrymanager::Registries& registries) {
  const int mode = server.ToolResultMode;
  return BuildMatching(registries.tool_registry, gene_file, [&](const schemas::MCPTool& tool) {
    return NewServerTool(mode, tool, registries);
  });
}

auto BuildTasks(MCPServer& server, const std::string& gene_file,
                registrymanager::Registries& registries) {
  const int mode = server.ToolResultMode;
  return BuildMatching(registries.task_registry, gene_file, [&](const schemas::MCPTask& task) {
    return NewServerTaskTool(mode, task, registries);
  });
}

// A gene's tools and its tasks share the server's tool list: one change for both, so a client
// that lists as the gene registers finds all of them or none.
void ReloadToolsAndTasks(MCPServer& server, const std::string& gene_file,
                         registrymanager::Registries& registries) {
  auto [keys, tools] = BuildTools(server, gene_file, registries);
  auto [task_keys, tasks] = BuildTasks(server, gene_file, registries);
  keys.insert(keys.end(), task_keys.begin(), task_keys.end());
  tools.insert(tools.end(), std::make_move_iterator(tasks.begin()),
               std::make_move_iterator(tasks.end()));
  ReplaceTools(server, std::move(keys), std::move(tools));
}

}  // namespace

void hotReloadTools(MCPServer& server, const std::string& gene_file,
                    registrymanager::Registries& registries) {
  auto [keys, tools] = BuildTools(server, gene_file, registries);
  ReplaceTools(server, std::move(keys), std::move(tools));
}

void hotReloadTasks(MCPServer& server, const std::string& gene_file,
                    registrymanager::Registries& registries) {
  auto [keys, tools] = BuildTasks(server, gene_file, registries);
  ReplaceTools(server, std::move(keys), std::move(tools));
}

void hotReloadPrompts(MCPServer& server, const std::string& gene_file,
                      registrymanager::Registries& registries) {
  auto [keys, prompts] =
      BuildMatching(registries.prompt_registry, gene_file,
                    [](const schemas::MCPPrompt& p) { return NewServerPrompt(p); });
  if (keys.empty()) return;
  server.engine().ReplacePrompts(keys, std::move(prompts));
}

void hotReloadResources(MCPServer& server, const std::string& gene_file,
                        registrymanager::Registries& registries) {
  std::vector<schemas::MCPResource> copies;
  registries.resource_registry.With([&](const auto& items) {
    for (const auto& [key, resource] : items) {
      if (resource.gene_file == gene_file) copies.push_back(resource);
    }
  });
  if (copies.empty()) return;
  platform::mcp::ResourceChange change;
  for (const auto& resource : copies) {
    if (!resource.template_uri.empty()) {
      change.removed_templates.push_back(resource.template_uri);
    } else if (!resource.uri.empty()) {
      change.removed_uris.push_back(resource.uri);
    }
    PutRegistryResource(change, resource);
  }
  ApplyResourceChange(server.engine(), std::move(change));
}

void HotReloadGeneItems(MCPServer& server, const std::string& gene_file,
                        registrymanager::Registries& registries) {
  if (gene_file.empty()) return;
  ReloadToolsAndTasks(server, gene_file, registries);
  hotReloadPrompts(server, gene_file, registries);
  hotReloadResources(server, gene_file, registries);
}

}  // namespace mcpservermanager
