#include "flowruns/flow_files.h"

#include "base/path.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/loader.h"
#include "flowruns/trimmed.h"
#include "registrymanager/registries.h"

namespace flowruns {

// A flow loaded from the document would hold them outside the blocks' tables; the stored
// form has them.
std::set<std::string> UniqueToolsInFlow(const flowmanager::FlowStorageFormat& flow) {
  std::set<std::string> tools;
  std::set<std::string> blocks;
  for (const flowmanager::StorageBlockType& stored : flow.blocks) {
    if (!blocks.insert(stored.name).second) continue;
    for (const std::string& tool : flowmanager::StoredToolSelection(stored).names) {
      std::string name = Trimmed(tool);
      if (!name.empty()) tools.insert(std::move(name));
    }
  }
  return tools;
}

bool IsFlowFileName(std::string_view path) {
  return flowmanager::IsFlowFileName(path);
}

base::Result<std::string> ReadFlowFile(const std::string& path) {
  return base::ReadRegularFile(path, kMaxFlowFileBytes);
}

std::optional<schemas::MCPFlow> GeneFlow(registrymanager::Registries& registries,
                                         const std::string& name) {
  return registries.flow_registry.With([&](const auto& items) -> std::optional<schemas::MCPFlow> {
    const auto found = items.find(name);
    if (found == items.end()) return std::nullopt;
    return found->second;
  });
}

}  // namespace flowruns
