// Runs the current test again in a process of its own where the machine is made to fail as
// it would for any user: a small disk that fills up, or a user who is not root, whoever runs
// the tests. Durability tests then run in CI as root and on a developer's machine alike,
// instead of skipping where they lack a capability.
//
//   TEST(Save, FullDiskKeepsTheOldFile) {
//     const auto where = base::testing::Isolated({.small_disk_kib = 64});
//     if (!where.inside) return;  // the test ran in its own process; its verdict is this one's
//     ... the body, with files below where.small_disk ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace base::testing {

struct IsolatedOptions {
  // A tmpfs of this size, in a mount namespace of the test's own, at `small_disk`; 0: none.
  int small_disk_kib = 0;
  // When the tests run as root, the test runs as the user nobody, to whom modes apply.
  bool not_root = false;
};

struct IsolatedPlace {
  bool inside = false;     // this process is the one that runs the body
  std::string small_disk;  // the tmpfs, when one was asked for
};

namespace isolated_detail {

inline constexpr const char* kMarker = "ORLUNE_ISOLATED_TEST";
inline constexpr const char* kDisk = "ORLUNE_ISOLATED_DISK";

inline std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

inline int Spawn(std::vector<std::string> args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_copy(extra_env);
  for (char** e = environ; *e != nullptr; ++e)
    env_copy.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_copy)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace isolated_detail

// In the test's own process: where to work. Elsewhere: runs that process, records its
// verdict as a failure of this test when it failed, and answers `inside == false`.
inline IsolatedPlace Isolated(const IsolatedOptions& options) {
  using namespace isolated_detail;
  if (const char* marker = std::getenv(kMarker); marker != nullptr && *marker == '1') {
    const char* disk = std::getenv(kDisk);
    return {.inside = true, .small_disk = disk ? disk : ""};
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> test = {SelfPath(), "--gtest_brief=1",
                                   std::string("--gtest_filter=") + info->test_suite_name() +
                                       "." + info->name()};
  std::vector<std::string> env = {std::string(kMarker) + "=1"};
  std::vector<std::string> args;
  std::string disk;
  if (options.small_disk_kib > 0) {
    disk = (std::filesystem::temp_directory_path() /
            ("orlune-small-disk-" + std::to_string(::getpid())))
               .string();
    std::filesystem::create_directories(disk);
    env.push_back(std::string(kDisk) + "=" + disk);
    // Root makes a mount namespace of its own; anyone else a user namespace first, in which
    // it may mount.
    args = {"unshare"};
    if (::geteuid() != 0) args.insert(args.end(), {"--user", "--map-root-user"});
    args.insert(args.end(),
                {"--mount", "--propagation", "private", "sh", "-c",
                 "mount -t tmpfs -o size=" + std::to_string(options.small_disk_kib) +
                     "k,mode=1777 orlune-small-disk \"$0\" && exec \"$@\"",
                 disk});
  }
  if (options.not_root && ::geteuid() == 0)
    args.insert(args.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  args.insert(args.end(), test.begin(), test.end());
  const int status = Spawn(args, env);
  if (!disk.empty()) std::filesystem::remove(disk);
  EXPECT_EQ(status, 0) << "the test failed in its own process (its output is above)";
  return {};
}

}  // namespace base::testing
