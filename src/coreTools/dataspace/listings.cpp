// list_spaces, list_files and list.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/listing_common.h"
#include "coreTools/dataspace/operations.h"
#include "coreTools/dataspace/paging.h"
#include "coreTools/dataspace/sandbox.h"
#include "coreTools/dataspace/walk.h"

namespace dataspace {
namespace {

// The flag values shown match the defaults ListEntries falls back to, so a change to either
// belongs in both. StartFolderRequest adds this text to its refusals of bad data or a bad path.
constexpr std::string_view kListFormat =
    R"(Expected data format: {"path":".","recursive":false,"includeFiles":true,"includeDirs":true})";

struct SpaceEntry {
  std::string name;
  FolderSummary summary;
};

// Ties on size, modified or type fall back to path, so the order depends on the items alone and
// not on how the folder was read. Pages cut by offset rely on that. An unknown key sorts by path.
// The key is compared as given, so callers lower-case it first.
template <typename Item>
void SortItems(std::vector<Item>& items, const std::string& key, const std::string& order) {
  auto by_path = [](const Item& a, const Item& b) { return a.path < b.path; };
  if (key == "size") {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return a.size != b.size ? a.size < b.size : a.path < b.path;
    });
  } else if (key == "modified") {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      // The times are compared as text. That gives time order because they are RFC 3339 strings in
      // UTC with whole seconds, where the larger units come first at fixed widths.
      return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
  } else if constexpr (requires(Item i) { i.type; }) {
    // This branch is compiled only for items that have a type member; for others the key "type"
    // sorts by path. Ascending order puts "dir" before "file".
    if (key == "type") {
      std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.type != b.type ? a.type < b.type : a.path < b.path;
      });
    } else {
      std::sort(items.begin(), items.end(), by_path);
    }
  } else {
    std::sort(items.begin(), items.end(), by_path);
  }
  // Reversing the whole list turns the path order of ties round too: sizes a=5, b=5, c=1 give c,
  // a, b ascending and b, a, c descending. Only the exact text "desc" counts, which is why
  // ParsePagingOptions lower-cases it.
  if (order == "desc") std::reverse(items.begin(), items.end());
}

}  // namespace

// Gives callers outside this file the same order as ListEntries. The key must already be
// lower-case, since "Size" would sort by path.
void SortListing(std::vector<GenericListEntry>& items, const std::string& key,
                 const std::string& order) {
  SortItems(items, key, order);
}

// A folder keeps the default size fields of a fresh entry; only other entries get a size and its
// readable form.
GenericListEntry ToGeneric(const WalkEntry& e) {
  GenericListEntry item;
  item.path = e.rel;
  item.modified = Rfc3339Seconds(e.st.st_mtim.tv_sec);
  if (e.is_dir()) {
    item.type = "dir";
  } else {
    item.type = "file";
    item.size = e.st.st_size;
    item.size_human = HumanReadableSize(item.size);
  }
  return item;
}

// A caller must test the result before using the path, and gives the client `message`, not the
// error's own text.
base::Result<std::string> OpenSearchFolder(const std::string& space, const std::string& rel,
                                           std::string& message) {
  // The data space itself needs none of the checks below and is returned as it came in.
  if (rel == ".") return space;
  const std::string joined = base::JoinPath({space, rel});
  auto within = EnsurePathWithin(space, joined);
  if (!within.ok()) {
    message = "data.path escapes dataspace boundary.";
    return within.error();
  }
  if (IsTrashRelativePath(rel)) {
    message = "data.path refers to reserved internal trash storage; use list_trash instead.";
    return base::Error("trash");
  }
  // A link inside the data space may lead anywhere; only where it really ends counts.
  auto resolved = EnsureResolvedWithin(space, joined);
  // Only an escape is refused here, recognised by its exact message, so that text must stay in
  // step with EnsureResolvedWithin. Other failures go on with the joined path, and ListEntries
  // then reports them through its own stat.
  if (!resolved.ok() && resolved.error().message() == "path escapes base directory") {
    message = "data.path escapes dataspace boundary.";
    return resolved.error();
  }
  // Handing back the resolved path makes ListEntries stat and read the place that was checked,
  // while `rel` still names the folder in the client's terms.
  return resolved.ok() ? *resolved : joined;
}

