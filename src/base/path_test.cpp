/*
 * Compares the lexical helpers with fixed texts and runs the file functions against real files.
 * Each file test makes its own folder under /tmp with mkdtemp and removes it at the end, so a
 * fatal assertion on the way leaves the folder behind. Tests that check permission bits set the
 * umask first and put the old one back, since it belongs to the whole process.
 */
#include "base/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace base {
namespace {

// The row with three ".." after two names covers two rules: the first two fold the names away, and
// the third stays because the path is relative.
TEST(CleanPath, LexicalForms) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"/a/./b", "/a/b"},
      {"a/../b", "b"},
      {"../../a", "../../a"},
      {"/../a", "/a"},
      {"/", "/"},
      {"a/b/../../..", ".."},
      {"./x/.", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(DirName("a/b"), "a");
  EXPECT_EQ(DirName("b"), ".");
  EXPECT_EQ(DirName("/b"), "/");
  EXPECT_EQ(DirName("/x/y/"), "/x/y");
  // Joined as text this has a double slash after "/home/u", which the cleaning removes; the empty
  // part adds nothing.
  EXPECT_EQ(JoinPath({"/home/u/", "", "Documents", "Orlune"}), "/home/u/Documents/Orlune");
}

TEST(Files, MakeDirsWriteReadAndModes) {
  char tmpl[] = "/tmp/orlune-path-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // A fixed umask makes the modes predictable: 022 takes no bit from 0750 or 0644.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(MakeDirs(root + "/a/b/c", 0750).ok());
  ASSERT_TRUE(MakeDirs(root + "/a/b/c", 0750).ok()) << "existing folders are fine";
  struct stat st {};
  ASSERT_EQ(::stat((root + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_TRUE(WriteFile(root + "/a/f.txt", "hello", 0644).ok());
  // Shorter than the first text on purpose: without truncation the file would read "hillo".
  ASSERT_TRUE(WriteFile(root + "/a/f.txt", "hi", 0644).ok());
  EXPECT_EQ(ReadFile(root + "/a/f.txt").value(), "hi");
  // mkdir on f.txt gives EEXIST and is passed over; the failure comes from making x below a file.
  EXPECT_FALSE(MakeDirs(root + "/a/f.txt/x", 0750).ok()) << "a file in the way";
  EXPECT_FALSE(ReadFile(root + "/missing").ok());
  ::umask(old);
  std::system(("rm -rf " + root).c_str());
}

TEST(Files, ReadRegularFileRefusesWhatIsNoFile) {
  char tmpl[] = "/tmp/orlune-path-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ASSERT_TRUE(WriteFile(root + "/f", "text", 0644).ok());
  ASSERT_EQ(::symlink("f", (root + "/link").c_str()), 0);
  // The pipe has no writer, so a blocking open would hang the test here instead of failing it.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  // The open follows this link, so the type check sees the device and not the link.
  ASSERT_EQ(::symlink("/dev/zero", (root + "/endless").c_str()), 0);
  EXPECT_EQ(ReadRegularFile(root + "/f").value(), "text");
  EXPECT_EQ(ReadRegularFile(root + "/link").value(), "text");
  const struct {
    std::string path, error;
  } refused[] = {
      {root + "/pipe", "read " + root + "/pipe: not a regular file"},
      {root + "/endless", "read " + root + "/endless: not a regular file"},
      {root, "read " + root + ": not a regular file"},
      {root + "/missing", "open " + root + "/missing: No such file or directory"},
  };
  for (const auto& r : refused) {
    auto read = ReadRegularFile(r.path);
    ASSERT_FALSE(read.ok()) << r.path;
    EXPECT_EQ(read.error().message(), r.error);
  }
  // The bound: a file of exactly the bound reads, one byte more is refused.
  EXPECT_EQ(ReadRegularFile(root + "/f", 4).value(), "text");
  // The size of 4 is already over the bound when the file is opened. The error names the link as
  // it was passed, not its target.
  auto over = ReadRegularFile(root + "/link", 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "read " + root + "/link: larger than 3 bytes");
  std::system(("rm -rf " + root).c_str());
}

TEST(Files, ReplaceFileSwapsTheWholeFileAndLeavesNothingBeside) {
  char tmpl[] = "/tmp/orlune-path-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const mode_t old = ::umask(022);
  ASSERT_TRUE(WriteFile(root + "/f", "old and long", 0755).ok());
  ASSERT_TRUE(::symlink("f", (root + "/link").c_str()) == 0);
  ASSERT_TRUE(ReplaceFile(root + "/f", "new", 0644).ok());
  ASSERT_TRUE(ReplaceFile(root + "/link", "own", 0644).ok());
  // If the second call had written through the link, this file would hold "own".
  EXPECT_EQ(ReadFile(root + "/f").value(), "new") << "the link is replaced, not followed";
  EXPECT_EQ(ReadFile(root + "/link").value(), "own");
  struct stat st {};
  ASSERT_EQ(::lstat((root + "/f").c_str(), &st), 0);
  // The old file had 0755; the mode now is that of the new file put in its place.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A folder that is not there: nothing is made.
  EXPECT_FALSE(ReplaceFile(root + "/none/f", "x", 0644).ok());
  // Only the two files remain: no temporary file is left beside them.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"f", "link"}));
  ::umask(old);
  std::system(("rm -rf " + root).c_str());
}

// The paths are absolute, so the working folder plays no part. "/d/dsx" shares the base's text but
// is a sibling, and "/d/ds/../other" cleans to "/d/other" before it is compared.
TEST(EnsurePathWithin, ComparesCleanedPaths) {
  EXPECT_EQ(*EnsurePathWithin("/d/ds", "/d/ds"), "/d/ds");
  EXPECT_EQ(*EnsurePathWithin("/d/ds/", "/d/ds/a/../b"), "/d/ds/b");
  EXPECT_FALSE(EnsurePathWithin("/d/ds", "/d/dsx").ok());
  EXPECT_EQ(EnsurePathWithin("/d/ds", "/d/ds/../other").error().message(),
            "path escapes base directory");
}

}  // namespace
}  // namespace base
