// The order in which ReplaceFile reaches the disk, seen from the calls it makes: the new
// text is synced before it is renamed over the old file (else a crash between the two can
// leave an empty file under the old name), and the folder after, so the rename lasts too.
// This test program defines fsync and rename itself; the library's calls bind to these,
// which record them and pass them on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/path.h"

namespace {

std::mutex calls_mu;
std::vector<std::string> calls;
bool recording = false;

std::string PathOfFd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

void Record(std::string call) {
  std::lock_guard lock(calls_mu);
  if (recording) calls.push_back(std::move(call));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  Record("fsync " + PathOfFd(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real =
      reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  Record(std::string("rename ") + from + " " + to);
  return real(from, to);
}

namespace base {
namespace {

TEST(ReplaceFileSync, TheTextReachesTheDiskBeforeTheRenameAndTheFolderAfter) {
  char tmpl[] = "/tmp/replace-sync-XXXXXX";
  const std::string root = std::filesystem::canonical(::mkdtemp(tmpl)).string();
  const std::string path = root + "/f";
  ASSERT_TRUE(WriteFile(path, "old", 0644).ok());
  {
    std::lock_guard lock(calls_mu);
    calls.clear();
    recording = true;
  }
  const auto replaced = ReplaceFile(path, "new", 0644);
  std::vector<std::string> seen;
  {
    std::lock_guard lock(calls_mu);
    recording = false;
    seen = calls;
  }
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
  const std::string temp = seen[0].substr(std::string("fsync ").size());
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), root) << seen[0];
  EXPECT_NE(temp, path) << "the new text goes to a file beside the old one";
  EXPECT_EQ(seen[1], "rename " + temp + " " + path);
  EXPECT_EQ(seen[2], "fsync " + root);
  EXPECT_EQ(ReadFile(path).value(), "new");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace base
