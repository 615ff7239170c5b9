/*
 * Fills a server's engine with tools, tasks, prompts and resources from the registries. Each init
 * function walks its registry inside With; tools, prompts and resources pass through a Selection
 * first. Tools and tasks are added one by one during the walk, while prompts and resources are
 * gathered and handed to the engine in a single call afterwards. The shared hook set is separate
 * from this and is made on first use.
 */
#include "mcpservermanager/fill_server.h"

#include <set>

#include "auditmanager/auditmanager.h"
#include "mcpservermanager/builtin_tool.h"
#include "mcpservermanager/server_prompt.h"
#include "mcpservermanager/server_resource.h"
#include "mcpservermanager/server_tool.h"

namespace mcpservermanager {
namespace {

namespace mcp = platform::mcp;

class Selection {
 public:
  explicit Selection(const NameFilter& filter) : names_(filter.begin(), filter.end()) {}
  // An empty set means that no filter was given, so all keys pass. A filter holding just unknown
  // names is not empty and selects nothing.
  bool operator()(const std::string& key) const { return names_.empty() || names_.count(key); }

 private:
  std::set<std::string> names_;
};

}  // namespace

void initTools(MCPServer& server, const NameFilter& filter,
               registrymanager::Registries& registries) {
  const Selection selected(filter);
  registries.tool_registry.With([&](const auto& tools) {
    for (const auto& [key, tool] : tools) {
      if (!selected(key)) continue;
      // The gene file decides the kind of tool. For a built-in one, NewCoreServerTool runs
      // init_tool right here, while the registry's mutex is held, so an init function should not
      // call back into the tool registry.
      ServerTool built = tool.gene_file.empty()
                             ? NewCoreServerTool(server.ToolResultMode, tool)
                             : NewServerTool(server.ToolResultMode, tool, registries);
      server.engine().AddTool(std::move(built.tool), std::move(built.handler), built.traits);
    }
  });
}

void initTasks(MCPServer& server, registrymanager::Registries& registries) {
  registries.task_registry.With([&](const auto& tasks) {
    for (const auto& [key, task] : tasks) {
      // Tasks join the engine's tool list, so clients find them next to the tools.
      ServerTool built = NewServerTaskTool(server.ToolResultMode, task, registries);
      server.engine().AddTool(std::move(built.tool), std::move(built.handler), built.traits);
    }
  });
}

void initPrompts(mcp::Server& engine, const NameFilter& filter,
                 registrymanager::Registries& registries) {
  const Selection selected(filter);
  // Holds copies because the registry's entries may change once With has returned.
  std::vector<schemas::MCPPrompt> copies;
  registries.prompt_registry.With([&](const auto& prompts) {
    for (const auto& [key, prompt] : prompts) {
      if (selected(key)) copies.push_back(prompt);
    }
  });
  std::vector<ServerPrompt> built;
  built.reserve(copies.size());
  for (const auto& prompt : copies)
    built.push_back(NewServerPrompt(prompt));
  engine.ReplacePrompts({}, std::move(built));
}

void PutRegistryResource(mcp::ResourceChange& change, const schemas::MCPResource& resource) {
  // An entry without any address is passed over before anything is built.
  if (resource.template_uri.empty() && resource.uri.empty()) return;
  ServerResource built = NewServerResource(resource);
  if (resource.template_uri.empty()) {
    change.resources.push_back(std::move(built));
    return;
  }
  // Of the built resource just the handler is used here; the description of the template is put
  // together from the registry entry.
  change.templates.push_back({mcp::ResourceTemplate{.uri_template = resource.template_uri,
                                                    .name = resource.name,
                                                    .description = resource.description,
                                                    .mime_type = resource.mime_type},
                              std::move(built.handler)});
}

void ApplyResourceChange(mcp::Server& engine, mcp::ResourceChange change) {
  // The engine returns one error for each template it refused. Logging is the whole reaction:
  // nothing is thrown or returned, so filling the server goes on.
  for (const auto& refused : engine.ReplaceResources(std::move(change))) {
    (void)auditmanager::LogEvent("mcpservermanager", "error", "resource template not offered",
                                 {"error", refused.message()});
  }
}

void initResources(mcp::Server& engine, const NameFilter& filter,
                   registrymanager::Registries& registries) {
  const Selection selected(filter);
  mcp::ResourceChange change;
  registries.resource_registry.With([&](const auto& resources) {
    for (const auto& [key, resource] : resources) {
      if (selected(key)) PutRegistryResource(change, resource);
    }
  });
  // Called after the walk, so the engine is changed without holding the registry's mutex.
  ApplyResourceChange(engine, std::move(change));
}

const mcp::Hooks& ServerHooks() {
  // Made once, so that servers made at the same time copy a finished set.
  static const mcp::Hooks hooks = [] {
    mcp::Hooks h;
    h.before_any = [](const std::string&, const mcp::Message&) {};
    h.on_success = [](const std::string&, const mcp::Message&, const base::Json&) {};
    h.on_error = [](const std::string&, const mcp::Message&, const mcp::RpcError&) {};
    h.before_initialize = [](const std::string&, const mcp::Message&) {};
    // The one hook with a result; an error from it would turn the request away.
    h.on_request_initialization = [](const std::string&, const mcp::Message&) {
      return base::Ok();
    };
    h.after_initialize = [](const std::string&, const mcp::Message&, const base::Json&) {};
    h.before_call_tool = [](const std::string&, const mcp::Message&) {};
    h.after_call_tool = [](const std::string&, const mcp::Message&, const base::Json&) {};
    return h;
  }();
  return hooks;
}

// Calling this early makes the static set before the first server needs it; further calls change
// nothing.
void initHooks() {
  (void)ServerHooks();
}

}  // namespace mcpservermanager
