/*
 * Stores one generated image as a file in several data spaces and returns the full path of each
 * copy. The save call checks its input, prepares the root folder, removes duplicate space names,
 * then opens each space in turn and hands it to the file writer. The base name is built once from
 * the cleaned prefix and a UTC timestamp, so copies differ in name only where a space already
 * holds that name. Within a space, paths are relative and go through the opened space object,
 * whose images folder has to exist before a file is created.
 */
#include "flowmanager/blocks/genimage_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "base/path.h"
#include "base/utf8.h"
#include "flowmanager/blocks/genimage_sizes.h"
#include "genemanager/host/sandbox.h"
#include "platform/unicode/unicode.h"
#include "registrymanager/config.h"

namespace flowmanager::blocks {
namespace {

constexpr std::string_view kImagesFolder = "generated_images";
// Names tried in one data space before giving up: far more copies than one
// millisecond can make.
constexpr int kMaxNameTries = 10000;

// Floor, not truncation, keeps the millisecond part in 0 to 999 even before the epoch: -0.5 s
// becomes second -1 plus 500 ms. A time 1.234 s after the epoch gives "19700101-000001.234".
std::string TimeStamp(Clock::time_point now) {
  const auto since = now.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis.count()));
  return buf;
}

// The file name without its extension.
std::string FileStem(std::string_view prefix, Clock::time_point now) {
  return SanitizeGeneratedImageFileComponent(prefix) + "-" + TimeStamp(now);
}

// A write may accept only part of the data, so `done` tracks the offset and the loop resumes from
// there. An interrupted call is retried with nothing counted.
base::Status WriteAll(int fd, const Bytes& data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error("write " + path + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return base::Ok();
}

// Creates `stem` + `extension` in the images folder, or the first free name
// with "-1", "-2", ... before the extension; the full path.
base::Result<std::string> WriteNewFile(const genemanager::host::DataSpace& space,
                                       const std::string& stem, const std::string& extension,
                                       const Bytes& data) {
  for (int n = 0; n < kMaxNameTries; ++n) {
    const std::string name = n == 0 ? stem + extension : stem + "-" + std::to_string(n) + extension;
    const std::string rel = std::string(kImagesFolder) + "/" + name;
    // O_EXCL makes creation itself the test for a free name, so an existing file is never
    // overwritten and two savers cannot both claim one name.
    auto opened = space.OpenAt(rel, O_WRONLY | O_CREAT | O_EXCL, 0640);
    if (!opened.ok()) {
      // Taken, perhaps by a copy saved at the same moment: the next name.
      if (space.Stat(rel).ok()) continue;
      return std::move(opened).error();
    }
    const std::string path = space.Full(rel);
    auto written = WriteAll(opened->get(), data, path);
    // Ownership leaves the handle here so that the descriptor is closed just once, by the explicit
    // close whose result can be checked. Some write errors surface only at that point. An earlier
    // write error takes precedence over a close error.
    const int fd = opened->release();
    if (::close(fd) != 0 && written.ok()) {
      written = base::Error("close " + path + ": " + std::strerror(errno));
    }
    if (!written.ok()) {
      // A cut copy is no copy.
      (void)space.Remove(rel);
      return std::move(written).error();
    }
    return path;
  }
  return base::Error("no free file name for " + stem + extension);
}

}  // namespace

// Keeps the first occurrence of each trimmed name, in input order, and drops blanks: {" a", "b",
// "a "} gives {"a", "b"}. The set holds views into `items`, which outlives it.
TextList DedupeStringSlice(const TextList& items) {
  TextList out;
  std::set<std::string_view> seen;
  for (const std::string& item : items) {
    const std::string_view trimmed = base::TrimSpace(item);
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

bool IsSafeDataspaceName(std::string_view name) {
  const std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return false;
  for (const char c : trimmed) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the `< 0x20` test, so
    // without the cast UTF-8 names would be refused.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Runs of other characters become one hyphen, while typed hyphens are all kept: " My Cat!! (2)"
// becomes "my-cat-2-", then "my-cat-2" once the ends are trimmed, but "a--b" stays as it is. Text
// with nothing left but hyphens and underscores yields the default prefix.
std::string SanitizeGeneratedImageFileComponent(std::string_view text) {
  const std::string lower = platform::unicode::ToLower(base::TrimSpace(text));
  std::string out;
  bool last_hyphen = false;
  std::string_view rest = lower;
  while (!rest.empty()) {
    const auto cp = platform::unicode::DecodeFirst(rest);
    rest.remove_prefix(cp.size);
    const char32_t c = cp.value;
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_') {
      out.push_back(static_cast<char>(c));
      last_hyphen = false;
    } else if (c == U'-') {
      out.push_back('-');
      last_hyphen = true;
    } else if (!out.empty() && !last_hyphen) {
      out.push_back('-');
      last_hyphen = true;
    }
  }
  const std::size_t first = out.find_first_not_of("-_");
  if (first == std::string::npos) return std::string(kDefaultImageFilePrefix);
  return out.substr(first, out.find_last_not_of("-_") - first + 1);
}

std::string BuildGeneratedImageFilename(std::string_view prefix, std::string_view mime_type,
                                        Clock::time_point now) {
  return FileStem(prefix, now) + FileExtensionForMIMEType(mime_type);
}

base::Result<TextList> SaveGeneratedImageCopies(const Bytes& data, std::string_view mime_type,
                                                const TextList& dataspaces,
                                                std::string_view prefix) {
  // Read without the configuration lock, as the data folder is set once at start-up.
  const std::string data_dir = registrymanager::CurrentConfig().data_dir;
  return SaveGeneratedImageCopiesIn(data_dir, data, mime_type, dataspaces, prefix);
}

base::Result<TextList> SaveGeneratedImageCopiesIn(std::string_view data_dir, const Bytes& data,
                                                  std::string_view mime_type,
                                                  const TextList& dataspaces,
                                                  std::string_view prefix, Clock::time_point now) {
  if (data.empty()) return base::Error("image data is empty");
  const std::string_view dir = base::TrimSpace(data_dir);
  if (dir.empty()) return base::Error("DataDir is not configured");
  const std::string root = base::JoinPath({dir, "Gene"});
  TRY_WRAP("failed to prepare dataspace root", base::MakeDirs(root, 0750));

  TextList paths;
  const TextList spaces = DedupeStringSlice(dataspaces);
  // No usable names counts as success with no paths, though the root folder has been created by
  // now.
  if (spaces.empty()) return paths;
  const std::string stem = FileStem(prefix, now);
  const std::string extension = FileExtensionForMIMEType(mime_type);
  for (const std::string& name : spaces) {
    // The name becomes a path component below, so this check has to come before the join; it keeps
    // separators and ".." out.
    if (!IsSafeDataspaceName(name)) return base::Error("invalid dataspace name: " + name);
    const std::string dir_failure = "failed to create dataspace directory " + name;
    auto space = base::Wrap(dir_failure,
                            genemanager::host::DataSpace::Open(base::JoinPath({root, name}), true));
    if (!space.ok()) return std::move(space).error();
    TRY_WRAP(dir_failure, space->MakeDirs(kImagesFolder, 0750));
    paths.push_back(TRY_WRAP("failed to save image copy to dataspace " + name,
                             WriteNewFile(*space, stem, extension, data)));
  }
  return paths;
}

}  // namespace flowmanager::blocks
