// The flow files of the flows folder, as the catalogue and the runs read them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace serviceRunFlows {

// Whether the name ends with the flow-file suffix in any case.
bool IsFlowFileName(std::string_view path);
// The whole file; an error names the path and the cause.
base::Result<std::string> ReadFlowFile(const std::string& path);

}  // namespace serviceRunFlows