// Adds the folder path to what StartDataRequest yields and passes its failure on unchanged. The
// alias check runs only when "path" is absent: {"folder":"docs"} is answered with a hint instead
// of a listing of some other folder, while {"path":".","folder":"docs"} goes through with ".".
std::variant<FolderRequest, schemas::MCPToolResult> StartFolderRequest(std::string_view operation,
                                                                       const std::string& dataspace,
                                                                       const std::string& data,
                                                                       std::string_view format) {
  auto started = StartDataRequest(operation, dataspace, data, format);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  auto& [space, object] = std::get<DataRequest>(started);
  if (!object.contains("path")) {
    const std::string alias = FindPresentAliasField(
        object, {"dir", "directory", "folder", "directory_path", "folder_path"});
    if (!alias.empty()) return Failure(MissingFieldMessage("path", alias, format));
  }
  auto rel = SanitizeOptionalRelPath(ParseStringField(base::FindKey(object, "path")));
  if (!rel.ok()) {
    return Failure("Invalid data.path: " + rel.error().message() + "\n" + std::string(format));
  }
  // `space` and `object` refer into `started`, which is not used again, so their contents can be
  // moved out.
  return FolderRequest{std::move(space), std::move(object), *std::move(rel)};
}

// The checks run from cheap to costly and the first failure is the answer: an empty name, then a
// data space that does not resolve, then unreadable data. ResolveDataspace yields either the path
// or a finished failure, which is returned as it is.
std::variant<DataRequest, schemas::MCPToolResult> StartDataRequest(std::string_view operation,
                                                                   const std::string& dataspace,
                                                                   const std::string& data,
                                                                   std::string_view format) {
  if (dataspace.empty()) {
    return Failure("parameter (dataspace name) is required for " + std::string(operation) + ".");
  }
  auto resolved = ResolveDataspace(dataspace);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&resolved)) return *failed;
  auto object = ParseRawDataObject(data);
  if (!object.ok()) {
    return Failure("Invalid data: " + object.error().message() + "\n" + std::string(format));
  }
  return DataRequest{std::get<std::string>(std::move(resolved)), *std::move(object)};
}

// Folders count for neither figure, so a tree of empty folders gives 0 and 0. Files of 100 and 50
// bytes with times 10 and 20 give size 150 and last_modified 20.
FolderSummary SummarizeFolder(const std::string& folder) {
  FolderSummary s;
  // A listing's summary of a tree too deep for the descriptors left tells what was reached.
  (void)WalkTree(folder, ".", [&](const WalkEntry& e) {
    if (e.is_dir()) return;
    if (e.is_link() && IsOutwardLink(folder, base::JoinPath({folder, e.rel}))) return;
    s.size += e.st.st_size;
    // The template argument is spelled out because std::max needs one type for both operands, and
    // time_t need not be std::int64_t.
    s.last_modified = std::max<std::int64_t>(s.last_modified, e.st.st_mtim.tv_sec);
  });
  return s;
}

// Collects the names first and then walks each data space in full for its summary, so the cost
// grows with the number of files in all of them. Folders whose names fail IsSafeDataspaceName are
// left out.
schemas::MCPToolResult ListSpaces() {
  const std::string root = GeneRootDir();
  if (root.empty()) return Failure("Data directory is not configured.");
  // Creating the root first lets a call made before any data space exists answer with an empty
  // array instead of a read failure.
  if (auto made = base::MakeDirs(root, 0750); !made.ok()) {
    return Failure("Cannot initialize dataspace root: " + made.error().message());
  }
  std::vector<std::string> names;
  const bool read = ReadFolder(root, "", [&](const WalkEntry& e) {
    if (e.is_dir() && IsSafeDataspaceName(e.name)) names.push_back(e.name);
  });
  if (!read) return Failure("Failed to list dataspaces: " + std::string(std::strerror(errno)));
  base::OrderedJson out = base::OrderedJson::array();
  for (const std::string& name : names) {
    const FolderSummary s = SummarizeFolder(base::JoinPath({root, name}));
    // A last_modified of 0 means no file was counted, and is sent as an empty string rather than
    // as a date in 1970.
    out.push_back(base::OrderedJson{
        {"name", name},
        {"size", s.size},
        {"sizeHuman", HumanReadableSize(s.size)},
        {"lastModified", s.last_modified == 0 ? std::string() : Rfc3339Seconds(s.last_modified)}});
  }
  return TextResult(base::ToJsonText(out));
}

