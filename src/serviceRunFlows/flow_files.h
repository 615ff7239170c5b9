// The flow files of the flows folder, as the catalogue and the runs read them.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "flowmanager/flow_file.h"

namespace serviceRunFlows {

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

}  // namespace serviceRunFlows
