// Lexical path helpers shared by every package that builds file paths.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The shortest lexically equal path: no "." parts, ".." folded where possible,
// no doubled or trailing separators; "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins the parts with "/" and cleans the result; empty parts are skipped.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// The folder part of a path, cleaned: "a/b" gives "a", "b" gives ".", "/b" gives "/".
std::string DirName(std::string_view path);

// `target` made absolute (against the working folder) and cleaned, when it is `base` or
// lies below it; else "path escapes base directory". Compared as written: no link is
// resolved, so this places a path, and opening it safely is RootedDir's task.
Result<std::string> EnsurePathWithin(std::string_view base, std::string_view target);

// Creates `path` and any missing parents with `mode` (before the umask).
Status MakeDirs(const std::string& path, mode_t mode);

// Writes a whole file with `mode` (before the umask), replacing an existing one.
Status WriteFile(const std::string& path, std::string_view content, mode_t mode);

// Replaces `path` whole: the content goes to a new file beside it with `mode` (before the
// umask), reaches the disk, and is renamed over `path`; a failure at any step leaves the
// old file as it was. A link standing at `path` is replaced, not written through.
Status ReplaceFile(const std::string& path, std::string_view content, mode_t mode);

Result<std::string> ReadFile(const std::string& path);

// The same for a path that names a regular file, after links; anything else is refused
// before a byte is read: a pipe would block the caller until someone writes, and a device
// such as /dev/zero never ends. A file larger than `max_bytes` is refused too, also one
// that grows past it while being read.
Result<std::string> ReadRegularFile(
    const std::string& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace base
