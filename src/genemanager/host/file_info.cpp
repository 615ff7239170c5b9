/*
 * Turns what the system reports about files into what a gene receives: sorted names, a mode word,
 * a time text and a JSON object. StatJson builds its answer with FileModeBits and FileTime, while
 * ListFolder reads a folder its caller has already opened. The functions share no state.
 */
#include "genemanager/host/file_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/json.h"

namespace genemanager::host {

base::Result<std::vector<std::string>> ListFolder(int dir, std::string_view path) {
  std::vector<std::string> names;
  // A nonzero result is an errno value; the names gathered before it are dropped, so no partial
  // list goes out.
  if (const int err = ReadFolderNames(dir, names)) {
    return base::Error("readdirent " + std::string(path) + ": " + std::strerror(err));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::uint32_t FileModeBits(mode_t mode) {
  std::uint32_t bits = mode & 0777;
  // The kind is one masked field, not separate flags, so a single case matches: a folder of mode
  // 0750 gives 1u << 31 | 0750.
  switch (mode & S_IFMT) {
    case S_IFBLK:
      bits |= 1u << 26;
      break;
    case S_IFCHR:
      bits |= (1u << 26) | (1u << 21);
      break;
    case S_IFDIR:
      bits |= 1u << 31;
      break;
    case S_IFIFO:
      bits |= 1u << 25;
      break;
    case S_IFLNK:
      bits |= 1u << 27;
      break;
    case S_IFSOCK:
      bits |= 1u << 24;
      break;
    default:
      break;
  }
  if ((mode & S_ISUID) != 0) bits |= 1u << 23;
  if ((mode & S_ISGID) != 0) bits |= 1u << 22;
  if ((mode & S_ISVTX) != 0) bits |= 1u << 20;
  return bits;
}

std::string FileTime(const struct timespec& t) {
  std::tm utc{};
  const std::time_t seconds = t.tv_sec;
  ::gmtime_r(&seconds, &utc);
  char text[64];
  // The integer division does the cutting: 42999999 ns gives "042".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(t.tv_nsec / 1000000));
  return text;
}

std::string StatJson(const struct stat& st) {
  const std::string mtime = FileTime(st.st_mtim);
  base::OrderedJson info;
  info["size"] = static_cast<std::int64_t>(st.st_size);
  info["isDirectory"] = S_ISDIR(st.st_mode);
  info["isFile"] = S_ISREG(st.st_mode);
  info["mode"] = FileModeBits(st.st_mode);
  info["mtime"] = mtime;
  info["atime"] = mtime;
  info["ctime"] = mtime;
  // Link count and owner are fixed values, not read from `st`.
  info["nlink"] = std::uint64_t{1};
  info["uid"] = std::uint32_t{0};
  info["gid"] = std::uint32_t{0};
  return base::ToJsonText(info);
}

}  // namespace genemanager::host
