// A gene's data space: the one folder its file functions may touch.
//
// Paths are placed lexically first: the gene's path is cleaned as if it began
// with "/", so "..", "/x" and "x" all stay below the data-space root. That is
// not enough on its own, because a symbolic link inside the data space (put
// there by the person, a backup or another program; no host function makes
// links) would be followed by the operating system to wherever it points. So
// every access below the root walks the path one element at a time from an
// open handle of the root: links are read and followed by the walk itself, a
// link whose target climbs above the root or is absolute is refused, and each
// element is opened without following links. Links that stay inside still
// work, and the object finally used is the one the walk checked.
//
// The data-space root itself, and the folders above it, are the application's
// own layout and are taken as they are (a person may keep a data space
// elsewhere behind a link).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace genemanager::host {

// Why an access was refused: the path leads outside the data space.
extern const base::ErrorKind kOutsideDataSpace;
// The path or one of its folders does not exist.
extern const base::ErrorKind kNotExist;
// Opening found a named pipe, socket or device: opening one could wait for
// another program without end, so the file functions touch only files and
// folders.
extern const base::ErrorKind kNotFileOrFolder;

// A file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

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

// An open data-space root. Every method takes a `rel` of PlaceGenePath and
// fails with an error naming the full path ("open /…/x: reason"); kNotExist
// and kOutsideDataSpace are reachable through Is().
class DataSpace {
 public:
  // Opens the root; with `create` it makes the root and the folders above it
  // first (mode 0750 before the umask).
  static base::Result<DataSpace> Open(std::string space_root, bool create);

  const std::string& root() const { return root_; }
  std::string Full(std::string_view rel) const;

  // open(2) of `rel` with `flags` (O_CLOEXEC and O_NONBLOCK are added;
  // O_NOFOLLOW is implied: links are followed by the walk). `mode` is for
  // O_CREAT. Anything but a regular file or folder fails with kNotFileOrFolder
  // (O_PATH opens aside), so no open waits on a pipe's other end.
  base::Result<Fd> OpenAt(std::string_view rel, int flags, mode_t mode = 0) const;
  // stat(2) of `rel`, a link inside followed.
  base::Result<struct stat> Stat(std::string_view rel) const;
  // Creates `rel` and every missing folder on the way with `mode`; an existing
  // folder is fine. With `last` false only the folders above `rel` are made.
  base::Status MakeDirs(std::string_view rel, mode_t mode, bool last = true) const;
  // mkdir(2) of `rel` alone: fails when it exists or its folder is missing.
  base::Status MakeDir(std::string_view rel, mode_t mode) const;
  // Removes the file, link or empty folder `rel` (a link itself, never its
  // target). The root itself can go only when empty.
  base::Status Remove(std::string_view rel) const;
  // Removes `rel` and everything below it, following no link; a missing path
  // is fine. The empty `rel` removes the root itself.
  base::Status RemoveAll(std::string_view rel) const;
  // rename(2) from `from` to `to`, both in this data space.
  base::Status Rename(std::string_view from, std::string_view to) const;

 private:
  DataSpace(std::string root, Fd fd) : root_(std::move(root)), fd_(std::move(fd)) {}

  std::string root_;
  Fd fd_;
};

}  // namespace genemanager::host
