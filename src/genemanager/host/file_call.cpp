#include "genemanager/host/file_call.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "genemanager/call_context.h"
#include "genemanager/session/path_locks.h"

namespace genemanager::host {

FileCall::FileCall(HostCall& call, std::string_view root_dir, std::string_view tag)
    : call_(call), log_(call.context()), root_dir_(root_dir), tag_(tag) {}

bool FileCall::Begin(bool start) {
  if (!CheckRoot()) return false;
  if (start) Start();
  return CheckDataSpace();
}

base::Result<Fd> FileCall::Open(std::string_view rel, int flags) const {
  auto space = Space(false);
  if (!space.ok()) return std::move(space).error();
  return space->OpenAt(rel, flags);
}

std::optional<DataSpace> FileCall::SpaceWithFoldersOf(const PlacedPath& at) const {
  auto space = Space(true);
  base::Status made = space.ok() ? space->MakeDirs(at.rel, 0750, false) : space.error();
  if (!made.ok()) {
    Error("mkdir failed for '" + base::DirName(at.full) + "'", made.error());
    return std::nullopt;
  }
  return std::move(space).value();
}

bool FileCall::CheckRoot() {
  if (!root_dir_.empty()) return true;
  Error("rootDir is empty");
  return false;
}

bool FileCall::CheckDataSpace() {
  auto name = DataSpaceFromContext(call_.context());
  if (!name) {
    Error("data space is nil");
    return false;
  }
  auto clean = CleanDataSpaceName(*name);
  if (!clean.ok()) {
    Error(clean.error().message());
    return false;
  }
  space_root_ = GeneBaseFolder(root_dir_) + "/" + *clean;
  return true;
}

std::optional<std::string> FileCall::Arg(std::uint32_t p, std::string_view name) {
  return ReadArg(call_, log_, tag_, p, name);
}

std::optional<FileCall::Path> FileCall::PathArg(std::uint32_t p, std::string_view name) {
  auto given = Arg(p, name);
  if (!given) return std::nullopt;
  Info([&] { return "call: " + *given; });
  PlacedPath at = Place(*given);
  return Path{std::move(*given), std::move(at)};
}

void FileCall::Record(std::string_view op, std::string_view path, std::int64_t bytes) const {
  if (DebugObject* trace = log_.get()) trace->RecordFileIOCall(op, path, bytes);
}

PathLock::PathLock(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
  if (mode_ == kShared) {
    FileLocks().RLock(path_);
  } else {
    FileLocks().Lock(path_);
  }
}

PathLock::~PathLock() {
  if (mode_ == kShared) {
    FileLocks().RUnlock(path_);
  } else {
    FileLocks().Unlock(path_);
  }
}

PathLockTwo::PathLockTwo(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
  FileLocks().LockTwo(a_, b_);
}

PathLockTwo::~PathLockTwo() {
  FileLocks().UnlockTwo(a_, b_);
}

base::Result<std::string> ReadAll(int fd, std::string_view path) {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error("read " + std::string(path) + ": " + std::strerror(errno));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

base::Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error("write " + std::string(path) + ": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

}  // namespace genemanager::host
