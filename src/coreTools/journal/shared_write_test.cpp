#include "coreTools/journal/shared_write.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "coreTools/journal/testing/journal_fixture_test.h"

extern char** environ;

namespace journal {
namespace {

using SharedWrite = JournalFolder;

// Every "<session>-<i>" entry of each writer is in the file exactly once, under the title.
void ExpectEveryEntryOnce(const std::string& file, const std::vector<std::string>& sessions,
                          int per_session) {
  for (const auto& session : sessions) {
    for (int i = 0; i < per_session; ++i)
      EXPECT_EQ(Count(file, "\n" + session + "-" + std::to_string(i) + "\n"), 1) << session << i;
  }
  EXPECT_EQ(Count(file, "### Entry added: "), static_cast<int>(sessions.size()) * per_session);
  EXPECT_TRUE(file.starts_with("# Journal: default\n###")) << file.substr(0, 80);
  EXPECT_EQ(Count(file, "# Journal: "), 1);
}

TEST_F(SharedWrite, ModelTakesInWhatAnotherWriterAdded) {
  Put("j.md", "# J\n");
  MarkdownFile mine{.path = PathOf("j.md")};
  FileSync sync;
  ASSERT_TRUE(ReadSynced(mine, sync));
  mine.AddSection("### mine");
  mine.sections.back().AddLine("my line");
  // Another writer appends meanwhile.
  Put("j.md", "# J\n### theirs\ntheir line\n");
  ASSERT_TRUE(WriteMerged(mine, sync).ok());
  EXPECT_EQ(Get("j.md"), "# J\n### theirs\ntheir line\n### mine\nmy line\n");
  // Nothing changed since: the model is written as it is, its own added sections once.
  mine.AddSection("### again");
  mine.sections.back().AddLine("x");
  ASSERT_TRUE(WriteMerged(mine, sync).ok());
  EXPECT_EQ(Get("j.md"), "# J\n### theirs\ntheir line\n### mine\nmy line\n### again\nx\n");
  // A file removed meanwhile is written whole again.
  std::filesystem::remove(dir_ / "j.md");
  ASSERT_TRUE(WriteMerged(mine, sync).ok());
  EXPECT_EQ(Get("j.md"), "# J\n### theirs\ntheir line\n### mine\nmy line\n### again\nx\n");
  EXPECT_TRUE(Exists(".j.md.lock"));
  EXPECT_EQ(LockPathFor("/a/b/default.md"), "/a/b/.default.md.lock");
}

TEST_F(SharedWrite, SessionsOfOneProcessLoseNoEntries) {
  base::ManualTimers timers;
  JournalTool tool(timers);
  ASSERT_TRUE(tool.Init().ok());
  constexpr int kEntries = 40;
  const std::vector<std::string> sessions = {"a", "b", "c"};
  {
    std::vector<std::jthread> writers;
    for (const auto& s : sessions) {
      writers.emplace_back([&tool, s] {
        for (int i = 0; i < kEntries; ++i) {
          const auto r = CallIn(tool, s, "add_entry", s + "-" + std::to_string(i));
          EXPECT_TRUE(r.ok()) << r.error().message();
        }
      });
    }
  }
  ExpectEveryEntryOnce(Get("default.md"), sessions, kEntries);
  // A session's next write takes in all the others wrote: it sees their entries too.
  (void)TextOf(CallIn(tool, "a", "add_entry", "last"));
  const std::string listed = TextOf(CallIn(tool, "a", "list_entries"));
  EXPECT_NE(listed.find("Entry 121: "), std::string::npos);
  EXPECT_EQ(listed.find("Entry 122: "), std::string::npos);
}

// Starts the helper; it waits for a byte on `go` before it writes.
pid_t SpawnAppender(const std::string& folder, const std::string& session, int count, int go) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, go, STDIN_FILENO);
  const std::string n = std::to_string(count);
  const char* argv[] = {JOURNAL_APPEND_HELPER, folder.c_str(), session.c_str(), n.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, JOURNAL_APPEND_HELPER, &actions, nullptr,
                             const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST_F(SharedWrite, ProcessesLoseNoEntries) {
  constexpr int kEntries = 40;
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const std::vector<std::string> others = {"p1", "p2"};
  std::vector<pid_t> pids;
  for (const auto& s : others) {
    pids.push_back(SpawnAppender(dir_.string(), s, kEntries, go[0]));
    ASSERT_GT(pids.back(), 0);
  }
  ::close(go[0]);
  base::ManualTimers timers;
  JournalTool tool(timers);
  ASSERT_TRUE(tool.Init().ok());
  // Both start at once, while this process writes too.
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  ::close(go[1]);
  for (int i = 0; i < kEntries; ++i)
    ASSERT_TRUE(CallIn(tool, "here", "add_entry", "here-" + std::to_string(i)).ok());
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ExpectEveryEntryOnce(Get("default.md"), {"here", "p1", "p2"}, kEntries);
}

}  // namespace
}  // namespace journal
