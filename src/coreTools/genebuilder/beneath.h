// Whole-file reads and writes beneath a project's root, through base::RootedDir.
#pragma once

#include <sys/types.h>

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

// Everything that can be read from the open file `fd`; `path` names it in an error.
base::Result<std::string> ReadAll(int fd, const std::string& path);

// The whole of the file `rel` beneath `root`.
base::Result<std::string> ReadBeneath(const base::RootedDir& root, std::string_view rel);

// "<op> <path>: <reason>".
base::Error OsError(std::string_view op, const std::string& path, int err);

}  // namespace genebuilder
