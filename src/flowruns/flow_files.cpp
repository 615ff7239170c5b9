/*
 * Forwards the flow file name check to flowmanager and finds registered flows by name.
 */
#include "flowruns/flow_files.h"

#include "base/path.h"
#include "flowmanager/flow_folder.h"
#include "registrymanager/registries.h"

namespace flowruns {

bool IsFlowFileName(std::string_view path) {
  return flowmanager::IsFlowFileName(path);
}

std::optional<schemas::MCPFlow> GeneFlow(registrymanager::Registries& registries,
                                         const std::string& name) {
  // The result is built inside the callback, so no iterator or reference into the registry's items
  // outlives it.
  return registries.flow_registry.With([&](const auto& items) -> std::optional<schemas::MCPFlow> {
    const auto found = items.find(name);
    if (found == items.end()) return std::nullopt;
    return found->second;
  });
}

}  // namespace flowruns
