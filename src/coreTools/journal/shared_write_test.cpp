#include "coreTools/journal/shared_write.h"

#include <fcntl.h>
#include <malloc.h>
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

TEST_F(SharedWrite, AppendTakesInWhatAnotherWriterAdded) {
  const auto section = [](const std::string& heading, const std::string& line) {
    Section s = Section::Heading(heading);
    s.AddLine(line);
    return s;
  };
  Put("j.md", "# J\n");
  const auto shared = OpenShared(PathOf("j.md"));
  ASSERT_TRUE(shared->Current());
  // Another writer appends meanwhile.
  Put("j.md", "# J\n### theirs\ntheir line\n");
  auto at = shared->Append(std::nullopt, {section("### mine", "my line")});
  ASSERT_TRUE(at.ok()) << at.error().message();
  EXPECT_EQ(*at, 2u) << "after their two sections";
  EXPECT_EQ(Get("j.md"), "# J\n### theirs\ntheir line\n### mine\nmy line\n");
  // What is shared now is what the file holds, without reading it again.
  EXPECT_EQ(shared->Current()->md->sections.size(), 3u);
  // A blank section is held, not written; a file removed meanwhile is written whole again.
  std::filesystem::remove(dir_ / "j.md");
  ASSERT_TRUE(
      shared->Append(std::nullopt, {section("### blank", "  "), section("### again", "x")}).ok());
  EXPECT_EQ(Get("j.md"), "# J\n### theirs\ntheir line\n### mine\nmy line\n### again\nx\n");
  // A file that does not exist yet begins with the heading; one that does, without it.
  const auto fresh = OpenShared(PathOf("fresh.md"));
  EXPECT_FALSE(fresh->Current());
  ASSERT_TRUE(fresh->Append(Section::Heading("# Journal: fresh"), {section("### e", "1")}).ok());
  ASSERT_TRUE(fresh->Append(Section::Heading("# Journal: fresh"), {section("### e", "2")}).ok());
  EXPECT_EQ(Get("fresh.md"), "# Journal: fresh\n### e\n1\n### e\n2\n");
  EXPECT_TRUE(Exists(".j.md.lock"));
  EXPECT_EQ(LockPathFor("/a/b/default.md"), "/a/b/.default.md.lock");
}

// Bytes the allocator has handed out and not had back, whatever it keeps resident.
std::size_t Allocated() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Twelve sessions of one large journal hold one reading of it, see each other's entries at
// once, and hold nothing of it once they ended.
TEST_F(SharedWrite, SessionsShareOneJournalAndLetGoWhenTheyEnd) {
  std::string text = "# Journal: default\n";
  int entries = 0;
  while (text.size() < (8 << 20)) {
    text += "### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)\n" +
            std::to_string(++entries) + std::string(1000, 'x') + "\n";
  }
  Put("default.md", text);
  const std::size_t before = Allocated();
  {
    base::ManualTimers timers;
    JournalTool tool(timers);
    ASSERT_TRUE(tool.Init().ok());
    std::vector<std::string> sessions;
    for (int i = 0; i < 12; ++i) {
      sessions.push_back("s" + std::to_string(i));
      (void)TextOf(CallIn(tool, sessions.back(), "list_entries"));
    }
    EXPECT_EQ(SharedJournalCount(), 1u);
    const std::size_t during = Allocated();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Each session's own copy would be more than twelve times the file.
    EXPECT_LT(during - before, 3 * text.size()) << during - before;
#endif
    (void)TextOf(CallIn(tool, "s0", "add_entry", "from s0"));
    const std::string listed = TextOf(CallIn(tool, "s7", "read_entry", entries + 1));
    EXPECT_TRUE(listed.ends_with("\nfrom s0\n\n\n\n")) << listed.substr(0, 300);
    EXPECT_TRUE(Exists("default.md.bak"));
    for (const auto& s : sessions)
      tool.EndSession(s);
    EXPECT_EQ(SharedJournalCount(), 0u);
    EXPECT_FALSE(Exists("default.md.bak"));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::size_t after = Allocated();
    EXPECT_LT(after, before + (1 << 20)) << after - before;
#endif
    // A session that ended and calls again starts anew, as any new session.
    EXPECT_TRUE(TextOf(CallIn(tool, "s3", "list_entries")).starts_with("Active journal: default"));
    tool.EndSession("s3");
  }
  const std::string file = Get("default.md");
  EXPECT_EQ(Count(file, "\nfrom s0\n"), 1);
  EXPECT_EQ(Count(file, "### Entry added: "), entries + 1);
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
