// What list and find share: the folder a client path names, item records, sorting.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/walk.h"
#include "schemas/responses.h"

namespace dataspace {

// The folder `rel` names in `space`, checked lexically, against the trash and then on
// its resolved path. On refusal `message` holds the answer to give.
base::Result<std::string> OpenSearchFolder(const std::string& space, const std::string& rel,
                                           std::string& message);

// The start every operation on one data space shares: the name required, the data
// space resolved and the data object read ("Invalid data: %v\n<format>" otherwise).
struct DataRequest {
  std::string space;
  base::Json data;
};
std::variant<DataRequest, schemas::MCPToolResult> StartDataRequest(std::string_view operation,
                                                                   const std::string& dataspace,
                                                                   const std::string& data,
                                                                   std::string_view format);

// The start that list and find share: the data space resolved, the data object read,
// the folder path validated (with the rename hint for a misnamed "path").
struct FolderRequest {
  std::string space;
  base::Json data;
  std::string rel;
};
std::variant<FolderRequest, schemas::MCPToolResult> StartFolderRequest(std::string_view operation,
                                                                       const std::string& dataspace,
                                                                       const std::string& data,
                                                                       std::string_view format);

GenericListEntry ToGeneric(const WalkEntry& e);

void SortListing(std::vector<GenericListEntry>& items, const std::string& key,
                 const std::string& order);

}  // namespace dataspace
