// The flow files of one folder, as the pages list them: files directly in it (not in its
// sub-folders) whose names end with the flow-file suffix in any letter case.
#pragma once

#include <cstddef>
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

// Far above any flow a person builds, far below what would strain the process.
inline constexpr std::size_t kMaxFlowFileBytes = 64u << 20;
// The whole file; an error names the path and the cause. Only a regular file of at most
// kMaxFlowFileBytes is read, and its size is known before a byte is: a pipe, a device or a
// huge file among the flows must hold up no page that opens or lists them.
base::Result<std::string> ReadFlowFile(const std::string& path);

// In the order the folder gives them. A folder that cannot be read is an error; an entry
// whose information cannot be read is left out.
base::Result<std::vector<FlowFolderEntry>> ListFlowFolder(const std::string& folder);

}  // namespace flowmanager