// Answers in two shapes: blank `data` gets the whole sorted list as a plain array, while an
// object, even {}, gets the paged envelope with its default limit of 200.
schemas::MCPToolResult ListFiles(const std::string& dataspace, const std::string& data) {
  if (dataspace.empty()) return Failure("parameter (dataspace name) is required for list_files.");
  auto resolved = ResolveDataspace(dataspace);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&resolved)) return *failed;
  const std::string& space = std::get<std::string>(resolved);
  auto object = ParseRawDataObject(data);
  if (!object.ok()) return Failure("Invalid data: " + object.error().message());
  // The name goes in as received, not as the resolved path, because AnswerPage compares it with
  // the one in the cursor or export session. The query stays empty until the sort key is settled.
  PageQuery q{"list_files", dataspace, {}, ParsePagingOptions(*object), {}};

  std::vector<FileEntry> files;
  // Uses the same filter as SummarizeFolder, but here a failed walk fails the call, since a
  // partial list would look complete.
  auto walked = WalkTree(space, ".", [&](const WalkEntry& e) {
    if (e.is_dir()) return;
    if (e.is_link() && IsOutwardLink(space, base::JoinPath({space, e.rel}))) return;
    files.push_back({e.rel, e.st.st_size, HumanReadableSize(e.st.st_size),
                     Rfc3339Seconds(e.st.st_mtim.tv_sec)});
  });
  if (!walked.ok()) return Failure("Failed to list files: " + walked.error().message());
  // The lower-cased key is also what gets hashed, so "Size" and "size" can share a cursor.
  const std::string key = q.options.sort_by.empty() ? "path" : Lower(q.options.sort_by);
  SortItems(files, key, q.options.sort_order);

  if (base::TrimSpace(data).empty()) {
    base::OrderedJson all = base::OrderedJson::array();
    for (const FileEntry& f : files)
      all.push_back(base::OrderedJson(f));
    return TextResult(base::ToJsonText(all));
  }
  // Only the sort fields are hashed. The limit stays out, so a client may change the page size
  // between pages.
  q.query = base::Json{{"sortBy", key}, {"sortOrder", q.options.sort_order}};
  return AnswerPage(q, std::move(files));
}

// Settles the request, the folder and the filters before reading anything, then gathers all
// matching entries, sorts them and lets AnswerPage cut the page. The full list is built on each
// call, whatever the limit.
schemas::MCPToolResult ListEntries(const std::string& dataspace, const std::string& data) {
  auto started = StartFolderRequest("list", dataspace, data, kListFormat);
  if (auto* failed = std::get_if<schemas::MCPToolResult>(&started)) return *failed;
  // These names refer into `started`, which must outlive their use.
  const auto& [space, obj, rel] = std::get<FolderRequest>(started);
  PageQuery q{"list", dataspace, {}, ParsePagingOptions(obj), {}};
  const bool recursive = ParseBoolField(base::FindKey(obj, "recursive"), false);
  const bool files = ParseBoolField(base::FindKey(obj, "includeFiles"), true);
  const bool dirs = ParseBoolField(base::FindKey(obj, "includeDirs"), true);
  if (!files && !dirs) {
    return Failure("At least one of data.includeFiles or data.includeDirs must be true.");
  }
  std::string message;
  auto folder = OpenSearchFolder(space, rel, message);
  if (!folder.ok()) return Failure(message);
  const std::string& folder_path = *folder;
  // Following links, stat judges what the path finally leads to, and tells a missing path from one
  // that is not a folder.
  struct stat st {};
  if (stat(folder_path.c_str(), &st) != 0) {
    return Failure("Failed to stat data.path: stat " + folder_path + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Failure("data.path must refer to a directory.");

  std::vector<GenericListEntry> items;
  // The filter decides only what is kept. It returns nothing to the walk, so with includeDirs
  // false the files inside folders can still be listed.
  auto add = [&](const WalkEntry& e) {
    if (e.is_dir() ? dirs : files) items.push_back(ToGeneric(e));
  };
  // The two readers report failure differently: WalkTree returns an error, ReadFolder returns
  // false and leaves the reason in errno, which must be read at once.
  if (recursive) {
    if (auto walked = WalkTree(folder_path, rel, add); !walked.ok())
      return Failure("Failed to list directory: " + walked.error().message());
  } else if (!ReadFolder(folder_path, rel, add)) {
    return Failure("Failed to list directory: " + std::string(std::strerror(errno)));
  }
  const std::string key = q.options.sort_by.empty() ? "path" : Lower(q.options.sort_by);
  SortItems(items, key, q.options.sort_order);
  // Each field that changes which entries appear, or their order, belongs here: an offset means
  // nothing in a different list, and the hash of this object is what ties a cursor to it.
  q.query = base::Json{{"path", rel},           {"recursive", recursive},
                       {"includeFiles", files}, {"includeDirs", dirs},
                       {"sortBy", key},         {"sortOrder", q.options.sort_order}};
  return AnswerPage(q, std::move(items));
}

}  // namespace dataspace
