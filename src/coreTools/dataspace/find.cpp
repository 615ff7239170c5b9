// find and disk_usage.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/path.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/glob.h"
#include "coreTools/dataspace/listing_common.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/paging.h"
#include "coreTools/dataspace/sandbox.h"

namespace dataspace {
namespace {

// Names the filter fields that FindEntries reads from the request; a new filter has to be added
// here, to those reads and to the query object that goes with the page.
constexpr std::string_view kFindFormat =
    R"(Expected data format: {"path":".","recursive":true,"type":"any|file|dir","nameContains":"","glob":""})";

}  // namespace

schemas::MCPToolResult FindEntries(const std::string& dataspace, const std::string& data) {
  auto started = StartFolderRequest("find", dataspace, data, kFindFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  const auto& [space, obj, rel] = std::get<FolderRequest>(started);
  PageQuery q{"find", dataspace, {}, ParsePagingOptions(obj), {}};
  // Lower-cased before the check, so "DIR" is accepted as "dir"; an empty type counts as "any".
  std::string type = Lower(ParseStringField(base::FindKey(obj, "type")));
  if (type.empty()) type = "any";
  if (type != "any" && type != "file" && type != "dir") {
    return Failure("data.type must be one of: any, file, dir.");
  }
  const bool recursive = ParseBoolField(base::FindKey(obj, "recursive"), true);
  const std::string name_contains = Lower(ParseStringField(base::FindKey(obj, "nameContains")));
  const std::string glob = ParseStringField(base::FindKey(obj, "glob"));

  std::string message;
  auto folder = OpenSearchFolder(space, rel, message);
  if (!folder.ok()) return Failure(message);
  struct stat st {};
  // The path may name a plain file, which cannot be walked, so it is refused here with a message
  // about the request instead of a listing error.
  if (stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Failure("data.path must point to an existing directory.");
  }

  std::vector<GenericListEntry> items;
  // Shared by the recursive and the flat branch, so both filter alike. An entry must pass every
  // filter: with type "file", nameContains "report" and glob "*.txt", "Annual-Report-10.txt" is
  // kept and "Annual-Report-0.md" falls at the glob.
  auto consider = [&](const WalkEntry& e) {
    if (type == "file" && e.is_dir()) return;
    if (type == "dir" && !e.is_dir()) return;
    if (!name_contains.empty() && Lower(e.name).find(name_contains) == std::string::npos) return;
    // Matches the bare name, not the relative path, and keeps its case, unlike nameContains.
    if (!glob.empty() && !GlobMatch(glob, e.name)) return;
    items.push_back(ToGeneric(e));
  };
  if (recursive) {
    if (auto walked = WalkTree(*folder, rel, consider); !walked.ok())
      return Failure("Failed to list directory: " + walked.error().message());
  } else if (!ReadFolder(*folder, rel, consider)) {
    // The cause comes from errno, so no other call may slip in between ReadFolder and this line.
    return Failure("Failed to list directory: " + std::string(std::strerror(errno)));
  }
  const std::string key = q.options.sort_by.empty() ? "path" : Lower(q.options.sort_by);
  SortListing(items, key, q.options.sort_order);
  // Holds the filters and the sort in normalized form, but not the limit: a follow-up page may
  // change its limit, while a cursor sent with another glob is refused.
  q.query = base::Json{{"path", rel},
                       {"recursive", recursive},
                       {"type", type},
                       {"nameContains", name_contains},
                       {"glob", glob},
                       {"sortBy", key},
                       {"sortOrder", q.options.sort_order}};
  return AnswerPage(q, std::move(items));
}

schemas::MCPToolResult DiskUsage(const std::string& dataspace) {
  if (dataspace.empty()) return Failure("parameter (dataspace name) is required for disk_usage.");
  auto resolved = ResolveDataspace(dataspace);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&resolved)) return *failed;
  const std::string& space = std::get<std::string>(resolved);
  std::int64_t total = 0;
  // Ordered by key, so the folders come out sorted by name. A folder without files never gets a
  // key.
  std::map<std::string, std::int64_t> groups;
  auto walked = WalkTree(space, ".", [&](const WalkEntry& e) {
    if (e.is_dir()) return;
    total += e.st.st_size;
    const auto slash = e.rel.find('/');
    // Charges a file to its first path component: "docs/a/b.txt" counts under "docs", "top.txt"
    // under ".".
    groups[slash == std::string::npos ? "." : e.rel.substr(0, slash)] += e.st.st_size;
  });
  if (!walked.ok()) return Failure("Failed to measure disk usage: " + walked.error().message());
  // Made an array explicitly so that a dataspace without files answers [].
  base::OrderedJson folders = base::OrderedJson::array();
  for (const auto& [path, size] : groups) {
    folders.push_back(
        base::OrderedJson{{"path", path}, {"size", size}, {"sizeHuman", HumanReadableSize(size)}});
  }
  base::OrderedJson out{{"dataspace", dataspace},
                        {"total", total},
                        {"totalHuman", HumanReadableSize(total)},
                        {"folders", folders}};
  return TextResult(base::ToJsonText(out));
}

}  // namespace dataspace
