// For tests of code that must leave no process behind.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform::process::testing {

// Whether `pid` ends within `within`: its pidfd becomes readable when it exits, so this waits
// on that event instead of reading /proc while a SIGKILL is still being delivered.
inline bool ProcessEnds(pid_t pid, std::chrono::milliseconds within) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(within.count()));
  ::close(fd);
  return ready == 1;
}

}  // namespace platform::process::testing
