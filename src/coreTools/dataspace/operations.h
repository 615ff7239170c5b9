// The operations the dispatcher hands each call to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "schemas/responses.h"

namespace dataspace {

schemas::MCPToolResult HelpDataspace(const std::string& topic);
schemas::MCPToolResult ListSpaces();
schemas::MCPToolResult ListFiles(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult ListEntries(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult FindEntries(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult DiskUsage(const std::string& dataspace);
schemas::MCPToolResult StatPath(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult MakeDirs(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult RenamePath(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult TransferFiles(const std::string& source, const std::string& data, bool move);
schemas::MCPToolResult ListTrash(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult RestoreTrash(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult DeleteFiles(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult DeletePaths(const std::string& dataspace, const std::string& data);
schemas::MCPToolResult BackupDataspace(const std::string& dataspace);
schemas::MCPToolResult ArchiveDataspace(const std::string& dataspace);
schemas::MCPToolResult RestoreDataspace(const std::string& dataspace, const std::string& data);

// Size of every non-folder entry below `folder` (outward links left out, the trash
// skipped) and the latest of their modification times (0 when there is none).
struct FolderSummary {
  std::int64_t size = 0;
  std::int64_t last_modified = 0;
};
FolderSummary SummarizeFolder(const std::string& folder);

}  // namespace dataspace
