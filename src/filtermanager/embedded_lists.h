// The name and vocabulary lists built into the program, and the sets that hold them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/embedded.h"
#include "base/result.h"

// The embedded lists, by path ("resources/firstnames", "resources/entities/particles.txt.gz").
base::EmbeddedFiles filtermanager_name_list_files();

namespace filtermanager {

// Hashes std::string and std::string_view alike, so sets are searched without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Lower-case names, searchable by string_view.
using NameSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The text of the gzip stream `data`.
base::Result<std::string> Gunzip(std::string_view data);

// The embedded list at `path`: `path` + ".gz" decompressed when that is embedded, else
// `path` as stored. Fails when neither is embedded or the archive is corrupt.
base::Result<std::string> ReadEmbeddedList(std::string_view path);

// Calls `line` for each line of `text` that is not empty or a "#" comment once
// white space is trimmed from both ends.
void ForEachListLine(std::string_view text, const std::function<void(std::string_view)>& line);

}  // namespace filtermanager
