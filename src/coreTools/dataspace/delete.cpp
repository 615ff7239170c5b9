// delete_files and delete_paths: items go into the trash, never away for good.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/file_lists.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/listing_common.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/sandbox.h"
#include "coreTools/dataspace/trash.h"

namespace dataspace {
namespace {

constexpr std::string_view kDeleteFilesFormat =
    R"(Expected data format: {"files":["<relative_path>",...]})";
constexpr std::string_view kDeletePathsFormat =
    R"(Expected data format: {"paths":["<relative_path>"],"recursive":false})";

// What happens to a path that is a folder: delete_files refuses it, delete_paths refuses it unless
// data.recursive is true, and kTrash moves it to the trash with its content.
enum class FolderRule { kRefuse, kRefuseUnlessRecursive, kTrash };

// Handles each path on its own, so one bad path does not stop the rest, and each ends up in
// exactly one of deleted, skipped or errors. The answer is a normal text result even when every
// path failed; callers have to read the errors list.
schemas::MCPToolResult DeleteEach(const std::string& space, const std::vector<std::string>& paths,
                                  std::string_view label, FolderRule folders) {
  std::vector<std::string> deleted, skipped, errors;
  std::vector<TrashEntryRef> entries;
  for (const std::string& given : paths) {
    // Errors quote the path as it was given, so the client can recognise it; deleted and skipped
    // carry the cleaned form.
    auto rel = SanitizeRelPath(given);
    if (!rel.ok()) {
      errors.push_back(given + ": invalid path: " + rel.error().message());
      continue;
    }
    if (auto v = EnsureUserVisiblePath(*rel, label); !v.ok()) {
      errors.push_back(given + ": " + v.error().message());
      continue;
    }
    const std::string target = base::JoinPath({space, *rel});
    // Both the joined path and the folders above it are checked before the first look at the disk,
    // so a path that fails here is never examined or moved.
    if (!EnsurePathWithin(space, target).ok() || !EnsureAncestorsWithin(space, target).ok()) {
      errors.push_back(given + ": path escapes dataspace");
      continue;
    }
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder is not a folder for the rules below. A
    // path that does not exist is skipped, not an error: for ["a.txt","a.txt"] the first moves the
    // file and the second is reported as skipped.
    if (lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        skipped.push_back(*rel);
      } else {
        errors.push_back(given + ": " + OsError("lstat", target, errno).message());
      }
      continue;
    }
    if (S_ISDIR(st.st_mode) && folders == FolderRule::kRefuse) {
      errors.push_back(given + ": is a directory");
      continue;
    }
    if (S_ISDIR(st.st_mode) && folders == FolderRule::kRefuseUnlessRecursive) {
      errors.push_back(given + ": is a directory; set data.recursive=true to delete directories");
      continue;
    }
    auto moved = MovePathToTrash(space, *rel);
    if (!moved.ok()) {
      errors.push_back(given + ": " + moved.error().message());
      continue;
    }
    // Recorded only after the move succeeded, so deleted and trashEntries describe the same items.
    deleted.push_back(*rel);
    entries.push_back(*std::move(moved));
  }
  // Sorting makes the answer independent of the order in which the paths were sent.
  std::sort(deleted.begin(), deleted.end());
  std::sort(skipped.begin(), skipped.end());
  std::sort(errors.begin(), errors.end());
  std::sort(entries.begin(), entries.end(), [](const TrashEntryRef& a, const TrashEntryRef& b) {
    return a.original_path < b.original_path;
  });
  base::OrderedJson out = base::OrderedJson::object();
  out["deleted"] = deleted;
  // Left out when nothing was moved, while the other three keys are present even if empty.
  if (!entries.empty()) out["trashEntries"] = entries;
  out["skipped"] = skipped;
  out["errors"] = errors;
  return TextResult(base::ToJsonText(out));
}

// The input of delete_files: a plain {"files":[texts]} first, then the lenient reader.
base::Result<std::vector<std::string>> ParseDeleteInput(const std::string& data) {
  auto parsed = base::ParseJson(data);
  if (parsed.ok() && parsed->is_object()) {
    const base::Json* files = base::FindKey(*parsed, "files");
    // A non-empty array of texts is taken as it is. Anything else goes on to ParseFilesField:
    // "a.txt, b.txt" becomes two paths, [1] becomes an error, and [] comes back as an empty list
    // for the caller to refuse.
    if (files != nullptr && files->is_array() && !files->empty() &&
        std::all_of(files->begin(), files->end(),
                    [](const base::Json& f) { return f.is_string(); })) {
      return files->get<std::vector<std::string>>();
    }
  }
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) {
    return base::Error("data must be a JSON object, not " + std::string(parsed->type_name()));
  }
  return ParseFilesField(base::FindKey(*parsed, "files"));
}

}  // namespace

schemas::MCPToolResult DeleteFiles(const std::string& dataspace, const std::string& data) {
  if (dataspace.empty()) {
    return Failure("parameter (dataspace name) is required for delete_files.");
  }
  auto resolved = ResolveDataspace(dataspace);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&resolved)) return *failed;
  auto files = ParseDeleteInput(data);
  if (!files.ok()) {
    return Failure("Invalid data: " + files.error().message() + "\n" +
                   std::string(kDeleteFilesFormat));
  }
  // Reached by "files":[] or a text with no path in it, such as ","; an absent field has already
  // failed above as "missing files". If the client used a similar key, the message names it.
  if (files->empty()) {
    auto object = ParseRawDataObject(data);
    const std::string alias =
        object.ok()
            ? FindPresentAliasField(*object, {"file", "path", "paths", "file_path", "filepath"})
            : std::string();
    return Failure(MissingFieldMessage("files", alias, kDeleteFilesFormat) +
                   "\nThe \"files\" field must be a non-empty JSON array of relative file paths.");
  }
  return DeleteEach(std::get<std::string>(resolved), *files, "file path", FolderRule::kRefuse);
}

schemas::MCPToolResult DeletePaths(const std::string& dataspace, const std::string& data) {
  auto started = StartDataRequest("delete_paths", dataspace, data, kDeletePathsFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  // These names refer into started, which therefore has to live until DeleteEach returns.
  const auto& [space, object] = std::get<DataRequest>(started);
  auto paths = ParseFilesField(base::FindKey(object, "paths"));
  // A field that is absent, of the wrong type or empty gets the same answer; the reader's own
  // error text is not passed on.
  if (!paths.ok() || paths->empty()) {
    const std::string alias =
        FindPresentAliasField(object, {"path", "file", "files", "directory", "folder"});
    return Failure(MissingFieldMessage("paths", alias, kDeletePathsFormat) +
                   "\ndata.paths must be a non-empty JSON array.");
  }
  const bool recursive = ParseBoolField(base::FindKey(object, "recursive"), false);
  return DeleteEach(space, *paths, "path",
                    recursive ? FolderRule::kTrash : FolderRule::kRefuseUnlessRecursive);
}

}  // namespace dataspace
