// A child process runs one operation and dies by SIGKILL at its n-th step, for every n
// until the operation gets through; after each death the data must still be whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// Ends the loop for an operation that never gets through. One with s steps finishes at n = s + 1,
// and that must stay below this value, so 398 steps are the most a tested operation may take.
constexpr int kMaxSteps = 400;

// True when the child finished before its n-th step.
bool RunKilledAt(int n, const std::function<void()>& op) {
  const pid_t pid = fork();
  // The hook is set in the child alone, so the parent's own calls run without it. SIGKILL cannot
  // be caught: no destructor or cleanup runs, as in a real crash.
  if (pid == 0) {
    int steps = 0;
    SetCrashPointHook([&steps, n] {
      if (++steps == n) raise(SIGKILL);
    });
    op();
    // _exit skips exit handlers and destructors, so the child neither removes the parent's data
    // folder nor goes on as a second test run.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a normal exit with 0 counts as finished. For an operation of five steps, n from 1 to 5
  // ends in a kill and n = 6 returns true.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Put(const std::string& path, std::string content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(base::WriteFile(path, content, 0640).ok());
}

// Whether some file under `folder` (the trash included) holds exactly `content`.
bool Somewhere(const std::string& folder, const std::string& content) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // The whole content is compared, so a half-written copy does not count as a surviving one.
    if (e.is_regular_file() && ReadText(e.path()) == content) return true;
  }
  return false;
}

// Big enough that a copy takes several steps.
const std::string kNew(200 * 1024, 'N');
// Differs from kNew in letter and length, so neither can be taken for the other, even when cut
// short.
const std::string kOld(150 * 1024, 'O');

// Runs setup, operation and check for n = 1, 2, 3 and so on, until the operation finishes or a
// check fails. Setup and check run in the parent, the operation in the child, so check can judge
// it only by what is on disk and by the finished flag.
template <typename Setup, typename Op, typename Check>
void EveryKillPoint(Setup setup, Op op, Check check) {
  int n = 1;
  for (; n <= kMaxSteps; ++n) {
    // A new folder each round, since the previous death may have left the old one half changed.
    DataFolder folder;
    setup(folder);
    const bool finished = RunKilledAt(n, [&] { op(); });
    SCOPED_TRACE("killed at step " + std::to_string(n));
    check(folder, finished);
    if (finished || ::testing::Test::HasFailure()) break;
  }
  EXPECT_LT(n, kMaxSteps) << "the operation never finished";
  // Finishing at n = 1 means that the hook was never called, so nothing was killed and the checks
  // prove nothing.
  EXPECT_GT(n, 1) << "the operation passed no step";
}

TEST(CrashSafety, RenameOverwriteKeepsSourceOrTargetWhole) {
  for (const bool folder_target : {false, true}) {
    SCOPED_TRACE(folder_target ? "over a folder" : "over a file");
    EveryKillPoint(
        [&](DataFolder& f) {
          f.MakeSpace("ds");
          Put(f.Space("ds") + "/new.bin", kNew);
          Put(f.Space("ds") + (folder_target ? "/target/inner.bin" : "/target"), kOld);
        },
        [] {
          Call("rename", "ds",
               {{"source", "new.bin"}, {"destination", "target"}, {"overwrite", true}});
        },
        [&](DataFolder& f, bool finished) {
          const std::string space = f.Space("ds");
          // At each death the new content must be whole at one of its two names; the old content
          // may be still in place or already in the trash.
          const bool target_new = ReadText(space + "/target") == kNew;
          EXPECT_TRUE(target_new || ReadText(space + "/new.bin") == kNew);
          EXPECT_TRUE(Somewhere(space, kOld)) << "the replaced item is kept";
          if (finished) {
            EXPECT_TRUE(target_new);
            EXPECT_FALSE(std::filesystem::exists(space + "/new.bin"));
          }
        });
  }
}

TEST(CrashSafety, MoveKeepsEveryFileWholeOnOneSide) {
  // A plain file goes by rename, a plain folder into an existing one by a rename per
  // file; a folder holding a link goes by copy, check and delete.
  EveryKillPoint(
      [](DataFolder& f) {
        f.MakeSpace("src");
        f.MakeSpace("dst");
        Put(f.Space("src") + "/one.bin", kNew);
        Put(f.Space("src") + "/tree/a.bin", kNew);
        Put(f.Space("src") + "/tree/sub/b.bin", kOld);
        // The link is relative, so after the move it resolves inside dst and must lead to the new
        // tree/a.bin, not to the stale one put there next.
        std::filesystem::create_symlink("../a.bin", f.Space("src") + "/tree/sub/link");
        Put(f.Space("dst") + "/tree/a.bin", "stale");
        Put(f.Space("src") + "/merge/m.bin", kOld);
        Put(f.Space("src") + "/merge/deep/n.bin", kNew);
        Put(f.Space("dst") + "/merge/mine.txt", "mine");
      },
      [] {
        Call("move", "src", {{"destination", "dst"}, {"files", {"one.bin", "tree", "merge"}}});
      },
      [](DataFolder& f, bool finished) {
        struct Expect {
          const char* rel;
          const std::string& content;
        };
        for (const Expect& e :
             {Expect{"one.bin", kNew}, Expect{"tree/a.bin", kNew}, Expect{"tree/sub/b.bin", kOld},
              Expect{"merge/m.bin", kOld}, Expect{"merge/deep/n.bin", kNew}}) {
          // A file missing on one side reads as "<missing>", so both sides can be read without
          // asking first how far the move came.
          const std::string there = ReadText(f.Space("dst") + "/" + e.rel);
          const std::string here = ReadText(f.Space("src") + "/" + e.rel);
          EXPECT_TRUE(there == e.content || here == e.content) << e.rel;
          // A file under its final name is never cut short.
          EXPECT_TRUE(there == e.content || there == "<missing>" || there == "stale") << e.rel;
        }
        if (finished) {
          EXPECT_FALSE(std::filesystem::exists(f.Space("src") + "/tree"));
          EXPECT_FALSE(std::filesystem::exists(f.Space("src") + "/merge"));
          EXPECT_EQ(ReadText(f.Space("dst") + "/merge/mine.txt"), "mine");
          EXPECT_EQ(ReadText(f.Space("dst") + "/tree/sub/link"), kNew);
        }
      });
}

TEST(CrashSafety, RestoreOverAnItemKeepsBoth) {
  // Lives outside the rounds because setup fills it and the operation reads it; each round stores
  // the id of that round's trash entry, and the forked child inherits it.
  std::string id;
  EveryKillPoint(
      [&](DataFolder& f) {
        f.MakeSpace("ds");
        Put(f.Space("ds") + "/a.bin", kOld);
        id = Call("delete_files", "ds", {{"files", {"a.bin"}}}).json()["trashEntries"][0]["id"];
        Put(f.Space("ds") + "/a.bin", kNew);
      },
      [&] {
        Call("restore_trash", "ds", {{"ids", {id}}, {"overwrite", true}});
      },
      [](DataFolder& f, bool finished) {
        const std::string space = f.Space("ds");
        EXPECT_TRUE(Somewhere(space, kOld));
        // Overwriting must not lose the replaced file either, so both contents must exist
        // somewhere after every death and also after a full run.
        EXPECT_TRUE(Somewhere(space, kNew));
        if (finished) EXPECT_EQ(ReadText(space + "/a.bin"), kOld);
      });
}

}  // namespace
}  // namespace dataspace
