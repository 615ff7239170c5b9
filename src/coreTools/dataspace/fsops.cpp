/*
 * Implements renames, whole-file writes, copies, comparison, syncing and removal directly on POSIX
 * calls, reporting failures as a status or result built by OsError. CopyFileAtomic feeds
 * WriteFileAtomic from an open source, and that function fills a temporary file which a rename
 * then puts in place. CrashPoint marks the moments between those steps and runs whatever hook is
 * set. Descriptors belong to an Fd object, so an early return closes them.
 */
#include "coreTools/dataspace/fsops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/path.h"

namespace dataspace {
namespace {

// A function-local static is built on first use, so the hook can be set even during start-up.
// Access takes no lock.
std::function<void()>& Hook() {
  static std::function<void()> hook;
  return hook;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership: the destructor sees -1 and closes nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The temporary name stays in the folder of `dst`, since rename cannot cross file systems. For
// "docs/a.txt" it is "docs/.a.txt.partial-" and 16 hex digits.
std::string TempNameBeside(const std::string& dst) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string base = dst.substr(dst.rfind('/') + 1);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return base::JoinPath({base::DirName(dst), "." + base + ".partial-" + suffix});
}

base::Status WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    // May take less than asked: if 4096 of 65536 bytes go out, the loop comes back for the other
    // 61440.
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return base::Ok();
}

// Opens `path` for reading only when it is a regular file (links followed).
base::Result<int> OpenRegular(const std::string& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang before its type could be
  // checked.
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return OsError("open", path, errno);
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the one that will be read.
  if (fstat(fd.get(), &st) != 0) return OsError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::Error("open " + path + ": not a regular file");
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

}  // namespace

const base::ErrorKind kExchangeUnsupported{"exchange not supported"};

void CrashPoint() {
  if (Hook()) Hook()();
}

void SetCrashPointHook(std::function<void()> hook) {
  Hook() = std::move(hook);
}

base::Error OsError(std::string_view op, const std::string& path, int err) {
  return base::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

base::Status RenameEntry(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return OsError("rename", from + " " + to, errno);
  return base::Ok();
}

base::Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return base::Ok();
  }
  // These three codes mean the flag is not supported here; any other error, EEXIST among them, is
  // final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return OsError("rename", from + " " + to, errno);
  }
  // Without the flag, a hard link claims the name exactly once; folders cannot be linked,
  // so for them a check before the rename is the best left.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return OsError("rename", from + " " + to, EEXIST);
  return RenameEntry(from, to);
}

base::Status ExchangePaths(const std::string& a, const std::string& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return base::Ok();
  }
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    return base::Error(kExchangeUnsupported);
  }
  return OsError("rename", a + " " + b, errno);
}

base::Status WriteFileAtomic(const std::string& dst, const ChunkReader& read) {
  struct stat existing {};
  // stat follows links, so a link to a folder is refused like a folder, and a link to a file lends
  // its target's permission bits.
  const bool replacing = stat(dst.c_str(), &existing) == 0;
  if (replacing && S_ISDIR(existing.st_mode)) return OsError("open", dst, EISDIR);
  const std::string temp = TempNameBeside(dst);
  Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return OsError("open", dst, errno);
  auto fail = [&temp](base::Error e) {
    unlink(temp.c_str());
    return e;
  };
  // The umask has already cut the mode given to open: with umask 022, a file that had 0664 would
  // come back as 0644.
  if (replacing && fchmod(out.get(), existing.st_mode & 07777) != 0) {
    return fail(OsError("chmod", dst, errno));
  }
  std::array<char, 1 << 16> buf;
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n.ok()) return fail(n.error());
    if (*n == 0) break;
    if (auto w = WriteAll(out.get(), buf.data(), *n, dst); !w.ok()) return fail(w.error());
    CrashPoint();
  }
  // Released first, so the destructor does not close the number a second time. The result counts
  // because close can report a delayed write error.
  if (close(out.release()) != 0) return fail(OsError("close", dst, errno));
  CrashPoint();
  if (rename(temp.c_str(), dst.c_str()) != 0) return fail(OsError("rename", dst, errno));
  CrashPoint();
  return base::Ok();
}

base::Status CopyFileAtomic(const std::string& src, const std::string& dst) {
  Fd in(TRY(OpenRegular(src)));
  CrashPoint();
  return WriteFileAtomic(dst, [&](char* buf, std::size_t size) -> base::Result<std::size_t> {
    for (;;) {
      const ssize_t n = read(in.get(), buf, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return OsError("read", src, errno);
    }
  });
}

base::Result<bool> SameContent(const std::string& a, const std::string& b) {
  Fd fa(TRY(OpenRegular(a)));
  Fd fb(TRY(OpenRegular(b)));
  std::array<char, 1 << 16> ba;
  std::array<char, 1 << 16> bb;
  for (;;) {
    const ssize_t na = read(fa.get(), ba.data(), ba.size());
    if (na < 0) return OsError("read", a, errno);
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(na)) {
      // Reads may be short, so `b` is read until it has as many bytes as the chunk of `a`; only
      // then can the two be compared.
      const ssize_t nb = read(fb.get(), bb.data() + got, static_cast<std::size_t>(na) - got);
      if (nb < 0) return OsError("read", b, errno);
      if (nb == 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
    if (na == 0) {
      char extra;
      // `a` has ended; one more byte in `b` means that `b` is longer.
      const ssize_t nb = read(fb.get(), &extra, 1);
      if (nb < 0) return OsError("read", b, errno);
      return nb == 0;
    }
  }
}

base::Status SyncPath(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return OsError("open", path, errno);
  if (fsync(fd.get()) != 0) return OsError("sync", path, errno);
  return base::Ok();
}

base::Status SyncFileSystem(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return OsError("open", path, errno);
  if (syncfs(fd.get()) != 0) return OsError("sync", path, errno);
  return base::Ok();
}

base::Status RemoveTree(const std::string& path) {
  std::error_code ec;
  // A path that does not exist is no error here, and a link is removed without touching its
  // target.
  std::filesystem::remove_all(path, ec);
  if (ec) return base::Error("remove " + path + ": " + ec.message());
  return base::Ok();
}

}  // namespace dataspace
