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
      ServerTool built = NewServerTaskTool(server.ToolResultMode, task, registries);
      server.engine().AddTool(std::move(built.tool), std::move(built.handler), built.traits);
    }
  });
}

void initPrompts(mcp::Server& engine, const NameFilter& filter,
                 registrymanager::Registries& registries) {
  const Selection selected(filter);
  std::vector<schemas::MCPPrompt> copies;
  registries.prompt_registry.With([&](const auto& prompts) {
    for (const auto& [key, prompt] : prompts) {
      if (selected(key)) copies.push_back(prompt);
    }
  });
  for (const auto& prompt : copies) {
    ServerPrompt built = NewServerPrompt(prompt);
    engine.AddPrompt(std::move(built.prompt), std::move(built.handler));
  }
}

void AddRegistryResource(mcp::Server& engine, const schemas::MCPResource& resource) {
  if (resource.template_uri.empty() && resource.uri.empty()) return;
  ServerResource built = NewServerResource(resource);
  if (resource.template_uri.empty()) {
    engine.AddResource(std::move(built.resource), std::move(built.handler));
    return;
  }
  auto added =
      engine.AddResourceTemplate(mcp::ResourceTemplate{.uri_template = resource.template_uri,
                                                       .name = resource.name,
                                                       .description = resource.description,
                                                       .mime_type = resource.mime_type},
                                 std::move(built.handler));
  if (!added.ok()) {
    (void)auditmanager::LogEvent("mcpservermanager", "error", "resource template not offered",
                                 {"resource", resource.name, "error", added.error().message()});
  }
}

void initResources(mcp::Server& engine, const NameFilter& filter,
                   registrymanager::Registries& registries) {
  const Selection selected(filter);
  registries.resource_registry.With([&](const auto& resources) {
    for (const auto& [key, resource] : resources) {
      if (selected(key)) AddRegistryResource(engine, resource);
    }
  });
}

const mcp::Hooks& ServerHooks() {
  // Made once, so that servers made at the same time copy a finished set.
  static const mcp::Hooks hooks = [] {
    mcp::Hooks h;
    h.before_any = [](const std::string&, const mcp::Message&) {};
    h.on_success = [](const std::string&, const mcp::Message&, const base::Json&) {};
    h.on_error = [](const std::string&, const mcp::Message&, const mcp::RpcError&) {};
    h.before_initialize = [](const std::string&, const mcp::Message&) {};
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

void initHooks() {
  (void)ServerHooks();
}

}  // namespace mcpservermanager
