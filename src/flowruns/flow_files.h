// The flows a run can start: flow files of the flows folder, read as stored, and the flows
// genes offer through the registry.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "flowmanager/flow_file.h"
#include "schemas/items.h"

namespace registrymanager {
class Registries;
}

namespace flowruns {

// The path prefix of a flow a gene offers: "gene:<name>".
inline constexpr std::string_view kGenePrefix = "gene:";

// Whether the name ends with the flow-file suffix in any case.
bool IsFlowFileName(std::string_view path);
// Far above any flow a person builds, far below what would strain the process.
inline constexpr std::size_t kMaxFlowFileBytes = 64u << 20;
// The whole file; an error names the path and the cause. Only a regular file of at most
// kMaxFlowFileBytes is read: a pipe or a device in the flows folder must not hold up the
// catalogue.
base::Result<std::string> ReadFlowFile(const std::string& path);
// The distinct tool names the stored blocks pick, trimmed, blanks left out.
std::set<std::string> UniqueToolsInFlow(const flowmanager::FlowStorageFormat& flow);

// A copy of the registry's entry, taken under the registry's lock.
std::optional<schemas::MCPFlow> GeneFlow(registrymanager::Registries& registries,
                                         const std::string& name);

}  // namespace flowruns
