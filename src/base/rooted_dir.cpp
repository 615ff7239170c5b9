#include "base/rooted_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "base/descriptors.h"
#include "base/path.h"

namespace base {

const ErrorKind kOutsideRoot{"path leads outside its root folder"};
const ErrorKind kNotExist{"no such file or directory"};
const ErrorKind kNotFileOrFolder{"not a regular file or folder"};

namespace {

// Failure codes of the walk besides errno values.
constexpr int kEscape = -1;   // a link leads above the root or to an absolute path
constexpr int kTooDeep = -2;  // a folder tree deeper than RemoveAll goes

// Links followed in one walk, as the kernel allows; also the tries of an
// operation whose path changed under it.
constexpr int kMaxLinks = 40;
// RemoveAll holds one open folder per level.
constexpr int kMaxRemoveDepth = 256;
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error SysError(const ErrorKind& outside, std::string_view op, std::string_view path, int err) {
  std::string what = std::string(op) + " " + std::string(path);
  if (err == ENOENT) return Error::Wrap(what, Error(kNotExist));
  if (err == kEscape) return Error::Wrap(what, Error(outside));
  if (err == kTooDeep) return Error(what + ": folder tree too deep to remove");
  return Error(what + ": " + std::strerror(err));
}

Error NotFileOrFolder(const std::string& path, mode_t mode) {
  return Error::Wrap("open " + path + " (" + std::string(FileKindName(mode)) + ")",
                     Error(kNotFileOrFolder));
}

std::deque<std::string> Split(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

int ReadLink(int dir, const std::string& name, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<std::size_t>(n));
      return 0;
    }
    if (buf.size() >= PATH_MAX) return ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
}

// Where a walk ended: an open folder and a name in it ("." for the folder).
struct Located {
  Fd dir;
  std::string name;
};

// The folders a walk went through, as names from the root, and the last one
// open. ".." goes back by name from the root rather than through the
// file system's "..", so it can never climb above the root.
class Walk {
 public:
  explicit Walk(int root) : root_(root) {}

  int dir() const { return cur_.valid() ? cur_.get() : root_; }

  int Down(const std::string& name) {
    const int fd = ::openat(dir(), name.c_str(), kDirFlags);
    if (fd < 0) return errno;
    cur_ = Fd(fd);
    names_.push_back(name);
    return 0;
  }

  int Up() {
    if (names_.empty()) return kEscape;
    names_.pop_back();
    Fd at;
    for (const std::string& name : names_) {
      const int fd = ::openat(at.valid() ? at.get() : root_, name.c_str(), kDirFlags);
      if (fd < 0) return errno;
      at = Fd(fd);
    }
    cur_ = std::move(at);
    return 0;
  }

  // The current folder, owned by the caller.
  int Take(Located& out, std::string name) {
    if (cur_.valid()) {
      out.dir = std::move(cur_);
    } else {
      const int fd = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return errno;
      out.dir = Fd(fd);
    }
    out.name = std::move(name);
    return 0;
  }

 private:
  int root_;
  Fd cur_;
  std::vector<std::string> names_;
};

enum class Last { kKeep, kFollow };

// Walks `rel` below `root`. Every element but the last must be a folder or a
// link inside leading to one; missing folders are made with `dir_mode` when
// `make_dirs`. The last element is left as it is (kKeep: to remove, rename or
// create it) or followed while it is a link (kFollow). Answers 0 or an errno.
int Locate(int root, std::string_view rel, Last last, bool make_dirs, mode_t dir_mode,
           Located& out) {
  if (rel.find('\0') != std::string_view::npos) return EINVAL;
  if (rel.size() >= PATH_MAX) return ENAMETOOLONG;
  std::deque<std::string> todo = Split(rel);
  Walk walk(root);
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (const int err = walk.Up()) return err;
      continue;
    }
    const bool is_last = todo.empty();
    if (is_last && last == Last::kKeep) return walk.Take(out, std::move(name));
    struct stat st {};
    if (::fstatat(walk.dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT) return err;
      if (is_last) return walk.Take(out, std::move(name));
      if (!make_dirs) return ENOENT;
      if (::mkdirat(walk.dir(), name.c_str(), dir_mode) != 0 && errno != EEXIST) return errno;
      // Look again: a folder now, or whatever another writer put there first.
      if (::fstatat(walk.dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return ELOOP;
      std::string target;
      if (const int err = ReadLink(walk.dir(), name, target)) return err;
      if (target.empty()) return ENOENT;
      if (target.front() == '/') return kEscape;
      std::deque<std::string> parts = Split(target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (is_last) return walk.Take(out, std::move(name));
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (const int err = walk.Down(name)) return err;
  }
  return walk.Take(out, ".");
}

int RemoveContents(int dir, int depth);

// Removes `name` in `dir` and whatever lies below it; never follows a link.
int RemoveEntry(int dir, const std::string& name, int depth) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth >= kMaxRemoveDepth) return kTooDeep;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  Fd sub(fd);
  if (const int err = RemoveContents(sub.get(), depth + 1)) return err;
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return errno;
}

int RemoveContents(int dir, int depth) {
  // A writer adding entries meanwhile is outlasted a few times, then given up on.
  for (int pass = 0; pass < 8; ++pass) {
    std::vector<std::string> names;
    if (const int err = ReadFolderNames(dir, names)) return err;
    if (names.empty()) return 0;
    for (const std::string& name : names) {
      if (const int err = RemoveEntry(dir, name, depth)) return err;
    }
  }
  return ENOTEMPTY;
}

}  // namespace

