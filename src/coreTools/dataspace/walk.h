// Tree walks over a data space: links are never followed, only folders are ever opened
// (so a named pipe or a device cannot make a walk wait), and the trash is passed over.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/result.h"

namespace dataspace {

struct WalkEntry {
  std::string rel;  // relative to the data-space folder, "/"-separated
  std::string name;
  struct stat st;  // lstat: a link's own size and time
  bool is_dir() const { return S_ISDIR(st.st_mode); }
  bool is_link() const { return S_ISLNK(st.st_mode); }
};

// Visits every entry below `folder` (not the folder itself) in lexical order, parents
// before children. `rel_prefix` is the folder's path relative to the data space ("." for
// the data space itself), against which the trash is recognised. Unreadable entries are
// passed over. Each folder open on the way down counts against the process's descriptor
// budget (base/descriptors.h): a walk that finds it spent stops with that error, as its
// visits are then incomplete.
[[nodiscard]] base::Status WalkTree(const std::string& folder, const std::string& rel_prefix,
                                    const std::function<void(const WalkEntry&)>& visit);

// The entries directly in `folder`, in name order; false with errno set when it cannot
// be read. The trash is left out when `rel_prefix` is ".".
bool ReadFolder(const std::string& folder, const std::string& rel_prefix,
                const std::function<void(const WalkEntry&)>& visit);

// A link whose full resolution fails or ends outside the data space.
bool IsOutwardLink(const std::string& space, const std::string& link_path);

}  // namespace dataspace
