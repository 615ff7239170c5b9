/*
 * Checks how names, paths and symbolic links are kept within one gene's data space. The first two
 * tests work on text alone and need no disk. The SandboxTest cases build a real folder tree with
 * links in a temporary folder, open a DataSpace on it and act through its methods. They then look
 * at the disk directly, so a wrong effect shows even where the returned error was right. The last
 * test covers opening with and without creating the root.
 */
#include "genemanager/host/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "genemanager/host/file_call.h"
#include "genemanager/testing/temp_dir_test.h"

namespace genemanager::host {
namespace {

using testing::Exists;
using testing::FileText;
using testing::PutFile;
using testing::TempDir;

// Names are resolved as text, with ".." taking back the folder before it: "a/../b" gives "b",
// while "a/../../b" climbs one step more than it went down and is refused. A leading slash absorbs
// the climb, so "/.." ends up empty instead of outside.
TEST(SandboxNames, OnlyNamesBelowTheGeneFolderPass) {
  const struct {
    const char* name;
    const char* want;  // the cleaned name, or the error
  } cases[] = {
      {"notes", "notes"},
      {"a//b/./c/", "a/b/c"},
      {"a/../b", "b"},
      {"/x", "x"},
      {"", "data space is empty or '.'"},
      {".", "data space is empty or '.'"},
      {"a/..", "data space is empty or '.'"},
      // "/" would otherwise name the folder of every gene's data space.
      {"/", "data space is empty or '.'"},
      {"/..", "data space is empty or '.'"},
      {"..", "data space leads outside the gene folder"},
      {"../other", "data space leads outside the gene folder"},
      {"a/../../b", "data space leads outside the gene folder"},
  };
  for (const auto& c : cases) {
    auto clean = CleanDataSpaceName(c.name);
    EXPECT_EQ(clean.ok() ? *clean : clean.error().message(), c.want) << c.name;
  }
}

// Unlike a data space name, a gene path cannot fail here: a ".." at the root is dropped, so
// "a/../../x" becomes "x".
TEST(SandboxPaths, EveryGenePathStaysBelowTheRoot) {
  const struct {
    const char* path;
    const char* rel;
  } cases[] = {
      {"x", "x"}, {"/x", "x"}, {"../../x", "x"}, {"a/../../x", "x"}, {"a//b/", "a/b"},
      {"", ""},   {"/", ""},   {".", ""},        {"..", ""},         {"./a/./b", "a/b"},
  };
  for (const auto& c : cases) {
    const PlacedPath placed = PlaceGenePath("/w/Data/Gene/s", c.path);
    EXPECT_EQ(placed.rel, c.rel) << c.path;
    // The joining slash is expected only before a non-empty rel, so "", "/" and ".." all place at
    // the root itself without a trailing slash.
    EXPECT_EQ(placed.full, std::string("/w/Data/Gene/s") + (*c.rel ? "/" : "") + c.rel) << c.path;
  }
  EXPECT_EQ(GeneBaseFolder("/w/"), "/w/Data/Gene");
}

// A data space holding links of every sort, and a secret beside it.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The depth matters to the "up" link: from space, four ".." steps pass Gene, Data and root and
    // arrive in tmp_, where outside lies.
    root_ = tmp_ / "root/Data/Gene/space";
    PutFile(tmp_ / "outside/secret.txt", "TOP SECRET");
    PutFile(root_ + "/notes/a.txt", "inside");
    Link("notes", "in");
    Link("notes/../notes", "roundabout");
    Link(tmp_ / "outside", "abs");
    Link("../../../../outside", "up");
    Link("../space/notes", "reenter");  // climbs above the root, even though it comes back
    Link(tmp_ / "outside/secret.txt", "secret");
    // Points at itself, so following it can never end.
    Link("loop", "loop");
    // The target does not exist yet; only an open that creates can succeed through this link.
    Link("notes/new.txt", "dangling");
    // The files put above have already made the root, so opening need not create it.
    auto space = DataSpace::Open(root_, false);
    ASSERT_TRUE(space.ok()) << space.error().message();
    space_.emplace(std::move(*space));
  }

  // The target is stored as written and not looked up, so it may be missing, and a relative one is
  // read from root_ when the link is followed. ASSERT_EQ needs a function that returns void.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
  }

  // Folds each outcome into one text, the content, "<outside>" or the error message, so that a
  // table can compare them all alike.
  std::string Read(const std::string& rel) {
    auto fd = space_->OpenAt(rel, O_RDONLY);
    if (!fd.ok()) return fd.error().Is(kOutsideDataSpace) ? "<outside>" : fd.error().message();
    base::MemoryLease held;
    auto text = ReadAll(fd->get(), rel, UINT64_MAX, held);
    return text.ok() ? *text : text.error().message();
  }

  TempDir tmp_;
  std::string root_;
  std::optional<DataSpace> space_;
};

