// A folder that paths are opened beneath, never leading out of it.
//
// A path is placed lexically below the root first, but that is not enough on
// its own: a symbolic link inside the folder (put there by a person, a backup
// or another program) would be followed by the operating system to wherever
// it points. So every access walks the path one element at a time from an
// open handle of the root: links are read and followed by the walk itself, a
// link whose target climbs above the root or is absolute is refused, and each
// element is opened without following links. Links that stay inside still
// work, and the object finally used is the one the walk checked.
//
// The root itself, and the folders above it, are taken as they are.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base {

// The default reason of a refused access: the path leads outside the root.
extern const ErrorKind kOutsideRoot;
// The path or one of its folders does not exist.
extern const ErrorKind kNotExist;
// Opening found a named pipe, socket or device: opening one could wait for
// another program without end, so only files and folders are opened.
extern const ErrorKind kNotFileOrFolder;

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

// Appends the names in the open folder `dir` (without "." and "..") in the
// order the folder holds them; 0 or an errno. The folder is read through a
// descriptor of its own, counted against the descriptor budget
// (base/descriptors.h): EMFILE when the budget is spent.
int ReadFolderNames(int dir, std::vector<std::string>& names);

// "named pipe", "socket", "character device", "block device", "symbolic
// link", "folder" or "file": what a mode says the object is, for messages.
std::string_view FileKindName(mode_t mode);

// An open root folder. Every method takes `rel`, a cleaned path below the root
// without a leading "/" ("" for the root itself), and fails with an error
// naming the full path ("open /…/x: reason"); kNotExist and the outside kind
// given to Open are reachable through Is().
class RootedDir {
 public:
  // Opens the root; with `create` it makes the root and the folders above it
  // first (mode 0750 before the umask). A refused link reports `outside`.
  static Result<RootedDir> Open(std::string root, bool create,
                                const ErrorKind& outside = kOutsideRoot);

  const std::string& root() const { return root_; }
  std::string Full(std::string_view rel) const;

  // open(2) of `rel` with `flags` (O_CLOEXEC and O_NONBLOCK are added;
  // O_NOFOLLOW is implied: links are followed by the walk). `mode` is for
  // O_CREAT. Anything but a regular file or folder fails with kNotFileOrFolder
  // (O_PATH opens aside), so no open waits on a pipe's other end.
  Result<Fd> OpenAt(std::string_view rel, int flags, mode_t mode = 0) const;
  // stat(2) of `rel`, a link inside followed.
  Result<struct stat> Stat(std::string_view rel) const;
  // lstat(2) of `rel`: a link at the end is described, not followed.
  Result<struct stat> Lstat(std::string_view rel) const;
  // Creates `rel` and every missing folder on the way with `mode`; an existing
  // folder is fine. With `last` false only the folders above `rel` are made.
  Status MakeDirs(std::string_view rel, mode_t mode, bool last = true) const;
  // mkdir(2) of `rel` alone: fails when it exists or its folder is missing.
  Status MakeDir(std::string_view rel, mode_t mode) const;
  // Removes the file, link or empty folder `rel` (a link itself, never its
  // target). The root itself can go only when empty.
  Status Remove(std::string_view rel) const;
  // Removes `rel` and everything below it, following no link; a missing path
  // is fine. The empty `rel` removes the root itself.
  Status RemoveAll(std::string_view rel) const;
  // rename(2) from `from` to `to`, both below this root; a link is moved itself.
  Status Rename(std::string_view from, std::string_view to) const;

 protected:
  RootedDir(std::string root, Fd fd, const ErrorKind& outside)
      : root_(std::move(root)), fd_(std::move(fd)), outside_(&outside) {}

 private:
  std::string root_;
  Fd fd_;
  const ErrorKind* outside_;
};

}  // namespace base
