// Word lists kept by the person: a text file of words or phrases, one a line,
// whose occurrences (whole words, any letter case) are reported under the
// list's label. Loaded lists are cached for the process by path and reloaded
// when the file's modification time changes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "filtermanager/context.h"
#include "filtermanager/types.h"

namespace filtermanager {

class CustomListFilter {
 public:
  struct Entries;

  // The filter of the list `list_path` under `base_folder`, or nothing when
  // the list cannot be read or the path leaves the folder (absolute paths,
  // "..", and links that point out of it).
  static std::optional<CustomListFilter> New(const std::filesystem::path& base_folder,
                                             const std::string& list_path, std::string label);
  // The same, saying why a list is refused, for callers that must not go on
  // without it.
  static base::Result<CustomListFilter> Load(const std::filesystem::path& base_folder,
                                             const std::string& list_path, std::string label);

  // Spans of type `label`, confidence 0.9, by start, without overlaps.
  base::Result<std::vector<Span>> Filter(FilterContext& ctx, std::string_view text) const;

  const std::vector<std::string>& entries() const;

 private:
  CustomListFilter(std::string label, std::shared_ptr<const Entries> entries)
      : label_(std::move(label)), entries_(std::move(entries)) {}

  std::string label_;
  std::shared_ptr<const Entries> entries_;  // shared with the cache
};

}  // namespace filtermanager
