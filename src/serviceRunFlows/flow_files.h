// The flow files of the flows folder, as the catalogue and the runs read them.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/flow_folder.h"

namespace serviceRunFlows {

// Whether the name ends with the flow-file suffix in any case.
bool IsFlowFileName(std::string_view path);
// The one bounded reader of flow files, shared with the Studio.
using flowmanager::kMaxFlowFileBytes;
using flowmanager::ReadFlowFile;
// The distinct tool names the stored blocks pick, trimmed, blanks left out.
std::set<std::string> UniqueToolsInFlow(const flowmanager::FlowStorageFormat& flow);

}  // namespace serviceRunFlows
