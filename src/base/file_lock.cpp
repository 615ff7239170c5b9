/*
 * Takes an exclusive flock by repeated non-blocking tries, which keeps the wait bounded, and
 * releases it when the owning object ends.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace base {

const ErrorKind kLockBusy{"another instance is already working"};

FileLock::~FileLock() {
  // A moved-from lock holds -1 and must not close its successor's descriptor.
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait,
                                   std::chrono::milliseconds retry) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    // Saved at once, since close may overwrite errno.
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      return Error("flock " + path + ": " + std::strerror(err));
    }
    // Checked after a try: with a wait of 100 ms and a retry of 30, the last try comes at about
    // 120.
    if (std::chrono::steady_clock::now() >= give_up) {
      ::close(fd);
      return Error(kLockBusy);
    }
    std::this_thread::sleep_for(retry);
  }
}

}  // namespace base
