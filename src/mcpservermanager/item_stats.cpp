/*
 * Finds the statistics record of a tool, task, prompt or resource by item name in the matching map
 * of its gene, so items of one gene, kind and name share a record.
 */
#include "mcpservermanager/item_stats.h"

#include <mutex>

namespace mcpservermanager {
namespace {

template <typename Stats>
std::shared_ptr<Stats> Ensure(const schemas::WASMGenePtr& gene,
                              std::map<std::string, std::shared_ptr<Stats>> schemas::WASMGene::*map,
                              const std::string& name) {
  if (!gene) return nullptr;
  std::unique_lock lock(gene->stats_lock);
  // The lookup inserts an empty pointer for a new name and the next line fills it; both stay under
  // the exclusive lock, so two first calls cannot make two records.
  auto& slot = ((*gene).*map)[name];
  if (!slot) slot = std::make_shared<Stats>();
  return slot;
}

}  // namespace

std::shared_ptr<schemas::ToolStats> ensureToolStats(const schemas::MCPTool& tool) {
  return Ensure(tool.org_gene, &schemas::WASMGene::tool_stats, tool.name);
}

std::shared_ptr<schemas::TaskStats> ensureTaskStats(const schemas::MCPTask& task) {
  return Ensure(task.org_gene, &schemas::WASMGene::task_stats, task.name);
}

std::shared_ptr<schemas::PromptStats> ensurePromptStats(const schemas::MCPPrompt& prompt) {
  return Ensure(prompt.org_gene, &schemas::WASMGene::prompt_stats, prompt.name);
}

std::shared_ptr<schemas::ResourceStats> ensureResourceStats(const schemas::MCPResource& resource) {
  return Ensure(resource.org_gene, &schemas::WASMGene::resource_stats, resource.name);
}

}  // namespace mcpservermanager
