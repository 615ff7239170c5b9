/*
 * Checks the journal service's file handling on a real folder: creating, reading, updating,
 * appending, deleting, listing and reading in parts. A fixture holds a service with a fixed clock,
 * so headings and created lines can be expected word for word. Tests place files with the folder
 * helpers, call the service, then compare the bytes on disk or the exact error text. The last test
 * runs the journal tool beside the service, since both append to one file.
 */
#include "serviceJournal/journal_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "coreTools/journal/dates.h"
#include "coreTools/journal/testing/journal_fixture_test.h"

namespace serviceJournal {
namespace {

namespace fs = std::filesystem;
using journal::Count;

// 2026-03-05 09:07:02 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1772701622));

class JournalServiceTest : public journal::JournalFolder {
 protected:
  // TZ is set before the service formats a time, so local times print as UTC and the expected
  // 09:07:02 holds in whatever zone the host is set to.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    JournalFolder::SetUp();
  }
  JournalService service{{.now = [] { return kNow; }}};
};

TEST(JournalNames, NewJournalNamesLoseEveryPathAndReservedCharacter) {
  // Two dots in a row become one underscore and a lone dot stays, so "..." gives "_.". The other
  // reserved characters give one underscore apiece: six after x make six. Spaces and multi-byte
  // letters pass unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c", "a_b_c"},       {"...", "_."},    {"a\\b", "a_b"},
      {"x*?\"<>|", "x______"},  {"..a..", "_a_"}, {"Meeting notes", "Meeting notes"},
      {"ünï côde", "ünï côde"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(SanitizeJournalName(in), want) << in;
}

TEST_F(JournalServiceTest, FirstStartMakesOnlyTheDefaultJournal) {
  fs::remove_all(dir_);
  ASSERT_TRUE(service.EnsureJournalDir().ok());
  EXPECT_EQ(Get("default.md"),
            "# Default Journal\n\nCreated: 2026-03-05 09:07:02\n\nWelcome to your journal!\n");
  auto listed = service.ListJournalEntries();
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "default.md");
  EXPECT_TRUE((*listed)[0].is_default);
  EXPECT_EQ((*listed)[0].full_path, PathOf("default.md"));
  // A default journal that exists is never written again.
  Put("default.md", "mine");
  ASSERT_TRUE(service.EnsureJournalDir().ok());
  EXPECT_EQ(Get("default.md"), "mine");
}

TEST_F(JournalServiceTest, CreateNamesTheFileAndWritesItsHeading) {
  struct Case {
    std::string name, content, file, text;
  };
  // The name is trimmed, sanitised, then given .md unless it already ends so in either case. The
  // heading takes the sanitised name before .md is added, which is why x.MD keeps its ending
  // there. Content that is not empty is stored byte for byte, without a heading.
  const std::vector<Case> cases = {
      {"Meeting notes", "", "Meeting notes.md",
       "# Meeting notes\n\nCreated: 2026-03-05 09:07:02\n\n"},
      {" a/b:c ", "", "a_b_c.md", "# a_b_c\n\nCreated: 2026-03-05 09:07:02\n\n"},
      {"x.MD", "", "x.MD", "# x.MD\n\nCreated: 2026-03-05 09:07:02\n\n"},
      {"given", "  as it is ", "given.md", "  as it is "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(service.CreateJournalEntry({c.name, c.content}).ok()) << c.name;
    EXPECT_EQ(Get(c.file), c.text) << c.name;
  }
  // Leads to the same file as "given" above; the refusal has to leave the first text in place.
  const auto again = service.CreateJournalEntry({"given.md", "other"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "journal entry 'given.md' already exists");
  EXPECT_EQ(Get("given.md"), "  as it is ");
  EXPECT_EQ(service.CreateJournalEntry({"  ", ""}).error().message(),
            "journal entry name is required");
}

TEST_F(JournalServiceTest, NamesLeadingOutOfTheFolderAreRefused) {
  // Shares the folder's path as a string prefix, as /tmp/j-sibling does with /tmp/j, so comparing
  // leading characters alone would accept it.
  const fs::path sibling = dir_.string() + "-sibling";
  fs::create_directories(sibling);
  std::ofstream(sibling / "x.md") << "outside";
  // One link is the file itself, the other a folder on the way to it; both names look contained
  // until links are resolved.
  fs::create_symlink(sibling / "x.md", dir_ / "link.md");
  fs::create_symlink(sibling, dir_ / "away");
  Put("inside.md", "in");
  fs::create_symlink(dir_ / "inside.md", dir_ / "alias.md");

  const std::string sibling_name = "../" + sibling.filename().string() + "/x.md";
  for (const std::string name : {"../other.md", sibling_name.c_str(), "link.md", "away/x.md"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(service.ReadJournalEntry(name).error().message(), "invalid file path");
    EXPECT_EQ(service.UpdateJournalEntry(name, "x").error().message(), "invalid file path");
    EXPECT_EQ(service.DeleteJournalEntry(name).error().message(), "invalid file path");
    EXPECT_EQ(service.AppendJournalEntry(name, "x").error().message(), "invalid file path");
    EXPECT_EQ(service.OpenJournalMonitor(name).error().message(), "invalid file path");
  }
  std::ifstream in(sibling / "x.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  // A link that stays inside is an ordinary name.
  EXPECT_EQ(*service.ReadJournalEntry("alias.md"), "in");
  fs::remove_all(sibling);
}

TEST_F(JournalServiceTest, AppendAddsTheHeadingAfterOneBlankLine) {
  const std::string heading = journal::EntryHeader(kNow);
  ASSERT_EQ(heading, "### Entry added: Thursday, 09:07:02, 05 March 2026 (2026-03-05T09:07:02Z)");
  // The separator depends on how the file ends. A missing final newline is added first, then one
  // more makes the blank line: "# T" gains two newlines, "# T\n" gains one, and an empty file
  // starts with just one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\n" + heading + "\nentry\n\n"},
      {"# T", "# T\n\n" + heading + "\nentry\n\n"},
      {"# T\n", "# T\n\n" + heading + "\nentry\n\n"},
  };
  for (const auto& [before, after] : cases) {
    Put("j.md", before);
    ASSERT_TRUE(service.AppendJournalEntry(" j.md ", "  entry \n").ok());
    EXPECT_EQ(Get("j.md"), after) << before;
  }
  EXPECT_EQ(service.AppendJournalEntry("j.md", " \n\t").error().message(),
            "entry content is required");
  EXPECT_EQ(service.AppendJournalEntry(" ", "x").error().message(), "journal name is required");
  // Append needs the old text, so a missing journal is a read failure and is not created.
  const auto missing = service.AppendJournalEntry("missing.md", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("failed to read journal: "))
      << missing.error().message();
  EXPECT_FALSE(Exists("missing.md"));
}

TEST_F(JournalServiceTest, ReadUpdateAndDelete) {
  Put("a.md", "old");
  EXPECT_EQ(*service.ReadJournalEntry(" a.md "), "old");
  ASSERT_TRUE(service.UpdateJournalEntry("a.md", " new ").ok());
  EXPECT_EQ(Get("a.md"), " new ");
  EXPECT_EQ(service.UpdateJournalEntry("b.md", "x").error().message(),
            "journal entry 'b.md' not found");
  EXPECT_FALSE(Exists("b.md"));
  EXPECT_TRUE(service.ReadJournalEntry("b.md").error().message().starts_with(
      "failed to read journal entry: "));

  // Makes sure default.md exists, so the refusal below is not a mere missing file. The padded name
  // shows that trimming comes before the comparison with the default.
  ASSERT_TRUE(service.EnsureJournalDir().ok());
  EXPECT_EQ(service.DeleteJournalEntry(" default.md ").error().message(),
            "cannot delete the default journal entry");
  EXPECT_TRUE(Exists("default.md"));
  ASSERT_TRUE(service.DeleteJournalEntry("a.md").ok());
  EXPECT_FALSE(Exists("a.md"));
  EXPECT_TRUE(service.DeleteJournalEntry("a.md").error().message().starts_with(
      "failed to delete journal entry: "));
}

// A page is sent a journal a bounded part at a time, newest first: the parts, read back to
// front, join into the file byte for byte, and each starts cleanly.
TEST_F(JournalServiceTest, PartsReadBackToFrontJoinIntoTheJournal) {
  // A part starts at an entry heading when it can, which leaves it somewhat short of the limit.
  // Three limits of text therefore need a fourth part; in the same way, two limits of plain lines,
  // cut at line starts, need three.
  std::string entries = "# Journal: big\n\n";
  for (int i = 0; entries.size() < 3 * kJournalPartBytes; ++i)
    entries += "### Entry added: x (2026-03-05T09:07:02Z)\nentry " + std::to_string(i) + " " +
               std::string(900, 'e') + "\n\n";
  std::string lines;
  while (lines.size() < 2 * kJournalPartBytes)
    lines += std::string(1000, 'l') + "\n";
  // One line longer than a part, of three-byte characters: a part ends inside one.
  const std::string letters = "a" + [] {
    std::string s;
    // Three bytes for each of L / 2 characters, with L the part limit, make about 1.5 L bytes and
    // so two parts. There is no newline to cut at, so the newer part has to start on a whole
    // character.
    for (int i = 0; i < kJournalPartBytes / 2; ++i)
      s += "\xE2\x82\xAC";
    return s;
  }();
  const struct {
    const char* name;
    const std::string& text;
    std::string_view starts_with;
    std::size_t parts;
  } cases[] = {
      {"entries", entries, "### Entry added:", 4},
      {"lines", lines, "lll", 3},
      {"one long line", letters, "\xE2\x82\xAC", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("big.md", c.text);
    auto part = service.ReadJournalPart(" big.md ");
    ASSERT_TRUE(part.ok()) << part.error().message();
    EXPECT_EQ(part->end, static_cast<std::int64_t>(c.text.size()));
    EXPECT_EQ(part->size, part->end);
    std::string joined = part->text;
    std::size_t parts = 1;
    // Walks from the newest part to the oldest: the start of one is passed as the end of the next,
    // until a part starts at 0. That oldest part skips the checks inside, as it begins with
    // whatever the file begins with.
    while (part->start > 0) {
      EXPECT_LE(part->text.size(), static_cast<std::size_t>(kJournalPartBytes));
      EXPECT_TRUE(part->text.starts_with(c.starts_with)) << part->text.substr(0, 40);
      const std::int64_t older = part->start;
      part = service.ReadJournalPart("big.md", older);
      ASSERT_TRUE(part.ok()) << part.error().message();
      ASSERT_EQ(part->end, older);
      joined.insert(0, part->text);
      ++parts;
    }
    // Compared as a bool, because EXPECT_EQ would print both large texts on a failure.
    EXPECT_TRUE(joined == c.text);
    EXPECT_EQ(parts, c.parts);
  }

  Put("small.md", "# T\n\nabc\n");
  // The file is 9 bytes long: no position, its exact end and a position past the end all give the
  // whole text.
  for (const std::optional<std::int64_t> before :
       std::vector<std::optional<std::int64_t>>{std::nullopt, 9, 99}) {
    auto whole = service.ReadJournalPart("small.md", before);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->text, "# T\n\nabc\n");
    EXPECT_EQ(whole->start, 0);
  }
  // A negative position counts as 0, which gives an empty part and no error.
  auto none = service.ReadJournalPart("small.md", -5);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->text, "");
  EXPECT_EQ(none->end, 0);
}

TEST_F(JournalServiceTest, PartsOfWhatIsNoJournalFail) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Its name
  // ends in .md, so the name alone does not rule it out.
  ASSERT_EQ(::mkfifo(PathOf("pipe.md").c_str(), 0600), 0);
  const auto pipe = service.ReadJournalPart("pipe.md");
  ASSERT_FALSE(pipe.ok()) << "a FIFO must not hold the call";
  EXPECT_TRUE(pipe.error().message().ends_with("is not a regular file")) << pipe.error().message();
  EXPECT_EQ(service.ReadJournalPart(" ").error().message(), "journal entry name is required");
  EXPECT_EQ(service.ReadJournalPart("../x.md").error().message(), "invalid file path");
  EXPECT_TRUE(service.ReadJournalPart("missing.md")
                  .error()
                  .message()
                  .starts_with("failed to read journal entry: "));
}

TEST_F(JournalServiceTest, ListKeepsMarkdownFilesNewestFirstWithTotals) {
  // The three journals hold 5, 3 and 1 bytes, the total of 9 checked below. The other two files
  // and the folder named like a journal must stay out of both the list and the totals.
  Put("old.md", "12345");
  Put("NOTES.MD", "123");
  Put("default.md.bak", "x");
  Put("notes.txt", "x");
  fs::create_directories(dir_ / "folder.md");
  Put("default.md", "1");
  const auto t = fs::file_time_type::clock::now();
  // Files written moments apart could share a timestamp, so two are moved back by set amounts and
  // default.md stays the newest.
  fs::last_write_time(dir_ / "old.md", t - std::chrono::hours(48));
  fs::last_write_time(dir_ / "NOTES.MD", t - std::chrono::hours(1));
  auto listed = service.ListJournalEntries();
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::vector<std::string> names;
  for (const auto& e : *listed)
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default.md", "NOTES.MD", "old.md"}));
  EXPECT_TRUE((*listed)[2].modified_time.ends_with("Z")) << (*listed)[2].modified_time;
  EXPECT_EQ((*listed)[2].modified_time.size(), 20u);
  auto stats = service.GetJournalStats();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->ToJson(), (base::Json{{"total_entries", 3}, {"total_size", 9}}));
}

TEST_F(JournalServiceTest, UnconfiguredFolderFailsEveryCall) {
  // An empty string from the callback means no folder. No application is set either, so the
  // monitor call also shows that the folder is checked before the application.
  JournalService none{{.folder = [] { return std::string(); }}};
  const std::string want = "journal directory not configured";
  EXPECT_EQ(none.EnsureJournalDir().error().message(), want);
  EXPECT_EQ(none.ListJournalEntries().error().message(), want);
  EXPECT_EQ(none.ReadJournalEntry("a.md").error().message(), want);
  EXPECT_EQ(none.AppendJournalEntry("a.md", "x").error().message(), want);
  EXPECT_EQ(none.OpenJournalMonitor("a.md").error().message(), want);
}

// The page appends while an agent appends through the journal tool: every entry of both
// lands once.
TEST_F(JournalServiceTest, PageAndToolAppendsRacingKeepBoth) {
  base::ManualTimers timers;
  journal::JournalTool tool(timers);
  ASSERT_TRUE(tool.Init().ok());
  (void)TextOf(CallIn(tool, "agent", "add_entry", "first"));
  constexpr int kEach = 25;
  {
    // Both threads are joined where this block ends, so the file is read after the last append.
    std::jthread page([this] {
      for (int i = 0; i < kEach; ++i) {
        const auto s = service.AppendJournalEntry("default.md", "page-" + std::to_string(i));
        EXPECT_TRUE(s.ok()) << s.error().message();
      }
    });
    std::jthread agent([&tool] {
      for (int i = 0; i < kEach; ++i)
        (void)TextOf(CallIn(tool, "agent", "add_entry", "tool-" + std::to_string(i)));
    });
  }
  const std::string file = Get("default.md");
  for (int i = 0; i < kEach; ++i) {
    // The newlines on both sides keep page-1 from also matching page-10 to page-19.
    EXPECT_EQ(Count(file, "\npage-" + std::to_string(i) + "\n"), 1) << i;
    EXPECT_EQ(Count(file, "\ntool-" + std::to_string(i) + "\n"), 1) << i;
  }
  // The entry added before the threads started is the odd one: 2 * 25 + 1 = 51.
  EXPECT_EQ(Count(file, "### Entry added: "), 2 * kEach + 1);
}

}  // namespace
}  // namespace serviceJournal
