#include "flowmanager/tool_offer.h"

#include <set>

#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/kinds.h"
#include "flowmanager/stored_block.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager {
namespace {

// The kinds that call a model, and so the only ones that hand their tools to one.
bool CallsModel(const std::string& type) {
  const auto kind = BlockTypesByName().find(type);
  if (kind == BlockTypesByName().end()) return false;
  return kind->second == BlockTypeLLM || kind->second == BlockTypeLLMLabel ||
         kind->second == BlockTypeLLMExtract;
}

}  // namespace

base::Json ToolOffer::ToJson() const {
  return {{"everyTool", every_tool}, {"count", count}, {"names", names}};
}

ToolOffer EveryToolOffer(const toolmanager::ToolManager& tools) {
  return {.every_tool = true, .count = static_cast<std::int64_t>(tools.GetTools().size())};
}

ToolOffer FlowToolOffer(const FlowStorageFormat& flow, const toolmanager::ToolManager& tools) {
  std::set<std::string> names;
  std::set<std::string> blocks;
  bool every_tool = false;
  for (const StorageBlockType& stored : flow.blocks) {
    if (!blocks.insert(stored.name).second) continue;
    const ToolSelection picked = StoredToolSelection(stored);
    for (const std::string& tool : picked.names) {
      std::string name(base::TrimSpace(tool));
      if (!name.empty()) names.insert(std::move(name));
    }
    // As the loader reads a block: a picked list, even of blanks, wins over the pin flag.
    if (picked.names.empty() && CallsModel(stored.type) &&
        IsExplicitlyUnpinnedToolSelection(LooseParameters(stored.parameters).get())) {
      every_tool = true;
    }
  }
  if (every_tool) return EveryToolOffer(tools);
  return {.count = static_cast<std::int64_t>(names.size()), .names = {names.begin(), names.end()}};
}

}  // namespace flowmanager
