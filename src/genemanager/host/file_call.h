// The steps every file function shares: the root folder and data space of the
// call, its string arguments, its debug lines and its per-path locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptors.h"
#include "base/memory_budget.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host/sandbox.h"

namespace genemanager::host {

// One call of a file function; `tag` names it in the debug lines.
class FileCall {
 public:
  FileCall(HostCall& call, std::string_view root_dir, std::string_view tag);

  HostCall& call() { return call_; }
  const TraceLog& log() const { return log_; }

  // Runs the function's body; a fault inside becomes the "panic recovered"
  // line and the result `zero`, with every lock and file released.
  template <typename R, typename Body>
  R Run(R zero, Body&& body) {
    return Contained<R>(zero, std::forward<Body>(body),
                        [this](const std::string& fault) { Fault(fault); });
  }
  template <typename Body>
  void Run(Body&& body) {
    ContainedVoid(std::forward<Body>(body), [this](const std::string& fault) { Fault(fault); });
  }

  // The prologue up to the data space: the root folder, "call start" (with
  // `start`) and the data space; false after writing the failing step's line.
  bool Begin(bool start = true);
  bool CheckRoot();
  void Start() { Info("call start"); }
  bool CheckDataSpace();
  // A string argument; `name` is the one the "failed to decode" line uses.
  std::optional<std::string> Arg(std::uint32_t p, std::string_view name);
  // A path argument placed in the data space, after the line "call: <path>".
  struct Path {
    std::string given;
    PlacedPath at;
  };
  std::optional<Path> PathArg(std::uint32_t p, std::string_view name);
  // Begin, then PathArg: the prologue of a function of one path.
  std::optional<Path> BeginPath(std::uint32_t p, std::string_view name, bool start = true) {
    if (!Begin(start)) return std::nullopt;
    return PathArg(p, name);
  }

  const std::string& space_root() const { return space_root_; }
  PlacedPath Place(std::string_view gene_path) const {
    return PlaceGenePath(space_root_, gene_path);
  }
  // The data space, made first when `create`. The call's first access counts
  // what a file function holds open at once (the data space, a step of the
  // walk below it, the file or folder reached) against the descriptor budget
  // until the call ends; "no file descriptor left" when it is spent.
  base::Result<DataSpace> Space(bool create) const;
  // The data space with every folder above `at` made (mode 0750); nothing
  // after the line "mkdir failed for '<folder>'".
  std::optional<DataSpace> SpaceWithFoldersOf(const PlacedPath& at) const;
  // `rel` opened in the data space (see DataSpace::OpenAt); the data space
  // must exist.
  base::Result<Fd> Open(std::string_view rel, int flags) const;

  void Info(std::string_view text) const { log_.Info(tag_, text); }
  template <typename F>
  void Info(F&& make) const {
    log_.Info(tag_, std::forward<F>(make));
  }
  void Error(std::string_view text) const { log_.Error(tag_, text); }
  void Error(std::string_view text, const base::Error& cause) const {
    if (log_) log_.Error(tag_, text, cause.message());
  }
  void Error(std::string_view text, std::string_view cause) const { log_.Error(tag_, text, cause); }
  // The line of a fault caught inside the function.
  void Fault(const std::string& text) const { log_.Error(tag_, "panic recovered", text); }
  // A record of the test run's file operations.
  void Record(std::string_view op, std::string_view path, std::int64_t bytes) const;

 private:
  HostCall& call_;
  TraceLog log_;
  std::string root_dir_;
  std::string tag_;
  std::string space_root_;
  mutable base::DescriptorLease descriptors_;
};

// Holds a path's lock of the process's FileLockRegistry until it goes.
class PathLock {
 public:
  enum Mode { kShared, kExclusive };
  PathLock(std::string path, Mode mode);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::string path_;
  Mode mode_;
};

// The exclusive locks of two paths, taken in an order that cannot deadlock.
class PathLockTwo {
 public:
  PathLockTwo(std::string a, std::string b);
  ~PathLockTwo();
  PathLockTwo(const PathLockTwo&) = delete;
  PathLockTwo& operator=(const PathLockTwo&) = delete;

 private:
  std::string a_;
  std::string b_;
};

// A result that could never fit the gene's memory: a read that would make one
// fails with this before it allocates.
extern const base::ErrorKind kTooLargeForGene;
// "read <path>: <size> bytes, of at most <limit>: more than the gene's memory
// can hold".
base::Error TooLarge(std::string_view path, std::uint64_t size, std::uint64_t limit);

// The most bytes of a file that can go back to the gene as text: each byte
// may take two in the gene's string.
std::uint64_t TextReadLimit(const base::ContextPtr& ctx);
// Reads what is left of `fd` to its end; more than `limit` bytes (by the
// file's size first, then as read, should it grow) fails with
// kTooLargeForGene without reading further. `held` takes what the content
// needs from the host's memory bound first, and must outlive the content.
base::Result<std::string> ReadAll(int fd, std::string_view path, std::uint64_t limit,
                                  base::MemoryLease& held);
// Copies the content of `in` to `out`, which must be empty, without holding it
// in memory: holes of a sparse file stay holes, so copying one costs neither
// memory nor disk. Stops with the context's error once `ctx` has ended. The
// bytes copied (the source's size), or the error with `writing` telling which
// side failed.
base::Result<std::uint64_t> CopyContent(const base::ContextPtr& ctx, int in, int out,
                                        std::string_view from, std::string_view to, bool& writing);
// Writes all of `data` to `fd`.
base::Status WriteAll(int fd, std::string_view data, std::string_view path);

// Registers the ranged and document functions; part of the file group.
void RegisterRangedFileFuncs(const std::string& root_dir);

}  // namespace genemanager::host
