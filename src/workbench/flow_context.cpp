#include "workbench/flow_context.h"

#include <set>

#include "base/utf8.h"
#include "flowmanager/blocks/llm_block.h"
#include "providers/llm_provider.h"

namespace workbench {

std::vector<std::string> ProviderModelPairs(const flowmanager::Flow& flow) {
  std::set<std::string> pairs;
  for (const auto& block : flow.GetBlocks()) {
    const auto client = block ? block->GetBlockClient() : nullptr;
    if (!client) continue;
    const std::string provider(base::TrimSpace(client->GetProviderName()));
    const std::string model(base::TrimSpace(client->ModelName()));
    if (!model.empty()) {
      pairs.insert(std::string(base::TrimSpace(provider + " / " + model)));
    } else if (!provider.empty()) {
      pairs.insert(provider);
    }
  }
  return {pairs.begin(), pairs.end()};
}

std::vector<std::string> OfferedTools(const flowmanager::Flow& flow) {
  std::set<std::string> names;
  for (const auto& block : flow.GetBlocks()) {
    if (!block) continue;
    // A model block's own list holds the tools of its agents too.
    const auto* llm = dynamic_cast<const flowmanager::blocks::BlockLLMDefault*>(block.get());
    for (const auto& tool : llm != nullptr ? llm->Tools() : block->Services().tools) {
      std::string name(base::TrimSpace(tool.function.name));
      if (!name.empty()) names.insert(std::move(name));
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace workbench
