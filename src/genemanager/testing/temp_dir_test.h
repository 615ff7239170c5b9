// A folder for one test, removed with everything in it when the test ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace genemanager::testing {

class TempDir {
 public:
  TempDir() {
    // The folder name is a local std::string because mkdtemp replaces the X's in place and needs
    // writable characters.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orlune-host-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error_code remove_all reports a failure there instead of throwing, which would end
    // the process from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void PutFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the content is flushed on return.
  // An existing file is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

// The file's content, or "<missing>".
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  // lstat doesn't follow links, so a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Keeps the setuid, setgid and sticky bits besides the permissions. A path that can't be
  // examined gives 0, since st starts zeroed.
  return st.st_mode & 07777;
}

// The process's file-creation mask.
inline unsigned Umask() {
  // Read from /proc because umask(2) can't report the mask without also setting it.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

}  // namespace genemanager::testing
