// The flow files of one folder, as the pages list them: files directly in it (not in its
// sub-folders) whose names end with the flow-file suffix in any letter case.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace flowmanager {

inline constexpr std::string_view kFlowFileSuffix = ".orlune.gene.flow";

// Whether the name ends with the flow-file suffix in any letter case (a name that is only
// the suffix counts).
bool IsFlowFileName(std::string_view name);

struct FlowFolderEntry {
  std::string name;  // as the folder has it, suffix included
  std::string path;  // the cleaned folder joined with the name
  std::filesystem::file_time_type modified;
};

// In the order the folder gives them. A folder that cannot be read is an error; an entry
// whose information cannot be read is left out.
base::Result<std::vector<FlowFolderEntry>> ListFlowFolder(const std::string& folder);

}  // namespace flowmanager
