/*
 * Checks and resolves what a gene's file call names, then moves the bytes between descriptors and
 * memory. Begin must succeed first, because it sets space_root_, on which Space, Open and
 * SpaceWithFoldersOf build. The lock classes hold their paths in the shared lock table for as long
 * as the objects live. ReadAll, CopyContent and WriteAll work on descriptors that are already open
 * and use the path only for error texts. Failed checks are reported through Error and end in false
 * or nullopt, while failed transfers are returned to the caller.
 */
#include "genemanager/host/file_call.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/path.h"
#include "genemanager/call_context.h"
#include "genemanager/session/host_memory.h"
#include "genemanager/session/path_locks.h"

namespace genemanager::host {

FileCall::FileCall(HostCall& call, std::string_view root_dir, std::string_view tag)
    : call_(call), log_(call.context()), root_dir_(root_dir), tag_(tag) {}

// An empty root is reported before Start runs, a bad data space only after it.
bool FileCall::Begin(bool start) {
  if (!CheckRoot()) return false;
  if (start) Start();
  return CheckDataSpace();
}

base::Result<DataSpace> FileCall::Space(bool create) const {
  constexpr std::size_t kHeldAtOnce = 3;
  // The lease is taken on first use and kept in the object, so a second Space in the same call
  // does not take three more.
  if (descriptors_.held() == 0) {
    descriptors_ = TRY(base::DescriptorLease::Take("open " + space_root_, kHeldAtOnce));
  }
  return DataSpace::Open(space_root_, create);
}

base::Result<Fd> FileCall::Open(std::string_view rel, int flags) const {
  auto space = Space(false);
  if (!space.ok()) return std::move(space).error();
  return space->OpenAt(rel, flags);
}

std::optional<DataSpace> FileCall::SpaceWithFoldersOf(const PlacedPath& at) const {
  auto space = Space(true);
  // Both ways to fail, opening the space and making the folders, end in one status and so in one
  // report. Mode 0750 gives others no access.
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
  // Set only once the name has been cleaned, since it becomes part of a host path.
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

// Locks path_ and not the parameter, which has been moved from. Path and mode are kept so that the
// destructor releases exactly what was taken here.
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

// One call takes both paths. Two nested PathLock objects could deadlock when another thread names
// the same pair the other way round.
PathLockTwo::PathLockTwo(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
  FileLocks().LockTwo(a_, b_);
}

PathLockTwo::~PathLockTwo() {
  FileLocks().UnlockTwo(a_, b_);
}

const base::ErrorKind kTooLargeForGene{"more than the gene's memory can hold"};

base::Error TooLarge(std::string_view path, std::uint64_t size, std::uint64_t limit) {
  return base::Error::Wrap("read " + std::string(path) + ": " + std::to_string(size) +
                               " bytes, of at most " + std::to_string(limit),
                           base::Error(kTooLargeForGene));
}

namespace {

// Reads errno, so it has to be called directly after the failed system call, before anything else
// can change it.
base::Error ReadError(std::string_view op, std::string_view path) {
  return base::Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(errno));
}

// pwrite may take fewer bytes than offered, so data and offset advance together until nothing is
// left. The descriptor's own position stays where it was.
base::Status WriteAt(int fd, std::string_view data, off_t off, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadError("write", path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    off += n;
  }
  return base::Ok();
}

}  // namespace

std::uint64_t TextReadLimit(const base::ContextPtr& ctx) {
  return GuestMemoryBound(ctx) / 2;
}

base::Result<std::string> ReadAll(int fd, std::string_view path, std::uint64_t limit,
                                  base::MemoryLease& held) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ReadError("stat", path);
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // Counts from the current position: 100 bytes with the position at 40 leave 60. A descriptor
  // that cannot seek, such as a pipe, gives 0 and relies on the checks in the loop.
  const std::uint64_t left =
      st.st_size > at && at >= 0 ? static_cast<std::uint64_t>(st.st_size - at) : 0;
  if (left > limit) return TooLarge(path, left, limit);
  // The memory is accounted for before reserve allocates it.
  TRY(HoldHostMemory(held, left, "read " + std::string(path)));
  std::string data;
  data.reserve(static_cast<std::size_t>(left));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadError("read", path);
    }
    // Checked again for each chunk because the size from fstat may be outdated or zero by now.
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      return TooLarge(path, data.size() + static_cast<std::size_t>(n), limit);
    }
    if (data.size() + static_cast<std::size_t>(n) > held.held()) {  // the file grew
      TRY(HoldHostMemory(held, static_cast<std::uint64_t>(n), "read " + std::string(path)));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// Copies only the data ranges and skips holes, so a sparse file stays sparse. With 10 MiB in size
// and data only from 4 to 5 MiB, 1 MiB is written and 10 MiB returned. Skipped ranges are not
// cleared, so out should start empty. On failure, writing tells whether the target was at fault.
base::Result<std::uint64_t> CopyContent(const base::ContextPtr& ctx, int in, int out,
                                        std::string_view from, std::string_view to, bool& writing) {
  writing = false;
  struct stat st {};
  if (::fstat(in, &st) != 0) return ReadError("stat", from);
  const auto size = static_cast<off_t>(st.st_size);
  std::vector<char> buf(std::size_t{1} << 20);
  std::uint64_t copied = 0;
  for (off_t off = 0; off < size;) {
    off_t data = ::lseek(in, off, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      data = off;                 // a file system that cannot tell: all data
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    // Capped at the size taken at the start, so bytes appended meanwhile are left out. Without
    // hole support the whole rest counts as data.
    if (hole < 0 || hole > size) hole = size;
    for (off = data; off < hole;) {
      // Asked before each chunk of at most 1 MiB, so a cancelled call stops between chunks. A null
      // context never cancels.
      if (ctx && ctx->Done()) return *ctx->Err();
      const auto want = static_cast<std::size_t>(std::min<off_t>(hole - off, buf.size()));
      const ssize_t n = ::pread(in, buf.data(), want, off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ReadError("read", from);
      if (n == 0) return copied;  // the file got shorter meanwhile
      if (auto written = WriteAt(out, std::string_view(buf.data(), n), off, to); !written.ok()) {
        writing = true;
        return std::move(written).error();
      }
      off += n;
      copied += static_cast<std::uint64_t>(n);
    }
  }
  // A hole at the end was never written, so only this gives the target its full length.
  if (::ftruncate(out, size) != 0) {
    writing = true;
    return ReadError("truncate", to);
  }
  return static_cast<std::uint64_t>(size);
}

// Unlike WriteAt it writes at the descriptor's position and moves it. After an error, part of the
// data may already be in the file.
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
