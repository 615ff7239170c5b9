// A gene's data space: the one folder its file functions may touch.
//
// Paths are placed lexically first: the gene's path is cleaned as if it began
// with "/", so "..", "/x" and "x" all stay below the data-space root. Every
// access then goes through base::RootedDir, which walks the path from an open
// handle of the root so that no symbolic link in the data space leads out.
//
// The data-space root itself, and the folders above it, are the application's
// own layout and are taken as they are (a person may keep a data space
// elsewhere behind a link).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/rooted_dir.h"

namespace genemanager::host {

// Why an access was refused: the path leads outside the data space.
extern const base::ErrorKind kOutsideDataSpace;
inline const base::ErrorKind& kNotExist = base::kNotExist;
inline const base::ErrorKind& kNotFileOrFolder = base::kNotFileOrFolder;

using Fd = base::Fd;

// The data space name cleaned; fails with "data space is empty or '.'" and,
// for a name that leads out of the gene base folder, "data space leads outside
// the gene folder".
base::Result<std::string> CleanDataSpaceName(std::string_view name);

// The folder of all data spaces: `root_dir`/Data/Gene.
std::string GeneBaseFolder(std::string_view root_dir);

// Where a gene's path lies: `full` is the data-space root joined with the
// cleaned path (for locks and messages), `rel` the same below the root ("" for
// the root itself).
struct PlacedPath {
  std::string full;
  std::string rel;
};
PlacedPath PlaceGenePath(std::string_view space_root, std::string_view gene_path);

// An open data-space root; a link leading out reports kOutsideDataSpace.
class DataSpace : public base::RootedDir {
 public:
  // Opens the root; with `create` it makes the root and the folders above it
  // first (mode 0750 before the umask).
  static base::Result<DataSpace> Open(std::string space_root, bool create);

 private:
  explicit DataSpace(base::RootedDir dir) : base::RootedDir(std::move(dir)) {}
};

}  // namespace genemanager::host
