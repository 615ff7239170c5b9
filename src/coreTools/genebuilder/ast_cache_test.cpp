/*
 * Drives the syntax-tree cache of a GeneProject in a temporary folder and checks that trees and
 * files stay in step through preloading, edits, writes by others, renames and deletions. SetNumber
 * makes one complete edit, and Keys and Slurp then show the two sides, the cache and the disk.
 * Keys and SetNumber lock the cache's mutex, which is not recursive, so a test that holds it must
 * let go before calling them. The last test reaches the same cache through ProjectOpen and a
 * session.
 */
#include "coreTools/genebuilder/ast_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/timers.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

using testing::TempDir;

constexpr const char* kIndex = "assemblyscript/assembly/index.ts";

// The project is the folder "p" inside the temporary one, which leaves room for files outside the
// project. p_ is built from dir_ and timers_, so it must be declared after both.
class ASTCacheTest : public ::testing::Test {
 protected:
  // `rel` is taken below the project folder; a file that can't be opened reads as "".
  std::string Slurp(const std::string& rel) const {
    std::ifstream in(dir_["p/" + rel]);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The keys come in the map's byte order, so the expected lists must be sorted, with capitals
  // before small letters.
  std::vector<std::string> Keys() {
    std::lock_guard lock(p_.ast.mu);
    std::vector<std::string> keys;
    for (const auto& [key, state] : p_.ast.files)
      keys.push_back(key);
    return keys;
  }
  // An edit as the editing operation makes one: the number literal of a one-constant file
  // set to `value`, then the tree re-indexed and written back.
  std::string SetNumber(const std::string& key, const std::string& value) {
    // Held from the load to the write, because `state` points into the cache that the mutex
    // guards.
    std::lock_guard lock(p_.ast.mu);
    auto state = p_.ASTGetOrLoadLocked(key);
    if (!state.ok()) return "error: " + state.error().message();
    // Sets every number literal in the entry, which is why the sources used here hold just one.
    for (auto& [id, node] : (*state)->node_by_id) {
      if (auto* n = ts::As<ts::NumericLiteral>(node)) n->text = value;
    }
    auto persisted = p_.ASTReindexAndPersist(*state, "");
    // Read back from disk, so the result shows what was really written and not what the tree
    // holds. A failure comes back as "error: " and the message.
    return persisted.ok() ? Slurp(key) : "error: " + persisted.error().message();
  }

  TempDir dir_;
  base::ManualTimers timers_;
  GeneProject p_{dir_["p"], timers_.Now()};
};

// Of the eleven files three are taken. Besides the folders that are not entered and the
// non-TypeScript note, flows.ts and sub/myflows.ts stay out too.
TEST_F(ASTCacheTest, PreloadTakesTheSourcesOnly) {
  for (const char* rel :
       {"index.ts", "sub/types.d.ts", "UPPER.TS", "flows.ts", "sub/myflows.ts", "build/x.ts",
        "deep/node_modules/x.ts", "deep/dist/x.ts", ".git/x.ts", "coverage/x.ts", "notes.md"}) {
    dir_.Put(std::string("p/assemblyscript/assembly/") + rel, "export const a = 1;");
  }
  ASSERT_TRUE(p_.LoadAllTypeScriptASTs().ok());
  EXPECT_EQ(Keys(), (std::vector<std::string>{"assemblyscript/assembly/UPPER.TS",
                                              "assemblyscript/assembly/index.ts",
                                              "assemblyscript/assembly/sub/types.d.ts"}));
  std::lock_guard lock(p_.ast.mu);
  const ASTFileState& s = p_.ast.files.at(kIndex);
  EXPECT_EQ(s.path, dir_["p/" + std::string(kIndex)]);
  EXPECT_EQ(s.current_id, "n000001");
  EXPECT_EQ(s.indexed.file, kIndex);
  // The six are the file, the statement, its declaration list, the declaration, the name and the
  // number.
  EXPECT_EQ(s.indexed.nodes.size(), 6u);
}

// b.ts is a link that leads out of the project. Files are read in sorted order, so a.ts is cached
// before the failure and c.ts is never reached.
TEST_F(ASTCacheTest, PreloadFailures) {
  EXPECT_FALSE(p_.LoadAllTypeScriptASTs().ok());  // no source folder
  dir_.Put("p/assemblyscript/assembly/a.ts", "export const a = 1;");
  dir_.Put("outside.ts", "export const b = 1;");
  std::filesystem::create_symlink(dir_["outside.ts"], dir_["p/assemblyscript/assembly/b.ts"]);
  dir_.Put("p/assemblyscript/assembly/c.ts", "export const c = 1;");
  const base::Status loaded = p_.LoadAllTypeScriptASTs();
  ASSERT_FALSE(loaded.ok());
  // The message names the file relative to the source folder, not by its cache key.
  EXPECT_EQ(loaded.error().message().rfind("parse b.ts: ", 0), 0u) << loaded.error().message();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"assemblyscript/assembly/a.ts"}));
}

