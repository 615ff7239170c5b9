// The item records of the listings and their JSON forms.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace dataspace {

struct FileEntry {
  std::string path;
  std::int64_t size = 0;
  std::string size_human;
  std::string modified;
};

struct GenericListEntry {
  std::string path;
  std::string type;  // "dir" or "file"
  std::int64_t size = 0;
  std::string size_human;
  std::string modified;
};

void to_json(base::OrderedJson& j, const FileEntry& e);
void to_json(base::OrderedJson& j, const GenericListEntry& e);

// "%d B" below 1024, else one decimal with the unit chosen before rounding ("1024.0 KB").
std::string HumanReadableSize(std::int64_t bytes);

}  // namespace dataspace
