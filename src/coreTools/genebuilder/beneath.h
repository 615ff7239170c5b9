// Whole-file reads and writes beneath a project's root, through base::RootedDir.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/rooted_dir.h"

namespace genebuilder {

// Writes `content` to `rel`, created with `mode` or truncated (an existing file keeps its
// mode); a link at `rel` is followed only while it stays beneath the root.
base::Status WriteBeneath(const base::RootedDir& root, std::string_view rel,
                          std::string_view content, mode_t mode);

// Replaces `rel` with `content` through a temporary file beside it that is renamed over it,
// so a reader sees the old text or the new one, never a part. The file gets `mode` exactly
// (no umask). A link at `rel` is written through, as WriteBeneath does, so it stays a link.
base::Status ReplaceBeneath(const base::RootedDir& root, std::string_view rel,
                            std::string_view content, mode_t mode);

// Writes all of `content` to the open file `fd`; `path` names it in an error.
base::Status WriteAll(int fd, std::string_view content, const std::string& path);

// The most a whole-file read holds, unless its caller names another bound: what an agent
// names could be any size, and the process must outlive every file it is shown.
inline constexpr std::size_t kMaxFileRead = std::size_t{16} << 20;
// What "read", "readast", "ast" and "validate" take of a file for one answer, whose JSON may be six
// times as large (a NUL byte becomes \u0000) and is copied on its way to the client.
inline constexpr std::size_t kMaxAnswerRead = std::size_t{2} << 20;
// Files that are the application's own inputs: packed modules and flows.
inline constexpr std::size_t kMaxModuleRead = std::size_t{64} << 20;

// Everything that can be read from the open file `fd`, refused with an error naming the
// bound when it holds more than `max` bytes (checked before reading when the size is
// known); `path` names it in an error.
base::Result<std::string> ReadAll(int fd, const std::string& path, std::size_t max = kMaxFileRead);

// The whole of the file `rel` beneath `root`, within `max` as ReadAll.
base::Result<std::string> ReadBeneath(const base::RootedDir& root, std::string_view rel,
                                      std::size_t max = kMaxFileRead);

// "1 MiB", "512 KiB": a bound for messages.
std::string BoundText(std::size_t bytes);

// The SHA-256 of what is left to read from the open file `fd`, in hex; `path` names it in an
// error.
base::Result<std::string> Sha256Of(int fd, const std::string& path);

// "<op> <path>: <reason>".
base::Error OsError(std::string_view op, const std::string& path, int err);

}  // namespace genebuilder
