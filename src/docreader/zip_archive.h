// A zip archive held in memory, read with bounds: how many entries it may
// list and how many bytes its entries may inflate to, one by one and together,
// so that a small hostile archive cannot make a reader inflate gigabytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"

namespace docreader {

inline constexpr std::size_t kMaxZipEntries = 65536;
inline constexpr std::size_t kMaxZipEntryBytes = 64u << 20;
inline constexpr std::size_t kMaxZipTotalBytes = 256u << 20;

// Set on errors that come from a bound, which readers never pass over in silence.
inline constexpr base::ErrorKind kZipBoundExceeded{"archive bound exceeded"};

class ZipArchive {
 public:
  // `bytes` must outlive the archive.
  static base::Result<std::unique_ptr<ZipArchive>> Open(std::string_view bytes);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The first entry whose name, with "\" read as "/", equals `name` with
  // letter case ignored; "file %q not found in ZIP" when there is none.
  base::Result<std::string> ReadFile(std::string_view name);

  // The entry named exactly `name`; "zip entry %q not found" when there is none.
  base::Result<std::string> ReadExact(std::string_view name);

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> handle);
  base::Result<std::string> ReadIndex(std::uint64_t index, std::string_view name);

  std::unique_ptr<Handle> handle_;
  std::unordered_map<std::string, std::uint64_t> folded_;  // folded name -> first index
  std::unordered_map<std::string, std::uint64_t> exact_;
  std::size_t total_read_ = 0;
};

}  // namespace docreader