// The mode 0640 is set on purpose, so that a new file with default permissions put in the old
// one's place would show.
TEST_F(ASTCacheTest, PersistPrintsOverTheFileKeepingItsMode) {
  dir_.Put("p/a.ts", "const a = 1;");
  ASSERT_EQ(::chmod(dir_["p/a.ts"].c_str(), 0640), 0);
  (void)p_.Footer();  // the snapshot the footer reports changes against
  EXPECT_EQ(SetNumber("a.ts", "2"), "export const a = 2;\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir_["p/a.ts"].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left beside it, and the builder's own write is not reported.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_["p"]), {}), 1);
  EXPECT_EQ(p_.Footer().find("Changed files"), std::string::npos);
}

// If the write replaced the link itself, link.ts would read correctly but real.ts would keep its
// old text, so both are checked.
TEST_F(ASTCacheTest, PersistWritesThroughALinkInsideTheProject) {
  dir_.Put("p/real.ts", "const a = 1;");
  std::filesystem::create_symlink("real.ts", dir_["p/link.ts"]);
  EXPECT_EQ(SetNumber("link.ts", "3"), "export const a = 3;\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_["p/link.ts"]));
  EXPECT_EQ(Slurp("real.ts"), "export const a = 3;\n");
}

// After another writer changed the file, an edit starts from the newer text, and the new
// tree's nodes never take an id the entry handed out before.
TEST_F(ASTCacheTest, EditsStartFromTheFileOnDisk) {
  dir_.Put("p/a.ts", "const a = 1;");
  ASSERT_EQ(SetNumber("a.ts", "2"), "export const a = 2;\n");
  // Same size, so only the content tells.
  dir_.Put("p/a.ts", "export const b = 7;\n");
  // Both texts are 20 bytes long, so a comparison by size alone would miss the change and print
  // the old constant a.
  EXPECT_EQ(SetNumber("a.ts", "8"), "export const b = 8;\n");
  std::lock_guard lock(p_.ast.mu);
  const ASTFileState& s = p_.ast.files.at("a.ts");
  // The first tree used n000001 to n000006, so the six nodes read afresh run from n000007, the
  // root, to n000012.
  EXPECT_EQ(s.indexed.root_id, "n000007");
  EXPECT_EQ(s.current_id, "n000007");
  EXPECT_EQ(s.indexed.nodes.rbegin()->first, "n000012");
}

// One file passes through each operation in turn, and every step relies on the state the one
// before it left.
TEST_F(ASTCacheTest, WriteDeleteAndRenameKeepTheCacheInStep) {
  dir_.Put("p/a.ts", "const a = 1;");
  Sessions sessions(timers_);
  const OpEnv env{dir_.path(), "s1", sessions, nullptr};
  // readast reads the file afresh and leaves the cache alone.
  EXPECT_NE(ReadAST(env, p_, "a.ts", {}).find("\"rootId\":\"n000001\""), std::string::npos);
  EXPECT_TRUE(Keys().empty());
  ASSERT_EQ(SetNumber("a.ts", "2"), "export const a = 2;\n");
  ASSERT_EQ(Keys(), std::vector<std::string>{"a.ts"});

  FileWrite(p_, "a.ts", {{"content", "const z = 5;"}});
  // The write drops the entry, so the next edit parses the new text and finds z instead of a.
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(SetNumber("a.ts", "6"), "export const z = 6;\n");

  FileRename(p_, "a.ts", {{"to", "sub/b.ts"}});
  ASSERT_EQ(Keys(), std::vector<std::string>{"sub/b.ts"});
  {
    // A rename moves the entry instead of dropping it. The persisting call gets only the state and
    // no key, so the names stored inside must follow the file.
    std::lock_guard lock(p_.ast.mu);
    const ASTFileState& s = p_.ast.files.at("sub/b.ts");
    EXPECT_EQ(s.file, "sub/b.ts");
    EXPECT_EQ(s.path, dir_["p/sub/b.ts"]);
    EXPECT_EQ(s.indexed.file, "sub/b.ts");
  }
  // Shows that the moved entry still works: the edit lands in the new file.
  EXPECT_EQ(SetNumber("sub/b.ts", "9"), "export const z = 9;\n");

  FileDelete(p_, "sub/b.ts");
  EXPECT_TRUE(Keys().empty());
}

// The edit must fail without bringing the deleted file back from the cached tree, and the stale
// entry must go.
TEST_F(ASTCacheTest, AFileGoneBeneathItsTreeIsDropped) {
  dir_.Put("p/a.ts", "const a = 1;");
  ASSERT_EQ(SetNumber("a.ts", "2"), "export const a = 2;\n");
  ASSERT_EQ(::unlink(dir_["p/a.ts"].c_str()), 0);
  EXPECT_EQ(SetNumber("a.ts", "3").rfind("error: ", 0), 0u);
  EXPECT_TRUE(Keys().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_["p/a.ts"]));
  std::lock_guard lock(p_.ast.mu);
  EXPECT_EQ(p_.ASTReindexAndPersist(nullptr, "").error().message(), "missing state");
}

// An npm on PATH that installs nothing and succeeds, for the life of the object.
class QuietNpm {
 public:
  QuietNpm() : saved_(std::getenv("PATH")) {
    // Needs no other program from PATH: the shell is named by its full path and exit is built into
    // it.
    bin_.Put("npm", "#!/bin/sh\nexit 0\n");
    ::chmod(bin_["npm"].c_str(), 0755);
    ::setenv("PATH", bin_.path().c_str(), 1);
  }
  // The body runs before bin_ is destroyed, so PATH is restored while the folder still exists.
  ~QuietNpm() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir bin_;
  std::string saved_;
};

// The same project is opened twice, first clean and then with a link leading outside, to show that
// a failed index still leaves an open project.
TEST(OpenProject, PreloadsTheTreesAndReportsWhatCannotBeRead) {
  TempDir dir;
  base::ManualTimers timers;
  Sessions sessions(timers);
  const QuietNpm npm;
  dir.Put("p/manifest.json", "{}");
  dir.Put("p/assemblyscript/assembly/a.ts", "export const a = 1;");
  const OpEnv env{dir.path(), "s1", sessions, base::Background()};
  const std::string opened = ProjectOpen(env, "p");
  ASSERT_EQ(opened.rfind("Opened gene project: p\n", 0), 0u) << opened;
  {
    // The inner block gives up the lock before the project is opened again.
    const auto project = sessions.Get("s1");
    std::lock_guard lock(project->ast.mu);
    EXPECT_EQ(project->ast.files.size(), 1u);
    EXPECT_TRUE(project->ast.files.contains("assemblyscript/assembly/a.ts"));
  }
  dir.Put("secret.ts", "export const s = 1;");
  std::filesystem::create_symlink(dir["secret.ts"], dir["p/assemblyscript/assembly/b.ts"]);
  const std::string reopened = ProjectOpen(env, "p");
  EXPECT_EQ(reopened.rfind("Opened project, but failed to index TypeScript ASTs: parse b.ts: ", 0),
            0u)
      << reopened;
  EXPECT_NE(reopened.find("\nAssistant: you can still proceed, but AST operations may fail until "
                          "resolved.\n\t\t------------------------\n\t\tProject directory: "),
            std::string::npos)
      << reopened;
  // The project is the session's all the same, with the trees read before the failure.
  const auto project = sessions.Get("s1");
  ASSERT_NE(project, nullptr);
  std::lock_guard lock(project->ast.mu);
  EXPECT_EQ(project->ast.files.size(), 1u);
}

}  // namespace
}  // namespace genebuilder
