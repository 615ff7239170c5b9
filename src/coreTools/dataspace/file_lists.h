// The readers of path lists that mkdir, copy and move, delete and restore_trash share.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace dataspace {

// A JSON array of texts, or one text holding such an array or a comma-separated list.
// `value` may be null (absent).
base::Result<std::vector<std::string>> ParseFilesField(const base::Json* value);

struct TransferFileEntry {
  std::string src;
  std::string dst;  // empty: the same as src
};
// As ParseFilesField, but an element may also be an object {"src":..,"dst":..}.
base::Result<std::vector<TransferFileEntry>> ParseTransferFilesField(const base::Json* value);

}  // namespace dataspace
