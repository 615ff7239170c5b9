/*
 * Collects one label per model client of a flow in a set, which does the sorting and removes
 * repeats.
 */
#include "workbench/flow_context.h"

#include <set>

#include "base/utf8.h"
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
      // The outer trim matters when the provider is empty: model "m" gives "/ m", without a
      // leading space.
      pairs.insert(std::string(base::TrimSpace(provider + " / " + model)));
    } else if (!provider.empty()) {
      // A client that names neither adds nothing.
      pairs.insert(provider);
    }
  }
  return {pairs.begin(), pairs.end()};
}

}  // namespace workbench
