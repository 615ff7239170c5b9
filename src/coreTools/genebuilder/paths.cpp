/*
 * Places agent paths below a base folder, lists and measures what a project holds, and refuses
 * writes that would take it past its bounds. JoinClean and PlaceList both end in EnsurePathWithin
 * but clean in a different order, so they treat a leading "/.." differently. The listings share
 * Walk, which hands each kept file to a callback, while MeasureProject recurses on its own because
 * the trash counts there. CheckProjectBounds measures the disk anew on each call and adds the
 * planned writes to the result.
 */
#include "coreTools/genebuilder/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/format.h"

namespace genebuilder {
namespace {

// Matched as substrings by FolderExcluded, so longer names match too:
// "assemblyscript/node_modules_old" and "old_Trash" are excluded like the folders themselves.
constexpr std::array<std::string_view, 5> kExcluded{
    "assemblyscript/node_modules",
    "assemblyscript/.git",
    "assemblyscript/.hg",
    "assemblyscript/.svn",
    "_Trash",
};

// The folder part of `folder_path` relative to `base` contains an excluded entry: then
// every file at or below it is excluded too, so the walk need not go in.
bool FolderExcluded(std::string_view base, std::string_view folder_path) {
  std::string_view rest = folder_path;
  if (rest.starts_with(base)) rest.remove_prefix(base.size());
  return std::any_of(kExcluded.begin(), kExcluded.end(),
                     [&](std::string_view e) { return rest.find(e) != std::string_view::npos; });
}

base::Error WalkError(const std::string& path, int err) {
  return base::Error("open " + path + ": " + std::strerror(err));
}

// Visits the files below the open folder `dir` (named `path`) in lexical order, each
// folder's content right after it; links are not followed, excluded folders are passed.
base::Status Walk(const std::string& base_dir, int dir, const std::string& path,
                  const std::function<void(const std::string&, const struct stat&)>& visit) {
  std::vector<std::string> names;
  if (const int err = base::ReadFolderNames(dir, names)) return WalkError(path, err);
  // Sorting one folder's names at a time gives walk order, not the order of sorted full paths:
  // with a folder "a" and a file "a.ts", "a/z.ts" comes before "a.ts", although "." sorts before
  // "/".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string full = path + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return base::Error("lstat " + full + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file is judged by its folder alone, so "notes_Trash.md" in the project folder is
      // visited, while a folder of that name is passed over below.
      if (!FolderExcluded(base_dir, path)) visit(full, st);
      continue;
    }
    if (FolderExcluded(base_dir, full)) continue;
    // O_NOFOLLOW holds even if the folder was swapped for a link after fstatat; the open then
    // fails and ends the walk.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return WalkError(full, errno);
    base::Fd sub(fd);
    TRY(Walk(base_dir, sub.get(), full, visit));
  }
  return base::Ok();
}

base::Status WalkFolder(const std::string& base_dir, const std::string& folder,
                        const std::function<void(const std::string&, const struct stat&)>& visit) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return WalkError(folder, errno);
  base::Fd root(fd);
  return Walk(base_dir, root.get(), folder, visit);
}

}  // namespace

// With base "/w/p", "/../../x" cleans to "/x" and lands at "/w/p/x", while "../x" stays as it is,
// joins to "/w/x" and is refused.
base::Result<PlacedPath> JoinClean(std::string_view base, std::string_view path) {
  const std::string clean_base = base::CleanPath(base);
  // The agent's path is cleaned on its own first, so ".." after a leading "/" is dropped.
  const std::string full =
      TRY(base::EnsurePathWithin(clean_base, base::JoinPath({clean_base, base::CleanPath(path)})));
  PlacedPath placed{full, ""};
  const std::string root = TRY(base::EnsurePathWithin(clean_base, clean_base));
  // For root "/w/p" and full "/w/p/a/b", substr(5) skips the root and its slash and leaves "a/b".
  // The root "/" is itself the slash, so just one character goes. When both are equal, `rel` stays
  // empty.
  if (full.size() > root.size()) placed.rel = full.substr(root == "/" ? 1 : root.size() + 1);
  return placed;
}

