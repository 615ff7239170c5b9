#include "coreTools/genebuilder/beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace genebuilder {

base::Error OsError(std::string_view op, const std::string& path, int err) {
  return base::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

base::Status WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

base::Status WriteBeneath(const base::RootedDir& root, std::string_view rel,
                          std::string_view content, mode_t mode) {
  base::Fd fd = TRY(root.OpenAt(rel, O_WRONLY | O_CREAT | O_TRUNC, mode));
  // Opened non-blocking to keep pipes out; a regular file writes whole all the same.
  TRY(WriteAll(fd.get(), content, root.Full(rel)));
  if (::close(fd.release()) != 0) return OsError("close", root.Full(rel), errno);
  return base::Ok();
}

base::Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return out;
    if (errno == EINTR) continue;
    return OsError("read", path, errno);
  }
}

}  // namespace genebuilder
