/*
 * Works on paths as text and reads or writes whole files. CleanPath folds a path without touching
 * the disk, and the joining, containment and folder-making code relies on its form. WriteFile
 * truncates the file in place, while ReplaceFile fills and syncs a temporary file, renames it over
 * the target and then syncs the folder. WriteAllAndClose and ReadAllAndClose take over the
 * descriptor on success and failure alike, so a caller must not close it again.
 */
#include "base/path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace base {
namespace {

Error ErrnoError(std::string_view what, const std::string& path, int err) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(err));
}

Error FileTooLarge(const std::string& path, std::size_t max_bytes) {
  return Error("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
}

std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::array<char, PATH_MAX> cwd{};
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return CleanPath(path);
  return JoinPath({cwd.data(), path});
}

}  // namespace

Result<std::string> EnsurePathWithin(std::string_view base, std::string_view target) {
  const std::string b = Absolute(base);
  std::string t = Absolute(target);
  // The separator after the prefix matters: with base /d/ds, /d/ds/b passes but /d/dsx does not.
  // The base "/" already ends in one, so it needs no such test.
  if (t == b || (t.size() > b.size() && t.starts_with(b) && (b == "/" || t[b.size()] == '/'))) {
    return t;
  }
  return Error("path escapes base directory");
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    // Empty parts come from doubled, leading or trailing separators.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." takes away the name before it, but not another "..", which stands for a folder
      // still unknown. So "a/b/../../.." loses both names and keeps the last "..", while "/../a"
      // drops it, as nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  // Nothing but empty parts gives an empty string, not the "." that CleanPath would return.
  return joined.empty() ? std::string() : CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut so that "/b" gives "/" and not an empty text, which would clean
  // to ".".
  return CleanPath(path.substr(0, slash + 1));
}

Status MakeDirs(const std::string& path, mode_t mode) {
  const std::string clean = CleanPath(path);
  // Starting at 1 skips the root's slash: "/a/b" makes "/a" and then "/a/b".
  for (std::size_t pos = 1; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '/') continue;
    const std::string prefix = clean.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return ErrnoError("mkdir", prefix, errno);
    }
  }
  // EEXIST was accepted above, but it also comes when a file has that name, so the end result must
  // be checked. stat follows links, so a link to a folder passes.
  struct stat st {};
  if (::stat(clean.c_str(), &st) != 0) return ErrnoError("stat", clean, errno);
  if (!S_ISDIR(st.st_mode)) return Error("mkdir " + clean + ": not a directory");
  return Ok();
}

namespace {

// Writes all of `content` to `fd`, then closes it (also on failure).
Status WriteAllAndClose(int fd, std::string_view content, const std::string& path, bool sync) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may set errno itself.
      const int err = errno;
      ::close(fd);
      return ErrnoError("write", path, err);
    }
    // write may take less than it was given; the loop goes on from the first byte not yet written.
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return ErrnoError("fsync", path, err);
  }
  // close can still report an error from an earlier write, so its result counts too.
  if (::close(fd) != 0) return ErrnoError("close", path, errno);
  return Ok();
}

}  // namespace

Status WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open", path, errno);
  return WriteAllAndClose(fd, content, path, /*sync=*/false);
}

Status ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
  const std::string dir = DirName(path);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole path as the
  // name.
  const std::string base_name = path.substr(path.rfind('/') + 1);
  std::random_device random;
  std::string temp;
  int fd = -1;
  // A fresh name beside the file: created here with O_EXCL, so no other file is written.
  for (int attempt = 0; fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", random());
    temp = JoinPath({dir, "." + base_name + "." + suffix + ".tmp"});
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    // Only a name already taken is worth another try, up to 17 names in all; any other error ends
    // the loop at once.
    if (fd < 0 && (errno != EEXIST || attempt == 16)) return ErrnoError("create", temp, errno);
  }
  if (Status written = WriteAllAndClose(fd, content, temp, /*sync=*/true); !written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ErrnoError("rename", path, err);
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return Ok();
}

namespace {

Result<std::string> ReadAllAndClose(
    int fd, const std::string& path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return ErrnoError("read", path, err);
    }
    // Comparing with the room left avoids a sum that could overflow, and `out` never exceeds the
    // bound, so the subtraction cannot wrap. With a bound of 4 and 3 bytes held, 2 more are
    // refused.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      ::close(fd);
      return FileTooLarge(path, max_bytes);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", path, errno);
  return ReadAllAndClose(fd, path);
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK the open itself would wait for a pipe's writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoError("open", path, errno);
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the one read even if the
  // path is changed meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return ErrnoError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("read " + path + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return FileTooLarge(path, max_bytes);
  }
  return ReadAllAndClose(fd, path, max_bytes);
}

}  // namespace base
