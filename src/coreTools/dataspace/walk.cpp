#include "coreTools/dataspace/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/descriptors.h"
#include "base/path.h"
#include "coreTools/dataspace/sandbox.h"

namespace dataspace {
namespace {

std::string Child(const std::string& rel_prefix, const std::string& name) {
  return rel_prefix == "." ? name : rel_prefix + "/" + name;
}

// Names of the open folder `fd` (taken over), sorted; false when it cannot be read.
bool SortedNames(int fd, std::vector<std::string>& names) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  while (dirent* e = readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

int OpenFolderAt(int parent, const char* name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// `fd` is an open folder; it is closed here. Opening children relative to it with
// O_NOFOLLOW keeps the walk on the tree it checked even while links are swapped in. A
// folder stays open while the walk is below it, so each level holds a descriptor.
base::Status WalkFd(int fd, const std::string& rel_prefix,
                    const std::function<void(const WalkEntry&)>& visit) {
  auto level = base::DescriptorLease::Take("walk " + rel_prefix);
  if (!level.ok()) {
    close(fd);
    return level.error();
  }
  const int keep = dup(fd);
  std::vector<std::string> names;
  if (!SortedNames(fd, names) || keep < 0) {
    if (keep >= 0) close(keep);
    return base::Ok();
  }
  base::Status walked = base::Ok();
  for (const std::string& name : names) {
    WalkEntry e;
    e.name = name;
    e.rel = Child(rel_prefix, name);
    if (fstatat(keep, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (e.is_dir() && IsTrashRelativePath(e.rel)) continue;
    visit(e);
    if (e.is_dir()) {
      const int child = OpenFolderAt(keep, name.c_str());
      if (child >= 0) walked = WalkFd(child, e.rel, visit);
      if (!walked.ok()) break;
    }
  }
  close(keep);
  return walked;
}

}  // namespace

base::Status WalkTree(const std::string& folder, const std::string& rel_prefix,
                      const std::function<void(const WalkEntry&)>& visit) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Ok();
  return WalkFd(fd, rel_prefix, visit);
}

bool ReadFolder(const std::string& folder, const std::string& rel_prefix,
                const std::function<void(const WalkEntry&)>& visit) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const int keep = dup(fd);
  std::vector<std::string> names;
  if (!SortedNames(fd, names) || keep < 0) {
    if (keep >= 0) close(keep);
    return false;
  }
  for (const std::string& name : names) {
    WalkEntry e;
    e.name = name;
    e.rel = Child(rel_prefix, name);
    if (fstatat(keep, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (rel_prefix == "." && name == ".trash" && e.is_dir()) continue;
    visit(e);
  }
  close(keep);
  return true;
}

bool IsOutwardLink(const std::string& space, const std::string& link_path) {
  return !EnsureResolvedWithin(space, link_path).ok();
}

}  // namespace dataspace
