#include "genemanager/container/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace genemanager {
namespace {

base::Error ErrnoError(const char* what, const std::string& path, int err) {
  return base::Error(std::string(what) + " " + path + ": " + std::strerror(err));
}

base::Error TooLarge(std::size_t limit) {
  return base::Error("file larger than " + std::to_string(limit) + " bytes");
}

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

}  // namespace

base::Result<std::vector<std::uint8_t>> ReadFileAtMost(const std::string& path, std::size_t limit) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return ErrnoError("open", path, errno);
  const Fd fd{raw};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return ErrnoError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::Error("read " + path + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) return TooLarge(limit);

  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // The file may grow while it is read: read on to its end, but never past the limit.
  for (;;) {
    if (got == out.size()) {
      if (out.size() > limit) return TooLarge(limit);
      out.resize(std::min(limit + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.fd, out.data() + got, out.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", path, errno);
    }
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return TooLarge(limit);
  out.resize(got);
  return out;
}

}  // namespace genemanager
