/*
 * Exercises the lock inside one process. That works because flock belongs to the open file
 * description and each Acquire opens the file anew, so two locks here contend as two processes
 * would. Each test gets a temporary folder of its own, removed afterwards.
 */
#include "base/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace base {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/orlune-file-lock-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/config.lock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

TEST_F(FileLockTest, ASecondHolderGivesUpBusyWhileTheFirstHoldsAndGetsItAfter) {
  {
    auto first =
        FileLock::Acquire(path_, std::chrono::milliseconds(0), std::chrono::milliseconds(1));
    ASSERT_TRUE(first.ok());
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A wait of nothing is one try: the answer comes at once, not after a hang.
    auto second =
        FileLock::Acquire(path_, std::chrono::milliseconds(0), std::chrono::milliseconds(1));
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().Is(kLockBusy)) << second.error().message();
  }
  // The scope above has ended and released `first`, so a single try succeeds.
  auto after = FileLock::Acquire(path_, std::chrono::milliseconds(0), std::chrono::milliseconds(1));
  EXPECT_TRUE(after.ok());
}

TEST_F(FileLockTest, AFolderThatIsMissingIsAnErrorNotBusy) {
  // O_CREAT makes a missing file but not its parent folder, so open fails before the lock is
  // tried.
  auto lock = FileLock::Acquire(dir_ + "/gone/config.lock", std::chrono::milliseconds(0),
                                std::chrono::milliseconds(1));
  ASSERT_FALSE(lock.ok());
  EXPECT_FALSE(lock.error().Is(kLockBusy));
  EXPECT_NE(lock.error().message().find("gone/config.lock"), std::string::npos);
}

}  // namespace
}  // namespace base
