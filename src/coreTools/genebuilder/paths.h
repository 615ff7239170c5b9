// Where an agent's path lands in a project, and the project's file listings.
//
// Agent paths are placed by one textual join: the path is joined to a base folder and
// the whole is cleaned, so "/x" and "x" name the same file and a path that begins with
// "/" can never climb out. A joined path is then checked to lie within the base, and
// files are opened beneath it through base::RootedDir, so a link inside the project
// cannot lead out of it either.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/rooted_dir.h"

namespace genebuilder {

// A path placed below a base folder: `full` is absolute, `rel` is below the base ("" for
// the base itself), ready for base::RootedDir.
struct PlacedPath {
  std::string full;
  std::string rel;
};

// `path` joined to `base` and cleaned, when the result is `base` or below it; else
// "path escapes base directory".
base::Result<PlacedPath> JoinClean(std::string_view base, std::string_view path);

// The folder and the file name of `path` (cleaned): "empty path" for a blank path,
// "path does not contain a filename" when the last element is "/" or ".".
base::Result<std::pair<std::string, std::string>> SplitPathAndFile(std::string_view path);

// Dependency and version-control folders and the trash: files below them are left out
// of listings, the footer's change report and searches. Only the folder part of `path`
// (relative to `base`) is tested, as a substring.
bool IsExcluded(std::string_view base, std::string_view path);

// Whether the folder `folder` (absolute) is one of those, or lies below one: a search need
// not go in.
bool IsExcludedFolder(std::string_view base, std::string_view folder);

// One element of a comma-separated list of agent paths: the element trimmed as written,
// and where it lands.
struct ListedPath {
  std::string element;
  PlacedPath placed;
};
// The elements of `list` placed below `base`; blank elements and those that would leave
// `base` are dropped without a word.
std::vector<ListedPath> PlaceList(std::string_view base, std::string_view list);

// The files of a `PlaceList` opened for reading, in order, up to the first that can't be
// opened or is no file (`failed`, with its element). No files at all: every element was
// dropped. Their content is read by the caller a piece at a time, never held whole.
struct ListedFile {
  std::string element;
  std::string full;
  base::Fd fd;
};
struct ListedFiles {
  std::vector<ListedFile> files;
  std::string failed;
  base::Error error{""};
};
ListedFiles OpenListedFiles(std::string_view base, std::string_view list);

// The absolute paths of the project's files (folders left out, links listed and never
// followed) in lexical walk order, less the excluded ones, then those of the reference
// folder. The first folder that can't be read fails the listing.
base::Result<std::vector<std::string>> ListFilesRecursive(const std::string& project_dir,
                                                          const std::string& reference_dir);

// Whether a write to `rel` (below the project) would reach the installed packages, which
// only npm changes, so that what lies there is what the checked lock file says. A folder between
// the project and the packages counts too, since moving one into place would bring its own
// node_modules along.
bool TouchesPackages(std::string_view rel);
inline constexpr const char* kPackagesRefusal =
    "assemblyscript/node_modules holds the installed packages; only npminstall changes it.";

// What a project holds on disk: its trash counts, the installed packages (which only npm
// writes) do not. Links are counted, never followed.
struct ProjectUsage {
  std::uint64_t bytes = 0;    // sizes of its regular files
  std::uint64_t entries = 0;  // files, folders and links
};
base::Result<ProjectUsage> MeasureProject(const std::string& project_dir);
// The most a project may hold through the builder's writes.
inline constexpr std::uint64_t kMaxProjectBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxProjectEntries = 20'000;

// One file a write puts beneath the project: its path below it and its size.
struct PlannedWrite {
  std::string rel;
  std::uint64_t size = 0;
};
// Refuses writes beneath the project `root` that together would take the project past its
// bounds; the files they replace no longer count, and the folders they need do. Of two writes
// to one file the later counts. Every write of the builder asks this first. The refusal reads
// "Writing <rel>[, <rel> and <rel>] would make the project hold ...", with advice for the agent.
base::Status CheckProjectBounds(const base::RootedDir& root, std::span<const PlannedWrite> writes);
inline base::Status CheckProjectBounds(const base::RootedDir& root, std::string_view rel,
                                       std::size_t size) {
  const PlannedWrite write{std::string(rel), size};
  return CheckProjectBounds(root, std::span(&write, 1));
}

struct FileDetail {
  std::string path;  // absolute
  struct stat info;  // lstat
};
// The project's files (no reference folder) with their information.
base::Result<std::vector<FileDetail>> ListProjectFilesDetailRecursive(
    const std::string& project_dir);

}  // namespace genebuilder