TEST_F(SandboxTest, LinksInsideAreFollowedAndLinksLeadingOutAreRefused) {
  const struct {
    const char* rel;
    const char* want;
  } cases[] = {
      {"notes/a.txt", "inside"},      {"in/a.txt", "inside"},
      {"roundabout/a.txt", "inside"}, {"abs/secret.txt", "<outside>"},
      {"up/secret.txt", "<outside>"}, {"reenter/a.txt", "<outside>"},
      {"secret", "<outside>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Read(c.rel), c.want) << c.rel;

  // A loop is reported as the system's own error, not as leading outside.
  EXPECT_NE(Read("loop").find("Too many levels of symbolic links"), std::string::npos)
      << Read("loop");
  auto missing = space_->OpenAt("missing/x", O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(kNotExist));
  EXPECT_EQ(missing.error().message(), "open " + root_ + "/missing/x: no such file or directory");
  // The explicit length keeps the NUL: "notes/a.txt" is 11 characters, and the NUL and "x" make
  // 13. Without it the text would end at 11 and name a file that exists.
  EXPECT_EQ(space_->OpenAt(std::string("notes/a.txt\0x", 13), O_RDONLY).ok(), false)
      << "a NUL would cut the path short";

  EXPECT_TRUE(space_->Stat("in").ok());
  // Stat follows links too, so even the size or kind of something outside stays hidden.
  EXPECT_TRUE(space_->Stat("up").error().Is(kOutsideDataSpace));
  EXPECT_TRUE(space_->Stat("secret").error().Is(kOutsideDataSpace));
}

TEST_F(SandboxTest, NothingOutsideIsWrittenRenamedOrRemovedThroughALink) {
  const std::string outside = tmp_ / "outside";
  EXPECT_TRUE(
      space_->OpenAt("abs/new.txt", O_WRONLY | O_CREAT, 0600).error().Is(kOutsideDataSpace));
  // With O_TRUNC the open alone would empty the file, so the refusal has to come before it; the
  // content check below proves that.
  EXPECT_TRUE(space_->OpenAt("secret", O_WRONLY | O_TRUNC).error().Is(kOutsideDataSpace));
  EXPECT_TRUE(
      space_->OpenAt("up/x", O_WRONLY | O_CREAT | O_APPEND, 0600).error().Is(kOutsideDataSpace));
  EXPECT_TRUE(space_->MakeDirs("abs/d/e", 0750).error().Is(kOutsideDataSpace));
  EXPECT_TRUE(space_->MakeDir("abs/d", 0750).error().Is(kOutsideDataSpace));
  EXPECT_TRUE(space_->Remove("abs/secret.txt").error().Is(kOutsideDataSpace));
  EXPECT_TRUE(space_->RemoveAll("up/secret.txt").error().Is(kOutsideDataSpace));
  // Rename is refused whichever end leads outside, the source here and the destination in the next
  // line.
  EXPECT_TRUE(space_->Rename("abs/secret.txt", "stolen").error().Is(kOutsideDataSpace));
  EXPECT_TRUE(space_->Rename("notes/a.txt", "up/planted").error().Is(kOutsideDataSpace));
  EXPECT_EQ(FileText(outside + "/secret.txt"), "TOP SECRET");
  // One entry means only secret.txt is there, so none of the refused calls left a file or folder
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
  EXPECT_EQ(FileText(root_ + "/notes/a.txt"), "inside");

  // A link itself is the data space's own: removing or renaming it leaves its target be.
  EXPECT_TRUE(space_->Rename("secret", "renamed").ok());
  EXPECT_TRUE(space_->Remove("renamed").ok());
  EXPECT_TRUE(space_->RemoveAll("abs").ok());
  EXPECT_FALSE(Exists(root_ + "/abs"));
  // The empty name is the root itself, so this comes last. Links such as "up" are still in the
  // tree and must be removed without being entered.
  EXPECT_TRUE(space_->RemoveAll("").ok());
  EXPECT_FALSE(Exists(root_));
  EXPECT_EQ(FileText(outside + "/secret.txt"), "TOP SECRET");
}

TEST_F(SandboxTest, CreatingThroughALinkInsideLandsWhereItPoints) {
  auto fd = space_->OpenAt("dangling", O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  EXPECT_TRUE(Exists(root_ + "/notes/new.txt"));
  EXPECT_TRUE(space_->MakeDirs("in/x/y", 0750).ok());
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/notes/x/y"));
  EXPECT_TRUE(space_->MakeDirs("in/x/y", 0750).ok()) << "an existing folder is fine";
  // a.txt is a file, so no folder can be made below it.
  EXPECT_FALSE(space_->MakeDirs("notes/a.txt/z", 0750).ok());
  // The source is reached through the link, so notes/x moves, and y goes along with it.
  EXPECT_TRUE(space_->Rename("in/x", "moved").ok());
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/moved/y"));

  // Any number of missing folders, and a tree of them removed again.
  std::string deep = "tree";
  // Gives "tree" and 100 nested folders below it, 101 levels to create and remove.
  for (int i = 0; i < 100; ++i)
    deep += "/d";
  ASSERT_TRUE(space_->MakeDirs(deep, 0750).ok());
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/" + deep));
  EXPECT_TRUE(space_->RemoveAll("tree").ok());
  EXPECT_FALSE(Exists(root_ + "/tree"));
}

TEST(SandboxOpen, CreatesTheRootOnlyWhenAsked) {
  TempDir tmp;
  const std::string root = tmp / "Data/Gene/s";
  auto missing = DataSpace::Open(root, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(kNotExist));
  EXPECT_FALSE(Exists(root));
  ASSERT_TRUE(DataSpace::Open(root, true).ok());
  // The process umask still applies to the requested 0750: with 077, for example, the folder gets
  // 0700.
  EXPECT_EQ(testing::ModeOf(root) & 0777, 0750u & ~testing::Umask());
}

}  // namespace
}  // namespace genemanager::host
