// File-system steps of the mutating operations, ordered so that a process killed
// between any two of them leaves every item whole in at least one place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dataspace {

// Called between the steps of every mutating file operation. Tests set a hook that kills
// the process at a chosen step; in production it does nothing.
void CrashPoint();
void SetCrashPointHook(std::function<void()> hook);

// "<op> <path>: <strerror>", the form the messages carry for file-system failures.
base::Error OsError(std::string_view op, const std::string& path, int err);

// rename(2); NoReplace fails with EEXIST instead of replacing what stands at `to`.
base::Status RenameEntry(const std::string& from, const std::string& to);
base::Status RenameNoReplace(const std::string& from, const std::string& to);

// Swaps two existing paths in one step. Fails with kExchangeUnsupported where the file
// system cannot (callers then fall back to two renames).
extern const base::ErrorKind kExchangeUnsupported;
base::Status ExchangePaths(const std::string& a, const std::string& b);

// Writes `dst` from `read` (which fills a buffer and says how much, 0 at the end) through
// a temporary file beside `dst` that is renamed into place, so `dst` always
// holds either its old or its new content whole, and a link standing at `dst` is replaced,
// never written through. An existing `dst` keeps its permission bits; a new one gets 0666
// before the umask.
using ChunkReader = std::function<base::Result<std::size_t>(char* buf, std::size_t size)>;
base::Status WriteFileAtomic(const std::string& dst, const ChunkReader& read);

// Copies the regular file `src` (links followed) to `dst` through a temporary file beside
// as WriteFileAtomic does. Anything but a regular file is refused without being read, so
// a pipe cannot make a copy wait.
base::Status CopyFileAtomic(const std::string& src, const std::string& dst);

// Whether the two files hold the same bytes; the check before a move gives up a source.
base::Result<bool> SameContent(const std::string& a, const std::string& b);

// fsync of a file, or of a folder so that renames and removals in it survive a power loss.
base::Status SyncPath(const std::string& path);

// Writes out everything cached for the file system that holds `path`: one call before a
// move gives up many sources, instead of one sync per copied file.
base::Status SyncFileSystem(const std::string& path);

// Removes `path` with everything below it.
base::Status RemoveTree(const std::string& path);

}  // namespace dataspace
