// list_trash and restore_trash.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/file_lists.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/listing_common.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/paging.h"
#include "coreTools/dataspace/sandbox.h"
#include "coreTools/dataspace/trash.h"

namespace dataspace {
namespace {

// Also tells callers the accepted fields, so it has to change together with the fields read in
// ListTrash.
constexpr std::string_view kListTrashFormat =
    R"(Expected data format: {"limit":200,"cursor":"","sortBy":"deletedAt","sortOrder":"desc","maxBytes":0,"countOnly":false,"export":false,"exportId":"","type":"any|file|dir","pathContains":""})";
constexpr std::string_view kRestoreTrashFormat =
    R"(Expected data format: {"ids":["<trash_id>"],"overwrite":false})";

// Sorts upwards only; the caller reverses for "desc". The key must already be in lower case, and
// an unknown one sorts by deletion time.
void SortTrash(std::vector<TrashListEntry>& items, const std::string& key) {
  // Takes a function that picks the field. The pickers spell out a reference return type, as a
  // lambda would otherwise return a copy for every comparison.
  auto by = [&items](auto field) {
    std::stable_sort(items.begin(), items.end(),
                     [field](const TrashListEntry& a, const TrashListEntry& b) {
                       const auto& fa = field(a);
                       const auto& fb = field(b);
                       // Equal fields are ordered by original path, and if that is equal too, the
                       // stable sort keeps the order of the scan.
                       return fa != fb ? fa < fb : a.original_path < b.original_path;
                     });
  };
  if (key == "path" || key == "originalpath") {
    by([](const TrashListEntry& e) -> const std::string& { return e.original_path; });
  } else if (key == "size") {
    by([](const TrashListEntry& e) -> const std::int64_t& { return e.size; });
  } else if (key == "type") {
    by([](const TrashListEntry& e) -> const std::string& { return e.type; });
  } else if (key == "modified") {
    by([](const TrashListEntry& e) -> const std::string& { return e.modified; });
  } else {
    by([](const TrashListEntry& e) -> const std::string& { return e.deleted_at; });
  }
}

}  // namespace

// Filters come first, then sorting, then paging, so a page is cut from the finished list.
schemas::MCPToolResult ListTrash(const std::string& dataspace, const std::string& data) {
  auto started = StartDataRequest("list_trash", dataspace, data, kListTrashFormat);
  // StartDataRequest gives either a finished failure, returned as it is, or the opened request.
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  // These names refer into started, which must therefore outlive them.
  const auto& [space, object] = std::get<DataRequest>(started);
  std::string type = Lower(ParseStringField(base::FindKey(object, "type")));
  if (type.empty()) type = "any";
  if (type != "any" && type != "file" && type != "dir") {
    return Failure("data.type must be one of: any, file, dir.");
  }
  // Lower case on both sides makes the match ignore case: "REP" finds "docs/report.txt".
  const std::string contains = Lower(ParseStringField(base::FindKey(object, "pathContains")));
  auto scan = LoadTrashEntries(space);
  if (!scan.ok()) return Failure("Failed to read trash: " + scan.error().message());
  std::vector<TrashListEntry> kept;
  for (TrashListEntry& e : scan->entries) {
    if (type != "any" && e.type != type) continue;
    if (!contains.empty() && Lower(e.original_path).find(contains) == std::string::npos) continue;
    // Moves the entry out of the scan; after this loop only the scan's warnings are still used.
    kept.push_back(std::move(e));
  }
  // Passing the warnings on lets the answer tell of entries that could not be read.
  PageQuery q{"list_trash", dataspace, {}, ParsePagingOptions(object), scan->warnings};
  std::string key = Lower(q.options.sort_by);
  if (key.empty()) key = "deletedat";
  std::string order = Lower(q.options.sort_order);
  // A blank order counts as not given.
  if (order.find_first_not_of(" \t\r\n") == std::string::npos) order = "desc";
  SortTrash(kept, key);
  // Only "desc" reverses; other words leave the list ascending. Ties are reversed too, so two
  // items of equal size at a and b come out as b, a.
  if (order == "desc") std::reverse(kept.begin(), kept.end());
  q.options.sort_order = order;
  // Holds the values in effect after defaults and lower-casing, not the ones sent.
  q.query =
      base::Json{{"type", type}, {"pathContains", contains}, {"sortBy", key}, {"sortOrder", order}};
  return AnswerPage(q, std::move(kept));
}

// Each id is handled on its own: a bad one adds to errors or skipped and the loop goes on.
schemas::MCPToolResult RestoreTrash(const std::string& dataspace, const std::string& data) {
  auto started = StartDataRequest("restore_trash", dataspace, data, kRestoreTrashFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  const auto& [space, object] = std::get<DataRequest>(started);
  // Ids may come in the same forms as file lists, so "id1, id2" works as well as an array.
  auto ids = ParseFilesField(base::FindKey(object, "ids"));
  if (!ids.ok() || ids->empty()) {
    // Looks for a likely misnamed field, so that the message can mention it.
    const std::string alias =
        FindPresentAliasField(object, {"id", "trashId", "trashIds", "entries", "entryIds"});
    return Failure(MissingFieldMessage("ids", alias, kRestoreTrashFormat) +
                   "\ndata.ids must be a non-empty JSON array of trash entry ids.");
  }
  const bool overwrite = ParseBoolField(base::FindKey(object, "overwrite"), false);
  const std::string trash = TrashRootPath(space);
  std::vector<TrashEntryRef> restored;
  std::vector<std::string> skipped, errors;
  for (const std::string& given : *ids) {
    auto id = SanitizeTrashID(given);
    if (!id.ok()) {
      errors.push_back(given + ": invalid trash id: " + id.error().message());
      continue;
    }
    const std::string folder = base::JoinPath({trash, *id});
    if (!EnsurePathWithin(trash, folder).ok()) {
      errors.push_back(given + ": trash id escapes trash root");
      continue;
    }
    struct stat st {};
    // An entry that is not there is skipped, not an error. This also covers an id listed twice,
    // since the first restore removes the folder.
    if (lstat(folder.c_str(), &st) != 0) {
      skipped.push_back(*id);
      continue;
    }
    auto entry = LoadTrashEntry(folder);
    if (!entry.ok()) {
      errors.push_back(given + ": " + entry.error().message());
      continue;
    }
    const std::string content = base::JoinPath({folder, "content"});
    const std::string source = base::JoinPath({content, entry->original_path});
    if (!EnsurePathWithin(content, source).ok()) {
      errors.push_back(given + ": invalid trash payload path");
      continue;
    }
    const std::string target = base::JoinPath({space, entry->original_path});
    // Has to come before MakeDirs, which would otherwise create folders along a path not yet
    // checked.
    if (!EnsurePathWithin(space, target).ok() || !EnsureAncestorsWithin(space, target).ok()) {
      errors.push_back(given + ": original path escapes dataspace");
      continue;
    }
    // Without overwrite an occupied path leaves both sides alone, and the entry stays in the trash
    // for a later try.
    if (stat(target.c_str(), &st) == 0 && !overwrite) {
      skipped.push_back(*id);
      continue;
    }
    // The parent folders may have been deleted since the item was trashed.
    if (auto made = base::MakeDirs(base::DirName(target), 0750); !made.ok()) {
      errors.push_back(given + ": failed creating destination parent: " + made.error().message());
      continue;
    }
    // What stands at the original path is not deleted: it takes the restored item's place
    // in the trash, as an entry of its own.
    if (auto placed = ReplaceKeepingDisplaced(space, source, entry->original_path); !placed.ok()) {
      // The entry folder is kept here: after a swap that could not be completed, it may hold the
      // item that stood at the target.
      errors.push_back(given + ": restore failed: " + placed.error().message());
      continue;
    }
    // By now the payload is in place and any displaced item has its own entry, so only metadata
    // and empty folders go. If this fails, the item is reported under errors and not under
    // restored, although it is back.
    if (auto cleaned = RemoveTree(folder); !cleaned.ok()) {
      errors.push_back(given +
                       ": restored but failed to clean trash entry: " + cleaned.error().message());
      continue;
    }
    restored.push_back({entry->id, entry->original_path});
  }
  std::sort(restored.begin(), restored.end(), [](const TrashEntryRef& a, const TrashEntryRef& b) {
    return a.original_path < b.original_path;
  });
  // Sorted like the other lists, so the answer does not depend on the order of the ids.
  std::sort(skipped.begin(), skipped.end());
  std::sort(errors.begin(), errors.end());
  base::OrderedJson out{
      {"restored", base::OrderedJson(restored)}, {"skipped", skipped}, {"errors", errors}};
  return TextResult(base::ToJsonText(out));
}

}  // namespace dataspace