base::Result<std::pair<std::string, std::string>> SplitPathAndFile(std::string_view path) {
  if (base::TrimSpace(path).empty()) return base::Error("empty path");
  const std::string clean = base::CleanPath(path);
  const std::size_t slash = clean.rfind('/');
  if (slash == std::string::npos) {
    if (clean == ".") return base::Error("path does not contain a filename");
    return std::pair{std::string("."), clean};
  }
  if (slash + 1 == clean.size()) return base::Error("path does not contain a filename");
  return std::pair{base::DirName(clean), clean.substr(slash + 1)};
}

bool IsExcludedFolder(std::string_view base, std::string_view folder) {
  return FolderExcluded(base, folder);
}

std::vector<ListedPath> PlaceList(std::string_view base, std::string_view list) {
  std::vector<ListedPath> out;
  std::size_t start = 0;
  // `<=` lets an empty last element through the loop, where it is dropped like other blanks; after
  // the last element `start` is list.size() + 1, which ends it.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string element(base::TrimSpace(list.substr(start, comma - start)));
    // Joined first and cleaned as a whole, so ".." climbs even after a leading "/".
    const std::string clean_base = base::CleanPath(base);
    // With base "/w/p", the element "/../x" becomes "/w/p//../x", cleans to "/w/x" and is dropped,
    // where JoinClean would give "/w/p/x".
    auto full = base::EnsurePathWithin(clean_base, base::CleanPath(clean_base + "/" + element));
    if (!element.empty() && full.ok()) {
      PlacedPath placed{*full, ""};
      if (full->size() > clean_base.size()) {
        placed.rel = full->substr(clean_base == "/" ? 1 : clean_base.size() + 1);
      }
      out.push_back(ListedPath{element, std::move(placed)});
    }
    start = comma + 1;
  }
  return out;
}

ListedFiles OpenListedFiles(std::string_view base, std::string_view list) {
  ListedFiles out;
  const std::vector<ListedPath> listed = PlaceList(base, list);
  // Tested before the base is opened, so a list with nothing usable returns with both `files` and
  // `failed` empty, even when the base can't be opened.
  if (listed.empty()) return out;
  auto root = base::RootedDir::Open(base::CleanPath(base), false);
  for (const ListedPath& l : listed) {
    auto fd = root.ok() ? root->OpenAt(l.placed.rel, O_RDONLY) : root.error();
    struct stat st {};
    if (fd.ok() && ::fstat(fd->get(), &st) != 0) fd = OsError("stat", l.placed.full, errno);
    // Opening a folder with O_RDONLY can succeed, so it has to be turned into a failure here.
    if (fd.ok() && S_ISDIR(st.st_mode)) fd = OsError("read", l.placed.full, EISDIR);
    if (!fd.ok()) {
      // Files opened before the failure stay in `out.files`, so a caller has to look at `failed`
      // as well.
      out.failed = l.element;
      out.error = std::move(fd).error();
      return out;
    }
    out.files.push_back(ListedFile{l.element, l.placed.full, std::move(*fd)});
  }
  return out;
}

bool TouchesPackages(std::string_view rel) {
  constexpr std::string_view kPackagesRel = "assemblyscript/node_modules";
  if (rel == kPackagesRel) return true;
  // The equality test above leaves only longer strings here, so the index is in range; the slash
  // keeps "assemblyscript/node_modules_old" out.
  if (rel.starts_with(kPackagesRel) && rel[kPackagesRel.size()] == '/') return true;
  // Catches the parent: for "assemblyscript" the next character of kPackagesRel is "/". An empty
  // `rel` gives "a" and "assembly" gives "s", so neither counts.
  return kPackagesRel.starts_with(rel) && kPackagesRel[rel.size()] == '/';
}

bool IsExcluded(std::string_view base, std::string_view path) {
  auto split = SplitPathAndFile(path);
  if (!split.ok()) return false;
  return FolderExcluded(base, split->first);
}

base::Result<std::vector<std::string>> ListFilesRecursive(const std::string& project_dir,
                                                          const std::string& reference_dir) {
  std::vector<std::string> files;
  const auto keep = [&](const std::string& path, const struct stat&) { files.push_back(path); };
  const std::string project = base::CleanPath(project_dir);
  TRY(WalkFolder(project, project, keep));
  TRY(WalkFolder(project, base::CleanPath(reference_dir), keep));
  return files;
}

