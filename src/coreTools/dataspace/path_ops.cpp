// stat, mkdir and rename: single paths inside one data space.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/file_lists.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/listing_common.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/sandbox.h"
#include "coreTools/dataspace/trash.h"

namespace dataspace {
namespace {

// These texts close the answers about missing or malformed fields. path_ops_test.cpp holds its own
// copies and compares whole answers, so a change in wording has to be made in both places.
constexpr std::string_view kStatFormat = R"(Expected data format: {"path":"<relative_path_or_.>"})";
constexpr std::string_view kMkdirFormat =
    R"(Expected data format: {"paths":["dir1","dir2/subdir"]})";
constexpr std::string_view kRenameFormat =
    R"(Expected data format: {"source":"<relative_path>","destination":"<relative_path>","overwrite":false})";

// One side of a rename: the cleaned path, or the answer to give.
std::variant<std::string, schemas::MCPToolResult> RenameSide(
    const base::Json& data, const char* field, std::initializer_list<std::string_view> aliases,
    const char* label) {
  // Null when the field is absent, which is why the pointer is tested before is_string below.
  const base::Json* raw = base::FindKey(data, field);
  auto clean = SanitizeRelPath(ParseStringField(raw));
  if (!clean.ok()) {
    // Only a non-blank string counts as an invalid path. A missing, empty or non-string value is
    // answered as a missing field, with a hint if the client used another name: sending "from"
    // yields the advice to rename it to "source".
    if (raw != nullptr && raw->is_string() && !ParseStringField(raw).empty()) {
      return Failure("Invalid data." + std::string(field) + ": " + clean.error().message() + "\n" +
                     std::string(kRenameFormat));
    }
    return Failure(MissingFieldMessage(field, FindPresentAliasField(data, aliases), kRenameFormat));
  }
  // Runs on the cleaned path, so a detour such as a/../.trash is recognised as the trash as well.
  if (auto visible = EnsureUserVisiblePath(*clean, label); !visible.ok()) {
    return Failure(visible.error().message());
  }
  return *std::move(clean);
}

// The added slash keeps siblings apart: docs contains docs/b.txt but not docs2/b.txt. Equal paths
// count as contained.
bool Contains(const std::string& outer, const std::string& inner) {
  return inner == outer || inner.starts_with(outer + "/");
}

}  // namespace

// Describes one path, or the data space itself when no path is given. The string is cleaned first,
// then checked against the trash and the boundary, and the disk is consulted last.
schemas::MCPToolResult StatPath(const std::string& dataspace, const std::string& data) {
  auto started = StartDataRequest("stat", dataspace, data, kStatFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  const auto& [space, object] = std::get<DataRequest>(started);
  std::string rel;
  if (!object.contains("path")) {
    const std::string alias =
        FindPresentAliasField(object, {"file", "filepath", "file_path", "target", "target_path"});
    // Falling through to the root here would answer a different question than the client asked, so
    // a misnamed field is refused. With no alias present rel stays empty and means the root.
    if (!alias.empty()) return Failure(MissingFieldMessage("path", alias, kStatFormat));
  } else {
    rel = ParseStringField(base::FindKey(object, "path"));
  }
  auto clean = SanitizeOptionalRelPath(rel);
  if (!clean.ok()) {
    return Failure("Invalid data.path: " + clean.error().message() + "\n" +
                   std::string(kStatFormat));
  }
  std::string target = space;
  // The root needs neither check, because the target is then the data space folder itself.
  if (*clean != ".") {
    if (IsTrashRelativePath(*clean)) {
      return Failure(
          "data.path refers to reserved internal trash storage; use list_trash instead.");
    }
    target = base::JoinPath({space, *clean});
    if (!EnsurePathWithin(space, target).ok()) {
      return Failure("data.path escapes dataspace boundary.");
    }
  }
  struct stat st {};
  // Follows links, so type, size and time describe what a link points to. It must come before the
  // resolving check, which fails on a path that does not exist and would report a plain miss as an
  // escape.
  if (stat(target.c_str(), &st) != 0) {
    return Failure("Path not found: " + OsError("stat", target, errno).message());
  }
  // A link met on the way may lead anywhere; only where it really ends counts.
  if (auto inside = EnsureResolvedWithin(space, target); !inside.ok()) {
    return Failure("data.path escapes dataspace boundary.");
  }
  GenericListEntry e;
  // The root is reported as an empty path, not as the "." used internally.
  e.path = *clean == "." ? "" : *clean;
  e.modified = Rfc3339Seconds(st.st_mtim.tv_sec);
  if (S_ISDIR(st.st_mode)) {
    e.type = "dir";
  } else {
    // Anything that is not a folder is called a file. For a length of 0 path_ops_test.cpp expects
    // sizeHuman "0 B" and no size key.
    e.type = "file";
    e.size = st.st_size;
    e.size_human = HumanReadableSize(st.st_size);
  }
  return TextResult(base::ToJsonText(base::OrderedJson(e)));
}

// Handles the entries one by one: a bad one is noted under errors and the rest still go ahead. The
// whole call is refused only when the request cannot be started or names no paths.
schemas::MCPToolResult MakeDirs(const std::string& dataspace, const std::string& data) {
  auto started = StartDataRequest("mkdir", dataspace, data, kMkdirFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  const auto& [space, object] = std::get<DataRequest>(started);
  // Besides an array, a comma-separated string such as "logs, cache/tmp" is accepted.
  auto paths = ParseFilesField(base::FindKey(object, "paths"));
  if (!paths.ok() || paths->empty()) {
    const std::string alias =
        FindPresentAliasField(object, {"path", "dir", "directory", "folders", "directories"});
    return Failure(MissingFieldMessage("paths", alias, kMkdirFormat) +
                   "\ndata.paths must be a non-empty JSON array of relative directory paths.");
  }
  std::vector<std::string> created, skipped, errors;
  for (const std::string& entry : *paths) {
    auto clean = SanitizeRelPath(entry);
    if (!clean.ok()) {
      errors.push_back(entry + ": invalid path: " + clean.error().message());
      continue;
    }
    if (auto visible = EnsureUserVisiblePath(*clean, "path"); !visible.ok()) {
      errors.push_back(entry + ": " + visible.error().message());
      continue;
    }
    // The target may not exist yet, so the nearest existing ancestor is resolved instead. With a
    // link out that leads to /tmp, out/evil stops here and nothing is created behind the link.
    const std::string target = base::JoinPath({space, *clean});
    if (!EnsurePathWithin(space, target).ok() || !EnsureAncestorsWithin(space, target).ok()) {
      errors.push_back(entry + ": path escapes dataspace");
      continue;
    }
    struct stat st {};
    // Each entry sees the folders made by earlier ones, so the list a, a gives one created and one
    // skipped.
    if (stat(target.c_str(), &st) != 0) {
      // The base:: prefix is needed, as the plain name would find this function. Missing parents
      // are created as well.
      if (auto made = base::MakeDirs(target, 0750); !made.ok()) {
        errors.push_back(entry + ": " + made.error().message());
      } else {
        // The created and skipped lists carry the cleaned path, while errors quote the entry as
        // the client sent it.
        created.push_back(*clean);
      }
    } else if (S_ISDIR(st.st_mode)) {
      skipped.push_back(*clean);
    } else {
      errors.push_back(entry + ": path exists and is not a directory");
    }
  }
  // Sorting makes the answer independent of the order of the request.
  for (auto* list : {&created, &skipped, &errors})
    std::sort(list->begin(), list->end());
  base::OrderedJson out{{"created", created}, {"skipped", skipped}, {"errors", errors}};
  return TextResult(base::ToJsonText(out));
}

// Refuses in a fixed order: request, source field, destination field, boundary, existence,
// overwrite. Nothing on disk changes until these have passed. When both fields are bad, the client
// hears about the source first.
schemas::MCPToolResult RenamePath(const std::string& dataspace, const std::string& data) {
  auto started = StartDataRequest("rename", dataspace, data, kRenameFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  const auto& [space, object] = std::get<DataRequest>(started);
  auto source = RenameSide(object, "source",
                           {"src", "source_path", "from", "from_path", "old_path"}, "data.source");
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&source)) return *failed;
  auto destination =
      RenameSide(object, "destination", {"dst", "destination_path", "to", "to_path", "new_path"},
                 "data.destination");
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&destination)) return *failed;
  const std::string& src = std::get<std::string>(source);
  const std::string& dst = std::get<std::string>(destination);
  // Compares cleaned paths, so a/./b and a/b count as the same.
  if (src == dst) return Failure("data.source and data.destination must be different.");
  const bool overwrite = ParseBoolField(base::FindKey(object, "overwrite"), false);

