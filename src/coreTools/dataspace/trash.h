// The trash of a data space: .trash/<id>/meta.json beside .trash/<id>/content/<path>.
// Deleting moves an item in, restoring moves it back; nothing is ever removed for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace dataspace {

struct TrashEntryRef {
  std::string id;
  std::string original_path;
};
void to_json(base::OrderedJson& j, const TrashEntryRef& r);

struct TrashListEntry {
  std::string id;
  std::string original_path;
  std::string type;
  std::int64_t size = 0;
  std::string size_human;
  std::string modified;
  std::string deleted_at;
};
void to_json(base::OrderedJson& j, const TrashListEntry& e);

std::string TrashRootPath(const std::string& root);

// The trimmed id, refused when empty, "." or "..", or holding a path separator.
base::Result<std::string> SanitizeTrashID(std::string_view id);

// A new, empty entry folder: its id (UTC time to the nanosecond, then that instant in
// base 36, then "_n" on a clash) and its absolute path.
struct TrashSlot {
  std::string id;
  std::string folder;
};
base::Result<TrashSlot> CreateTrashEntryDir(const std::string& root);

// Moves the item at the cleaned relative path `rel` into a new entry.
base::Result<TrashEntryRef> MovePathToTrash(const std::string& root, const std::string& rel);

// Puts the item at `from` (absolute, in the same file system) at `rel` in `root`. What
// stood at `rel` is not deleted but goes into a new trash entry, whose reference is
// returned; where the file system can swap two names, `rel` is never empty meanwhile.
base::Result<std::optional<TrashEntryRef>> ReplaceKeepingDisplaced(const std::string& root,
                                                                   const std::string& from,
                                                                   const std::string& rel);

base::Result<TrashListEntry> LoadTrashEntry(const std::string& entry_folder);

struct TrashScan {
  std::vector<TrashListEntry> entries;
  std::vector<std::string> warnings;
};
base::Result<TrashScan> LoadTrashEntries(const std::string& root);

}  // namespace dataspace