int ReadFolderNames(int dir, std::vector<std::string>& names) {
  // A handle of its own, so the caller's keeps its position; counted while open.
  if (!TakeDescriptors()) return EMFILE;
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    GiveDescriptors();
    return err;
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    GiveDescriptors();
    return err;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  GiveDescriptors();
  return err;
}

std::string_view FileKindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISDIR(mode)) return "folder";
  return "file";
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RootedDir> RootedDir::Open(std::string root, bool create, const ErrorKind& outside) {
  if (create) TRY(base::MakeDirs(root, 0750));
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError(outside, "open", root, errno);
  return RootedDir(std::move(root), Fd(fd), outside);
}

std::string RootedDir::Full(std::string_view rel) const {
  return rel.empty() ? root_ : root_ + "/" + std::string(rel);
}

Result<Fd> RootedDir::OpenAt(std::string_view rel, int flags, mode_t mode) const {
  for (int attempt = 0; attempt < kMaxLinks; ++attempt) {
    Located at;
    if (const int err = Locate(fd_.get(), rel, Last::kFollow, false, 0, at)) {
      return SysError(*outside_, "open", Full(rel), err);
    }
    // A pipe, socket or device is refused before it is opened, with a clear
    // reason. Opening is non-blocking all the same, so one that takes the
    // name meanwhile answers at once instead of waiting for its other end,
    // and is refused right after.
    const bool path_only = (flags & O_PATH) != 0;
    if (struct stat before{};
        !path_only && ::fstatat(at.dir.get(), at.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode) && !S_ISLNK(before.st_mode)) {
      return NotFileOrFolder(Full(rel), before.st_mode);
    }
    const int nonblock = path_only ? 0 : O_NONBLOCK;
    const int fd =
        ::openat(at.dir.get(), at.name.c_str(), flags | nonblock | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      // The name became a link after the walk looked at it: walk again.
      if (errno == ELOOP) continue;
      return SysError(*outside_, "open", Full(rel), errno);
    }
    Fd opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SysError(*outside_, "stat", Full(rel), errno);
    if (path_only) {
      if (S_ISLNK(st.st_mode)) continue;
      return opened;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return NotFileOrFolder(Full(rel), st.st_mode);
    return opened;
  }
  return SysError(*outside_, "open", Full(rel), ELOOP);
}

Result<struct stat> RootedDir::Stat(std::string_view rel) const {
  for (int attempt = 0; attempt < kMaxLinks; ++attempt) {
    Located at;
    if (const int err = Locate(fd_.get(), rel, Last::kFollow, false, 0, at)) {
      return SysError(*outside_, "stat", Full(rel), err);
    }
    struct stat st {};
    if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return SysError(*outside_, "stat", Full(rel), errno);
    }
    if (!S_ISLNK(st.st_mode)) return st;
  }
  return SysError(*outside_, "stat", Full(rel), ELOOP);
}

Result<struct stat> RootedDir::Lstat(std::string_view rel) const {
  if (rel.empty()) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return SysError(*outside_, "lstat", root_, errno);
    return st;
  }
  Located at;
  if (const int err = Locate(fd_.get(), rel, Last::kKeep, false, 0, at)) {
    return SysError(*outside_, "lstat", Full(rel), err);
  }
  struct stat st {};
  if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return SysError(*outside_, "lstat", Full(rel), errno);
  }
  return st;
}

