/*
 * Checks path placement, splitting, exclusion and the recursive listing. The first three tests are
 * tables of plain strings, so folders such as "/w/p" need not exist; the listing test builds a
 * real tree in a TempDir and compares the full ordered result. Error texts are compared exactly in
 * the placement and splitting tables, so rewording one breaks a case here.
 */
#include "coreTools/genebuilder/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/path.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

using testing::TempDir;

TEST(JoinClean, AgentPathsLandInsideTheProjectOrAreRefused) {
  const struct {
    const char* path;
    const char* want;  // the absolute path, or the error
  } cases[] = {
      {"assembly/index.ts", "/w/p/assembly/index.ts"},
      {"/assembly/index.ts", "/w/p/assembly/index.ts"},
      {"/../../x", "/w/p/x"},  // ".." after a leading "/" is dropped
      {"assembly/../manifest.json", "/w/p/manifest.json"},
      {"/reference/../manifest.json", "/w/p/manifest.json"},
      {"a//b/./c/", "/w/p/a/b/c"},
      {".", "/w/p"},
      {"", "/w/p"},
      {"../x", "path escapes base directory"},
      {"a/../../x", "path escapes base directory"},
      {"../p2/x", "path escapes base directory"},  // a sibling that begins with the name
      {"..", "path escapes base directory"},
  };
  for (const auto& c : cases) {
    auto placed = JoinClean("/w/p", c.path);
    // One column serves both outcomes: a refused path yields its error text, which can't be
    // mistaken for an absolute path.
    EXPECT_EQ(placed.ok() ? placed->full : placed.error().message(), c.want) << c.path;
  }
  EXPECT_EQ(JoinClean("/w/p/", "a/b")->rel, "a/b");
  EXPECT_EQ(JoinClean("/w/p", ".")->rel, "");
  // "/w/p2/x" begins with the text "/w/p", so a bare prefix test would let it through.
  EXPECT_FALSE(base::EnsurePathWithin("/w/p", "/w/p2/x").ok());
}

TEST(SplitPathAndFile, NamesTheFolderAndTheFile) {
  const struct {
    const char* path;
    const char* folder;
    const char* file;  // or the error
  } cases[] = {
      {"a/b/c.ts", "a/b", "c.ts"},
      {"c.ts", ".", "c.ts"},
      {"/c.ts", "/", "c.ts"},
      {"a//b/", "a", "b"},
      {"  ", "", "empty path"},
      {"", "", "empty path"},
      {"/", "", "path does not contain a filename"},
      {".", "", "path does not contain a filename"},
  };
  for (const auto& c : cases) {
    auto split = SplitPathAndFile(c.path);
    if (split.ok()) {
      EXPECT_EQ(split->first, c.folder) << c.path;
      EXPECT_EQ(split->second, c.file) << c.path;
    } else {
      // For a refused path the `file` column holds the error, and `folder` goes unchecked.
      EXPECT_EQ(split.error().message(), c.file) << c.path;
    }
  }
}

TEST(IsExcluded, OnlyTheFolderPartCounts) {
  const struct {
    const char* path;
    bool excluded;
  } cases[] = {
      {"/w/p/assemblyscript/node_modules/x/index.js", true},
      {"/w/p/assemblyscript/node_modules_old/x.js", true},
      {"/w/p/_Trash/20260101000000_a.ts", true},
      {"/w/p/old_Trash/a.ts", true},
      {"/w/p/assemblyscript/.git/config", true},
      {"/w/p/notes_Trash.md", false},
      {"/w/p/assemblyscript/assembly/index.ts", false},
      {"/w/p/assemblyscript/build/release.wasm", false},
      {"/w/p/_Trash", false},  // the folder's own name is its file name here
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsExcluded("/w/p", c.path), c.excluded) << c.path;
}

TEST(ListFilesRecursive, ListsProjectThenReferenceInLexicalOrderWithoutExcludedFolders) {
  TempDir dir;
  dir.Put("p/manifest.json", "{}");
  dir.Put("p/notes_Trash.md", "");
  dir.Put("p/assemblyscript/assembly/index.ts", "");
  dir.Put("p/assemblyscript/node_modules/x/index.js", "");
  dir.Put("p/_Trash/20260101000000_a.ts", "");
  dir.Put("p/b/z.ts", "");
  (void)base::MakeDirs(dir["p/empty"], 0755);
  // If the walk followed this link, the files of /etc would turn up in the listing; instead the
  // link itself is listed.
  ASSERT_EQ(::symlink("/etc", dir["p/etc-link"].c_str()), 0);
  dir.Put("reference/guide.md", "");

  auto files = ListFilesRecursive(dir["p"], dir["reference"]);
  ASSERT_TRUE(files.ok()) << files.error().message();
  const std::vector<std::string> want = {dir["p/assemblyscript/assembly/index.ts"],
                                         dir["p/b/z.ts"],
                                         dir["p/etc-link"],
                                         dir["p/manifest.json"],
                                         dir["p/notes_Trash.md"],
                                         dir["reference/guide.md"]};
  // The empty folder, node_modules and _Trash leave no trace; the whole vector is compared, so
  // order and extra files count.
  EXPECT_EQ(*files, want);

  auto details = ListProjectFilesDetailRecursive(dir["p"]);
  ASSERT_TRUE(details.ok());
  // Five, not six: this listing leaves out the reference folder.
  EXPECT_EQ(details->size(), 5u);
  // Index 3 in walk order is manifest.json, whose content "{}" is 2 bytes long.
  EXPECT_EQ(details->at(3).info.st_size, 2);

  // A readable project does not save the listing: an absent reference folder fails it as a whole.
  auto missing = ListFilesRecursive(dir["p"], dir["no-reference"]);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("no-reference"), std::string::npos);
}

}  // namespace
}  // namespace genebuilder