namespace {

// `rel` is the folder's path below the project ("" for the project itself).
base::Status Measure(int dir, const std::string& path, const std::string& rel,
                     ProjectUsage& usage) {
  std::vector<std::string> names;
  if (const int err = base::ReadFolderNames(dir, names); err != 0) return WalkError(path, err);
  for (const std::string& name : names) {
    const std::string sub_rel = rel.empty() ? name : rel + "/" + name;
    // An exact match, unlike the substring test of the listings: "assemblyscript/node_modules_old"
    // is counted.
    if (sub_rel == "assemblyscript/node_modules") continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
    // Counted before the type tests, so folders and links add an entry but no bytes; the project
    // folder itself is not counted.
    ++usage.entries;
    if (S_ISREG(st.st_mode)) usage.bytes += static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) continue;
    base::Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) return WalkError(path + "/" + name, errno);
    TRY(Measure(sub.get(), path + "/" + name, sub_rel, usage));
  }
  return base::Ok();
}

}  // namespace

base::Result<ProjectUsage> MeasureProject(const std::string& project_dir) {
  const std::string project = base::CleanPath(project_dir);
  base::Fd root(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return WalkError(project, errno);
  ProjectUsage usage;
  TRY(Measure(root.get(), project, "", usage));
  return usage;
}

base::Result<std::vector<FileDetail>> ListProjectFilesDetailRecursive(
    const std::string& project_dir) {
  std::vector<FileDetail> files;
  const std::string project = base::CleanPath(project_dir);
  TRY(WalkFolder(project, project, [&](const std::string& path, const struct stat& st) {
    files.push_back(FileDetail{path, st});
  }));
  return files;
}

// With 100 bytes on disk, rewriting a 30-byte file with 50 gives 100 + 50 - 30 = 120 bytes and no
// new entry. Writing "a/b/c.ts" where "a" is missing adds three entries: the file, "a/b" and "a".
base::Status CheckProjectBounds(const base::RootedDir& root, std::span<const PlannedWrite> writes) {
  auto usage = MeasureProject(root.root());
  if (!usage.ok()) return base::Error("Failed to measure the project: " + usage.error().message());
  std::map<std::string, std::uint64_t> files;  // the last write of each file
  for (const PlannedWrite& w : writes)
    files[base::CleanPath(w.rel)] = w.size;
  std::uint64_t bytes = usage->bytes;
  std::uint64_t entries = usage->entries;
  std::set<std::string> new_folders;
  for (const auto& [rel, size] : files) {
    bytes += size;
    if (auto st = root.Lstat(rel); st.ok()) {
      // The file may have grown since the measurement; std::min keeps the unsigned total from
      // wrapping below zero.
      if (S_ISREG(st->st_mode)) bytes -= std::min<std::uint64_t>(bytes, st->st_size);
    } else {
      ++entries;
    }
    // Climbs from the file's folder until one exists or was already noted, as its parents then
    // exist or were noted too. The set counts a folder shared by several new files once.
    for (std::string folder = base::DirName(rel);
         folder != "." && folder != "/" && !new_folders.contains(folder);
         folder = base::DirName(folder)) {
      if (root.Lstat(folder).ok()) break;
      new_folders.insert(folder);
    }
  }
  entries += new_folders.size();
  const auto refused = [&](const std::string& holding) {
    std::vector<std::string> named;
    for (const auto& [rel, size] : files)
      named.push_back(rel);
    return base::Error(
        "Writing " + ListedWithAnd(named) + " would make the project hold " + holding +
        " (its _Trash included).\nAssistant: deleted files stay in the project's _Trash folder "
        "and still count; ask the user to empty it or to remove files from the project.");
  };
  if (bytes > kMaxProjectBytes) {
    return refused(std::to_string(bytes) + " bytes, more than its bound of " +
                   BoundText(kMaxProjectBytes));
  }
  if (entries > kMaxProjectEntries) {
    return refused(std::to_string(entries) + " files and folders, more than its bound of " +
                   std::to_string(kMaxProjectEntries));
  }
  return base::Ok();
}

}  // namespace genebuilder
