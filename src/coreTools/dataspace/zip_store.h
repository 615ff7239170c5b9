// Zip files of data spaces, on libzip: the best-compressed backup of a folder, the check
// of a written backup, and reading the entries of a zip to restore.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"

namespace dataspace {

// One file a backup holds, as it was when it was added.
struct ZippedFile {
  std::string rel;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Writes every file below `space` (the trash, folders, special files and links that lead
// out or cannot be resolved left out) into a new zip at `zip_path`, Deflate at level 9.
base::Result<std::vector<ZippedFile>> CreateZipBest(const std::string& zip_path,
                                                    const std::string& space);

// The relative paths a backup of `space` must hold: the files CreateZipBest takes.
base::Result<std::vector<std::string>> ExpectedBackupNames(const std::string& space);

// The names of every entry; each entry is read to its end, so its CRC-32 is checked too.
base::Result<std::set<std::string>> ReadZipNames(const std::string& zip_path);

struct ZipEntry {
  std::string name;
  std::uint64_t size = 0;        // as declared
  std::uint64_t compressed = 0;  // as declared
  bool stored = false;           // no compression
  bool link = false;
  bool dir = false;
};

class ZipReader {
 public:
  // `strict` adds libzip's consistency checks of every header, for our own backups.
  static base::Result<std::unique_ptr<ZipReader>> Open(const std::string& path,
                                                       bool strict = false);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Writes entry `index` to `dst` the way WriteFileAtomic does; fails on a CRC mismatch or
  // when the data does not end at the declared size.
  base::Status ExtractTo(std::size_t index, const std::string& dst);

 private:
  struct Handle;
  explicit ZipReader(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  std::vector<ZipEntry> entries_;
};

}  // namespace dataspace
