// How the file functions describe files to a gene: folder listings, the
// permission and kind bits, and the times of a file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rooted_dir.h"

namespace genemanager::host {

using base::FileKindName;
using base::ReadFolderNames;

// The names in the open folder `dir` in byte order; `path` names the folder
// in an error.
base::Result<std::vector<std::string>> ListFolder(int dir, std::string_view path);

// The mode word genes get: permission bits 0-8, set-user-id bit 23,
// set-group-id bit 22, sticky bit 20; kinds: folder bit 31, link bit 27,
// device bit 26 (a character device also bit 21), named pipe bit 25, socket
// bit 24; a regular file has no kind bit.
std::uint32_t FileModeBits(mode_t mode);

// UTC time with milliseconds cut, not rounded: 2025-03-07T09:05:01.042Z.
std::string FileTime(const struct timespec& t);

// The statFile answer: {"size","isDirectory","isFile","mode","mtime","atime",
// "ctime","nlink","uid","gid"}, the three times all the modification time.
std::string StatJson(const struct stat& st);

}  // namespace genemanager::host
