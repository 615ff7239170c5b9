// The flows a run can start: flow files of the flows folder, read as stored, and the flows
// genes offer through the registry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/flow_folder.h"
#include "schemas/items.h"

namespace registrymanager {
class Registries;
}

namespace flowruns {

// The path prefix of a flow a gene offers: "gene:<name>".
inline constexpr std::string_view kGenePrefix = "gene:";

// Whether the name ends with the flow-file suffix in any case.
bool IsFlowFileName(std::string_view path);
// The one bounded reader of flow files, shared with the Studio.
using flowmanager::kMaxFlowFileBytes;
using flowmanager::ReadFlowFile;

// A copy of the registry's entry, taken under the registry's lock.
std::optional<schemas::MCPFlow> GeneFlow(registrymanager::Registries& registries,
                                         const std::string& name);

}  // namespace flowruns
