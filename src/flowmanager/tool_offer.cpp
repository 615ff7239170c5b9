/*
 * Works out which tools reach the models of a flow. FlowToolOffer goes through the stored blocks,
 * asks OfferedTools for those whose kind sends its given tools, and merges the answers into
 * sorted, distinct names.
 */
#include "flowmanager/tool_offer.h"

#include <set>

#include "flowmanager/block_clients.h"
#include "flowmanager/kinds.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager {

ToolList OfferedTools(const ToolChoice& choice, const toolmanager::ToolManager& tools) {
  // Picked names win over every_tool, even when none of them matches a tool.
  if (!choice.picked.names.empty()) return FlowLoadToolSelection(tools, choice.picked.names);
  if (choice.every_tool) return tools.GetTools();
  return {};
}

bool SendsGivenTools(TypeBlock kind) {
  return kind == BlockTypeLLM;
}

base::Json ToolOffer::ToJson() const {
  return {{"everyTool", every_tool}, {"count", count}, {"names", names}, {"missing", missing}};
}

ToolOffer FlowToolOffer(const FlowStorageFormat& flow, const toolmanager::ToolManager& tools) {
  std::set<std::string> names;
  std::set<std::string> missing;
  std::set<std::string> blocks;
  bool every_tool = false;
  for (const StorageBlockType& stored : flow.blocks) {
    // The name is claimed before the kind is checked, so a first block that calls no model still
    // shuts out a later model block of that name.
    if (!blocks.insert(stored.name).second) continue;
    const auto kind = BlockTypesByName().find(stored.type);
    if (kind == BlockTypesByName().end() || !SendsGivenTools(kind->second)) continue;
    const ToolChoice choice = StoredToolChoice(stored);
    every_tool = every_tool || choice.every_tool;
    std::set<std::string> offered;
    for (const schemas::Tool& tool : OfferedTools(choice, tools))
      offered.insert(tool.function.name);
    for (const std::string& name : choice.picked.names)
      if (!offered.contains(name)) missing.insert(name);
    names.insert(offered.begin(), offered.end());
  }
  ToolOffer out{.every_tool = every_tool, .missing = {missing.begin(), missing.end()}};
  // One unpinned block makes the count the manager's total and leaves the names empty, while
  // missing names from other blocks are still reported.
  if (every_tool) {
    out.count = static_cast<std::int64_t>(tools.GetTools().size());
  } else {
    out.count = static_cast<std::int64_t>(names.size());
    out.names.assign(names.begin(), names.end());
  }
  return out;
}

}  // namespace flowmanager
