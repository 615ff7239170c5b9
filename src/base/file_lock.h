// An exclusive advisory lock on a file, shared with other processes.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace base {

// Held while the object lives. Another process (or another FileLock in this one)
// that asks for the same file waits.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // Creates the file when missing (mode 0600) and takes the lock, trying again
  // every `retry` until `wait` has passed. Gives up with kLockBusy.
  static Result<FileLock> Acquire(const std::string& path, std::chrono::milliseconds wait,
                                  std::chrono::milliseconds retry);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The lock stayed taken for the whole wait.
extern const ErrorKind kLockBusy;

}  // namespace base
