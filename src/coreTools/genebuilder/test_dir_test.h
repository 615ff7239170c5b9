// A temporary folder for a test, removed with everything in it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/path.h"

namespace genebuilder::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "genebuilder-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator[](std::string_view rel) const { return base::JoinPath({path_, rel}); }
  // Writes `rel` with its folders.
  void Put(std::string_view rel, std::string_view content) const {
    const std::string full = (*this)[rel];
    (void)base::MakeDirs(base::DirName(full), 0755);
    (void)base::WriteFile(full, content, 0644);
  }

 private:
  std::string path_;
};

}  // namespace genebuilder::testing