  const std::string from = base::JoinPath({space, src});
  const std::string to = base::JoinPath({space, dst});
  // Checks the folders above the item, not where the item itself leads, because a rename moves a
  // link and not its target.
  if (!EnsurePathWithin(space, from).ok() || !EnsureAncestorsWithin(space, from).ok()) {
    return Failure("data.source escapes dataspace boundary.");
  }
  if (!EnsurePathWithin(space, to).ok() || !EnsureAncestorsWithin(space, to).ok()) {
    return Failure("data.destination escapes dataspace boundary.");
  }
  struct stat st {};
  // lstat for the same reason: a link counts as present even if what it points to is gone.
  if (lstat(from.c_str(), &st) != 0) {
    return Failure("source not found: " + OsError("lstat", from, errno).message());
  }
  if (lstat(to.c_str(), &st) == 0) {
    if (!overwrite) {
      return Failure(std::string("destination already exists as a ") +
                     (S_ISDIR(st.st_mode) ? "directory" : "file") +
                     "; set data.overwrite=true to replace it.");
    }
    // Replacing a folder that holds the source would take the source with it.
    if (Contains(dst, src)) {
      return Failure("data.destination contains data.source; it cannot be replaced by it.");
    }
  }
  // Placed after the checks so that a refused request leaves no empty folders behind.
  if (auto made = base::MakeDirs(base::DirName(to), 0750); !made.ok()) {
    return Failure("failed creating destination parent directory: " + made.error().message());
  }
  // The replaced item goes into the trash, and the destination changes in one step.
  if (auto placed = ReplaceKeepingDisplaced(space, from, dst); !placed.ok()) {
    return Failure("rename failed: " + placed.error().message());
  }
  // The keys keep this order in the text, and a test compares that text exactly.
  base::OrderedJson out{{"destination", dst}, {"renamed", true}, {"source", src}};
  return TextResult(base::ToJsonText(out));
}

}  // namespace dataspace