Status RootedDir::MakeDirs(std::string_view rel, mode_t mode, bool last) const {
  if (!last) {
    const std::size_t slash = rel.rfind('/');
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  }
  for (int attempt = 0; attempt < kMaxLinks; ++attempt) {
    Located at;
    if (const int err = Locate(fd_.get(), rel, Last::kFollow, true, mode, at)) {
      return SysError(*outside_, "mkdir", Full(rel), err);
    }
    if (::mkdirat(at.dir.get(), at.name.c_str(), mode) == 0) return Ok();
    const int err = errno;
    if (err != EEXIST) return SysError(*outside_, "mkdir", Full(rel), err);
    struct stat st {};
    if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return SysError(*outside_, "mkdir", Full(rel), errno);
    }
    if (S_ISDIR(st.st_mode)) return Ok();
    if (!S_ISLNK(st.st_mode)) return SysError(*outside_, "mkdir", Full(rel), ENOTDIR);
  }
  return SysError(*outside_, "mkdir", Full(rel), ELOOP);
}

Status RootedDir::MakeDir(std::string_view rel, mode_t mode) const {
  if (rel.empty()) {
    if (::mkdir(root_.c_str(), mode) != 0) return SysError(*outside_, "mkdir", root_, errno);
    return Ok();
  }
  Located at;
  if (const int err = Locate(fd_.get(), rel, Last::kKeep, false, 0, at)) {
    return SysError(*outside_, "mkdir", Full(rel), err);
  }
  if (::mkdirat(at.dir.get(), at.name.c_str(), mode) != 0) {
    return SysError(*outside_, "mkdir", Full(rel), errno);
  }
  return Ok();
}

Status RootedDir::Remove(std::string_view rel) const {
  int dir = AT_FDCWD;
  std::string name = root_;
  Located at;
  if (!rel.empty()) {
    if (const int err = Locate(fd_.get(), rel, Last::kKeep, false, 0, at)) {
      return SysError(*outside_, "remove", Full(rel), err);
    }
    dir = at.dir.get();
    name = at.name;
  }
  if (::unlinkat(dir, name.c_str(), 0) == 0) return Ok();
  int err = errno;
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) return Ok();
  // unlink of a folder fails differently across systems, rmdir of a file
  // always with ENOTDIR: so rmdir's error is the real one unless it says that.
  if (errno != ENOTDIR) err = errno;
  return SysError(*outside_, "remove", Full(rel), err);
}

Status RootedDir::RemoveAll(std::string_view rel) const {
  if (rel.empty()) {
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SysError(*outside_, "unlinkat", root_, errno);
    Fd root(fd);
    if (const int err = RemoveContents(root.get(), 0))
      return SysError(*outside_, "unlinkat", root_, err);
    if (::rmdir(root_.c_str()) != 0 && errno != ENOENT)
      return SysError(*outside_, "remove", root_, errno);
    return Ok();
  }
  Located at;
  if (const int err = Locate(fd_.get(), rel, Last::kKeep, false, 0, at)) {
    if (err == ENOENT) return Ok();
    return SysError(*outside_, "unlinkat", Full(rel), err);
  }
  if (const int err = RemoveEntry(at.dir.get(), at.name, 0)) {
    return SysError(*outside_, "unlinkat", Full(rel), err);
  }
  return Ok();
}

Status RootedDir::Rename(std::string_view from, std::string_view to) const {
  struct Side {
    Located at;
    int dir = AT_FDCWD;
    std::string name;
  };
  Side sides[2];
  const std::string_view rels[2] = {from, to};
  for (int i = 0; i < 2; ++i) {
    if (rels[i].empty()) {
      sides[i].name = root_;
      continue;
    }
    if (const int err = Locate(fd_.get(), rels[i], Last::kKeep, false, 0, sides[i].at)) {
      return SysError(*outside_, "rename", Full(from) + " " + Full(to), err);
    }
    sides[i].dir = sides[i].at.dir.get();
    sides[i].name = sides[i].at.name;
  }
  if (::renameat(sides[0].dir, sides[0].name.c_str(), sides[1].dir, sides[1].name.c_str()) != 0) {
    return SysError(*outside_, "rename", Full(from) + " " + Full(to), errno);
  }
  return Ok();
}

}  // namespace base
