/*
 * Checks RootedDir and ReadFolderNames against a real temporary tree. The fixture builds a root
 * folder beside an outside folder holding a secret, so a path or link that escapes has something
 * real to reach. One test drives the walk through links, the other the descriptor count around a
 * folder read.
 */
#include "base/rooted_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "base/descriptors.h"
#include "base/path.h"

namespace base {
namespace {

class RootedDirTest : public ::testing::Test {
 protected:
  RootedDirTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rooted-XXXXXX").string();
    tmp_ = ::mkdtemp(pattern.data());
    root_ = tmp_ + "/root";
    (void)MakeDirs(root_ + "/in", 0755);
    (void)MakeDirs(tmp_ + "/outside", 0755);
    (void)WriteFile(tmp_ + "/outside/secret", "s", 0644);
  }
  ~RootedDirTest() override {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }
  std::string tmp_, root_;
};

// Distinct from the default kOutsideRoot, so a match shows that the kind given to Open reaches the
// error.
const ErrorKind kLeadsOut{"leads out"};

TEST_F(RootedDirTest, LinksLeadingOutAreRefusedWithTheGivenKindAndMovedAsThemselves) {
  ASSERT_EQ(::symlink((tmp_ + "/outside").c_str(), (root_ + "/abs").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (root_ + "/rel").c_str()), 0);
  ASSERT_EQ(::symlink("in", (root_ + "/inner").c_str()), 0);
  auto dir = RootedDir::Open(root_, false, kLeadsOut);
  ASSERT_TRUE(dir.ok());
  // The last path needs no link: "in" goes down, the first ".." returns to the root, and the
  // second finds no folder left to drop, which gives kEscape.
  for (const char* rel : {"abs/secret", "rel/secret", "in/../../outside/secret"}) {
    auto fd = dir->OpenAt(rel, O_RDONLY);
    ASSERT_FALSE(fd.ok()) << rel;
    EXPECT_TRUE(fd.error().Is(kLeadsOut)) << fd.error().message();
    EXPECT_FALSE(dir->OpenAt(rel, O_WRONLY | O_CREAT, 0600).ok()) << rel;
  }
  EXPECT_TRUE(dir->OpenAt("inner", O_RDONLY).ok());

  // Lstat describes the link itself; Rename moves it, never its target.
  auto st = dir->Lstat("abs");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_TRUE(dir->Lstat("missing").error().Is(kNotExist));
  ASSERT_TRUE(dir->Rename("abs", "in/moved").ok());
  struct stat moved {};
  ASSERT_EQ(::lstat((root_ + "/in/moved").c_str(), &moved), 0);
  EXPECT_TRUE(S_ISLNK(moved.st_mode));
  EXPECT_EQ(::access((tmp_ + "/outside/secret").c_str(), F_OK), 0);
}

TEST_F(RootedDirTest, AFolderReadCountsItsDescriptorAndFailsWhenNoneIsLeft) {
  const Fd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  std::vector<std::string> names;
  testing::SetOutboundDescriptorRoom(0);
  // Refused before anything is read, so `names` stays empty; the exact comparison below needs
  // that, as names are appended.
  EXPECT_EQ(ReadFolderNames(folder.get(), names), EMFILE);
  testing::SetOutboundDescriptorRoom(1);
  const std::size_t before = DescriptorsInUse();
  EXPECT_EQ(ReadFolderNames(folder.get(), names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"in"});
  EXPECT_EQ(DescriptorsInUse(), before) << "given back once read";
  testing::SetDescriptorBudget(0);
}

}  // namespace
}  // namespace base
