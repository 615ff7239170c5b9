/*
 * Checks the journal tool from the outside and its helpers on their own. The JournalToolTest cases
 * send calls through JournalTool::Call against real files in a test folder, then compare both the
 * answers and the files left behind; time moves by hand, so the sweep can be tested without
 * waiting. Within one such case the steps build on each other, because the session keeps its open
 * journal from call to call. The later suites need no folder: they cover the cutting of long
 * answers, the tool record, the finding of entries, and the reading and writing of dates.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/utf8.h"
#include "coreTools/journal/answer_parts.h"
#include "coreTools/journal/dates.h"
#include "coreTools/journal/journal.h"
#include "coreTools/journal/testing/journal_fixture_test.h"

namespace journal {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Two entries, the first with an ordinary heading inside it.
const char* const kNotes =
    "---\n"
    "title: Notes\n"
    "---\n"
    "\n"
    "# Notes\n"
    "### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)\n"
    "one\n"
    "#### inner heading\n"
    "inner line\n"
    "### Entry added: Monday, 08:00:00, 14 December 2026 (2026-12-14T08:00:00Z)\n"
    "two\n";

// Gives each test its own tool over timers that move when the test advances them.
class JournalToolTest : public JournalFolder {
 protected:
  // The base class goes first because Init takes the journal folder from the configuration, which
  // has to point at the test's folder by then.
  void SetUp() override {
    JournalFolder::SetUp();
    ASSERT_TRUE(tool_.Init().ok());
  }
  // Null data reaches the handlers as an empty text, and the fixed default session makes
  // successive calls work on the same open journal.
  base::Result<schemas::MCPToolResult> Call(const std::string& op, const base::Json& data = nullptr,
                                            const std::string& session = "s1") {
    return CallIn(tool_, session, op, data);
  }

  // Declared before `tool_` and so destroyed after it, as the tool needs its timers to the end.
  base::ManualTimers timers_;
  JournalTool tool_{timers_};
};

// Runs one session through a table of calls whose order matters. The refused first step already
// creates default.md, which is why the listing finds two journals and gives default 19 bytes, the
// length of "# Journal: default" and its newline. The steps up to the opening of notes work on
// default, the later ones on notes.
TEST_F(JournalToolTest, OperationsAnswerAndRefuseAsTheyShould) {
  Put("notes.md", kNotes);
  // Four things the listing must pass over: another extension, a backup copy, an upper-case
  // extension and a directory with a fitting name.
  Put("README.txt", "not a journal");
  Put("old.md.bak", "a copy");
  Put("Upper.MD", "other case");
  std::filesystem::create_directory(dir_ / "folder.md");
  const std::string long_form =
      R"([A-Z][a-z]+day, \d\d [A-Z][a-z]+ \d{4}, \d\d:\d\d:\d\d [+-]\d{4})";
  // Entry 1 as read_entry gives it: the "#### inner heading" line is gone, the line under it has
  // stayed.
  const std::string entry1 =
      "### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)\n"
      "one\ninner line\n";
  // The data covers how an entry number is read: 2.9 is cut to 2, " +2 and then some" counts as 2
  // although the answer repeats it in full, "x" counts as 0, and twenty nines stop at
  // 9223372036854775807, the largest 64-bit signed value. Numbers outside 1 to 2 are then refused
  // by range.
  struct Step {
    const char* operation;
    base::Json data;
    bool ok;
    std::string expected;  // a regular expression over the whole text or error
  } steps[] = {
      {"", nullptr, false, "string tool parameter is required and must be a string"},
      {"List_Journals", nullptr, false, "string tool parameter is required and must be a string"},
      {"list_journals", nullptr, true,
       "Active journal: default\nFound 2 journals in the journal directory:\n\n"
       "id: 1 - default \\(19 bytes, last modified: " +
           long_form +
           "\\)\n"
           "id: 2 - notes \\(" +
           std::to_string(std::strlen(kNotes)) + " bytes, last modified: " + long_form + "\\)\n"},
      {"list_entries", nullptr, true, "The current journal has no entries\\."},
      {"read_entry", "1", true, "The current journal has no entries\\."},
      {"read_entry", "", false, "read entry operation requires an entry number"},
      {"add_entry", "", false, "entry operation requires a journal entry"},
      {"add_entry", 42, true, "Active journal: default\nEntry added to journal 'default'\\."},
      {"open_journal", "", false, "open operation requires a journal name"},
      {"open_journal", "../up", false, "invalid journal name .*"},
      {"open_journal", "back\\slash", false, "invalid journal name .*"},
      {"open_journal", "tab\there", false, "invalid journal name .*"},
      {"open_journal", "c1\xc2\x85", false, "invalid journal name .*"},
      {"open_journal", "notes", true,
       "Previous journal: default\nJournal notes opened successfully\\."},
      {"list_entries", nullptr, true,
       "Active journal: notes\nSections:\n\nEntry 1: Sunday, 13 December 2026, 13:50:15 \\+0100\n"
       "Entry 2: Monday, 14 December 2026, 08:00:00 \\+0000\n"},
      {"read_entry", "1", true,
       "Active journal: notes\nEntry #1:\n\n" +
           std::regex_replace(entry1, std::regex(R"([()+])"), R"(\$&)")},
      {"read_entry", " +2 and then some", true,
       "Active journal: notes\nEntry # \\+2 and then some:\n\n### Entry added: Monday.*\ntwo\n"},
      {"read_entry", 2.9, true,
       "Active journal: notes\nEntry #2:\n\n### Entry added: Monday[^\n]*\ntwo\n"},
      {"read_entry", "x", false,
       "entry number 0 is out of range, there are 2 entries in the current journal"},
      {"read_entry", -3, false,
       "entry number -3 is out of range, there are 2 entries in the current journal"},
      {"read_entry", "99999999999999999999", false,
       "entry number 9223372036854775807 is out of range, there are 2 entries in the current "
       "journal"},
      {"read_journal", nullptr, true,
       "Active journal: notes\n content:\n\n# Notes\n### Entry added: Sunday[^\n]*\none\n"
       "#### inner heading\ninner line\n### Entry added: Monday[^\n]*\ntwo\n"
       "## Journal opened on: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d+)? [+-]\\d{4} \\S+ "
       "m=\\+\\d+\\.\\d{9}\n"},
  };
  // The last step also shows that read_journal leaves out the front matter, as its content begins
  // at "# Notes", and ends with the heading of the time the journal was opened.
  for (const auto& step : steps) {
    const auto r = Call(step.operation, step.data);
    const std::string got = r.ok() ? r->val.get<std::string>() : r.error().message();
    EXPECT_EQ(r.ok(), step.ok) << step.operation << " " << step.data << ": " << got;
    EXPECT_TRUE(std::regex_match(got, std::regex(step.expected)))
        << step.operation << " " << step.data << "\n got: " << got << "\nwanted: " << step.expected;
  }
  // The default journal was written at the first call and with its entry; the journal
  // switched from keeps no copy, the one switched to does.
  EXPECT_TRUE(std::regex_match(
      Get("default.md"), std::regex("# Journal: default\n### Entry added: [^\n]+\n42\n\n\n\n")))
      << Get("default.md");
  EXPECT_FALSE(Exists("default.md.bak"));
  // The copy holds the file byte for byte as it was before the switch, front matter included.
  EXPECT_EQ(Get("notes.md.bak"), kNotes);
}

// An unknown operation fails, yet it has already opened and rewritten default.md: front matter
// keys sorted, CRLF line ends turned into LF. The heading with the opening time, which
// read_journal shows, is not in the file.
TEST_F(JournalToolTest, FirstCallOpensDefaultWhateverItAsks) {
  Put("default.md", "---\nb: 2\na: 1\n---\n\n# Mine\r\n## empty\r\nkept\r\n");
  EXPECT_FALSE(Call("no_such_operation").ok());
  // Rewritten in the normal form at once, the file as it was kept beside it.
  EXPECT_EQ(Get("default.md"), "---\na: 1\nb: 2\n---\n\n# Mine\n## empty\nkept\n");
  EXPECT_EQ(Get("default.md.bak"), "---\nb: 2\na: 1\n---\n\n# Mine\r\n## empty\r\nkept\r\n");
  // Opening the same journal again writes it, and copies it anew.
  EXPECT_EQ(TextOf(Call("open_journal", "default")),
            "Previous journal: default\nJournal default opened successfully.");
  // The copy now equals the file, since what was copied this time was already in the normal form.
  EXPECT_EQ(Get("default.md.bak"), Get("default.md"));

  // With both files gone, a second session starts from nothing: it writes a journal of just the
  // title line, and there is no earlier file to copy.
  std::filesystem::remove(dir_ / "default.md");
  std::filesystem::remove(dir_ / "default.md.bak");
  (void)Call("list_entries", nullptr, "s2");
  EXPECT_EQ(Get("default.md"), "# Journal: default\n");
  EXPECT_FALSE(Exists("default.md.bak"));
}

// An empty session id stands for a caller without a session. Two such calls meet in the same
// journal, while the session "other" gets its own default.
TEST_F(JournalToolTest, CallersWithoutSessionShareOneJournal) {
  EXPECT_EQ(TextOf(Call("open_journal", "shared", "")),
            "Previous journal: default\nJournal shared opened successfully.");
  EXPECT_TRUE(TextOf(Call("read_journal", nullptr, "")).starts_with("Active journal: shared\n"));
  EXPECT_TRUE(
      TextOf(Call("read_journal", nullptr, "other")).starts_with("Active journal: default\n"));
}

// Follows a new journal from memory to disk and back, as the two can differ: a blank entry exists
// in memory alone, and "#" lines inside an entry become headings once the file is parsed again.
TEST_F(JournalToolTest, NewJournalHasNoFileUntilItsFirstWrite) {
  (void)TextOf(Call("open_journal", "fresh"));
  EXPECT_FALSE(Exists("fresh.md"));
  // The listing goes by the files in the folder, so a journal that is open but unwritten does not
  // appear.
  EXPECT_EQ(TextOf(Call("list_journals")).find("- fresh ("), std::string::npos);
  // Blank text stays in memory but is not written.
  (void)TextOf(Call("add_entry", "   "));
  // The write took place, but the blank entry left neither its heading nor its text in the file.
  EXPECT_EQ(Get("fresh.md"), "# Journal: fresh\n");
  EXPECT_NE(TextOf(Call("read_journal")).find("\n   \n"), std::string::npos);
  (void)TextOf(Call("add_entry", "line one\n# Big\n## Sub\nunder sub\n\nlast"));
  // Number 2, because the blank entry is still number 1 in memory. The text comes back complete,
  // with the three empty lines that follow an added entry.
  const std::string before = TextOf(Call("read_entry", "2"));
  EXPECT_TRUE(before.ends_with("\nline one\n# Big\n## Sub\nunder sub\n\nlast\n\n\n\n")) << before;
  // Read back from the file, the lines that begin with "#" are headings of their own:
  // their heading lines leave the entry, their lines stay.
  (void)TextOf(Call("open_journal", "fresh"));
  // The same entry is now number 1: the blank one was not in the file, so reopening the journal
  // lost it and the numbers moved up.
  const std::string after = TextOf(Call("read_entry", "1"));
  EXPECT_TRUE(after.ends_with(")\nline one\nunder sub\n\nlast\n\n\n\n")) << after;
  EXPECT_EQ(Count(Get("fresh.md"), "### Entry added: "), 1);
}

// Removing the folder makes writes fail, which has to be reported without losing text. Adding,
// switching and listing each fail with their own message, and the folder is then put back to see
// what the session still holds.
TEST_F(JournalToolTest, WriteFailuresAreReportedAndTheJournalKept) {
  (void)TextOf(Call("add_entry", "before"));
  std::filesystem::remove_all(dir_);
  const auto add = Call("add_entry", "lost folder");
  ASSERT_FALSE(add.ok());
  // The prefix appears twice because the failed write and the operation that asked for it each put
  // it in front.
  EXPECT_TRUE(add.error().message().starts_with(
      "failed to write journal file: failed to write journal file: "))
      << add.error().message();
  // Switching saves the current journal first; as that fails, the session stays with default
  // instead of dropping its unwritten entry.
  const auto open = Call("open_journal", "elsewhere");
  ASSERT_FALSE(open.ok());
  EXPECT_TRUE(open.error().message().starts_with(
      "failed to save current journal: failed to write journal file: "))
      << open.error().message();
  const auto list = Call("list_journals");
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(list.error().message().starts_with("failed to read journal directory: "));
  // The session kept its journal with the unwritten entry, which the next write brings in.
  std::filesystem::create_directory(dir_);
  (void)TextOf(Call("add_entry", "after"));
  // "lost folder" is in the file although its own call returned an error: the entry stayed in
  // memory, and the next successful write took it along.
  const std::string file = Get("default.md");
  EXPECT_NE(file.find("\nbefore\n"), std::string::npos);
  EXPECT_NE(file.find("\nlost folder\n"), std::string::npos);
  EXPECT_NE(file.find("\nafter\n"), std::string::npos);
}

// A name whose files cannot exist is refused before the session lets go of its journal; the
// longest name that fits is written, switched from and written again like any other.
TEST_F(JournalToolTest, NamesTooLongForAFileAreRefusedAndTheJournalKept) {
  (void)TextOf(Call("add_entry", "before"));
  // The limit comes from the longest file name made from a journal name, the temporary one: 255
  // bytes less the 14 of its ending leave 241.
  const std::size_t longest = 255 - std::string_view(".md.tmp-XXXXXX").size();
  // 242 is the telling size: with ".md" it makes 245 bytes and would fit, but the temporary name
  // would need 256. At 300 even the plain file name is too long.
  for (const std::size_t size : {longest + 1, std::size_t{300}, std::size_t{5000}}) {
    const auto open = Call("open_journal", std::string(size, 'n'));
    ASSERT_FALSE(open.ok()) << size;
    EXPECT_TRUE(open.error().message().ends_with(
        ": it is " + std::to_string(size) + " bytes long, and a journal file name allows at most " +
        std::to_string(longest)))
        << open.error().message();
  }
  // The refused names changed nothing: the session still has default open and can write it.
  EXPECT_EQ(TextOf(Call("add_entry", "after")),
            "Active journal: default\nEntry added to journal 'default'.");
  const std::string fitting(longest, 'f');
  EXPECT_EQ(TextOf(Call("open_journal", fitting)),
            "Previous journal: default\nJournal " + fitting + " opened successfully.");
  (void)TextOf(Call("add_entry", "in the long one"));
  // Leaving the long-named journal writes it once more, so its temporary file name has to fit here
  // too.
  EXPECT_EQ(TextOf(Call("open_journal", "default")),
            "Previous journal: " + fitting + "\nJournal default opened successfully.");
  EXPECT_NE(Get(fitting + ".md").find("\nin the long one\n"), std::string::npos);
  const std::string file = Get("default.md");
  EXPECT_NE(file.find("\nbefore\n"), std::string::npos);
  EXPECT_NE(file.find("\nafter\n"), std::string::npos);
}

// Moves the clock by hand past the one-hour limit for two sessions that start at minute 0. "idle"
// is last used at minute 0, so its journal is still open at 60 and closed by 65; "busy" is last
// used at 30, so its journal is open at 90 and closed by 95. The ".bak" files tell from outside
// whether a journal is open.
TEST_F(JournalToolTest, IdleJournalsAreClosedByTheSweep) {
  // A second tool on the fixture's timers; the fixture's own tool has been initialised and already
  // has one timer waiting.
  JournalTool tool(timers_);
  // Every build of a server initialises the tool again; one sweep runs all the same.
  const schemas::MCPTool record = JournalToolRecord(tool);
  for (int build = 0; build < 3; ++build)
    ASSERT_TRUE(record.init_tool().ok());
  EXPECT_EQ(timers_.pending(), 2u);  // this tool's and the fixture's

  // A journal's ".bak" copy lies beside it while a session holds it open.
  Put("work.md", "# Work\n");
  // The CRLF line end serves the last check on this file: it can turn into LF only if the journal
  // is written.
  Put("busy.md", "# Busy\r\n");
  (void)TextOf(CallIn(tool, "idle", "open_journal", "work"));
  (void)TextOf(CallIn(tool, "busy", "list_entries"));
  timers_.Advance(minutes(30));
  (void)TextOf(CallIn(tool, "busy", "open_journal", "busy"));
  // Changes the file behind the session's back while it is open. The session adds nothing of its
  // own, so closing must keep this new content and not put the old one back.
  Put("busy.md", "# Busy\r\nchanged meanwhile\r\n");
  timers_.Advance(minutes(30));
  EXPECT_TRUE(Exists("work.md.bak")) << "an hour idle is not more than an hour";
  timers_.Advance(minutes(5));
  EXPECT_FALSE(Exists("work.md.bak")) << "closed at the sweep after more than an hour";
  timers_.Advance(minutes(25));
  // Minute 90 is exactly one hour after the last call of "busy", and the limit has to be passed,
  // not just reached.
  EXPECT_TRUE(Exists("busy.md.bak"));
  timers_.Advance(minutes(5));
  EXPECT_FALSE(Exists("busy.md.bak"));
  EXPECT_EQ(Get("busy.md"), "# Busy\nchanged meanwhile\n") << "written as it closed";

  // The next call of a closed session starts again with "default".
  EXPECT_TRUE(
      TextOf(CallIn(tool, "idle", "read_journal")).starts_with("Active journal: default\n"));
  // The sweep has already forgotten this session, and closing it again is answered with a text,
  // not an error.
  EXPECT_EQ(tool.CloseJournalForSession("busy").value_or(""), "No journal open for this session.");
  EXPECT_EQ(tool.CloseJournalForSession("idle").value_or(""),
            "Journal 'default' closed successfully for session.");
  // Still one waiting timer for each tool, after many sweeps and two explicit closes.
  EXPECT_EQ(timers_.pending(), 2u);
}

// A journal of 72 MB, as any MCP client may grow one: each answer holds a bounded part of it,
// says what was left out, and the newest entries are the ones it shows.
TEST_F(JournalToolTest, AnswersOfAHugeJournalAreBoundedAndSayWhatIsLeftOut) {
  // Each entry takes about 1,093 bytes, so the loop writes some 66,000 of them. The 600 lines of
  // the newest entry come to about 606,000 bytes, more than one answer may hold.
  const std::string filler(1000, 'x');
  // The title is the first section and so not an entry; the numbering starts with the heading
  // after it.
  std::string text = "# Journal: default\n";
  int entries = 0;
  while (text.size() < 72'000'000) {
    ++entries;
    text +=
        "### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)\n"
        "entry " +
        std::to_string(entries) + " " + filler + "\n";
  }
  // The newest entry alone is larger than an answer: it is read from its start.
  text += "### Entry added: Monday, 08:00:00, 14 December 2026 (2026-12-14T08:00:00Z)\n";
  for (int i = 0; i < 600; ++i)
    text += "last " + std::to_string(i) + " " + filler + "\n";
  Put("default.md", text);

  const std::size_t most = kAnswerBytes + 400;  // the part and the lines about it
  const std::string journal = TextOf(Call("read_journal"));
  EXPECT_LE(journal.size(), most);
  EXPECT_NE(journal.find("bytes before them are left out. list_entries lists every entry"),
            std::string::npos)
      << journal.substr(0, 400);
  // The newest lines, from the start of a line of the newest entry, up to the journal's end.
  const std::size_t shown = journal.find(" content:\n\n") + 11;
  // The newest entry's heading lies too far back to fit, so the part begins at a line inside that
  // entry, and at the line's start.
  EXPECT_EQ(journal.substr(shown, 5), "last ");
  EXPECT_NE(journal.find("last 599 " + filler + "\n### Journal opened on: "), std::string::npos);

  const std::string list = TextOf(Call("list_entries"));
  EXPECT_LE(list.size(), most);
  EXPECT_NE(list.find("older ones are left out"), std::string::npos);
  // The entries shown keep their numbers in the whole journal, so a number from a shortened list
  // still works with read_entry.
  EXPECT_NE(list.find("Entry " + std::to_string(entries + 1) + ": Monday"), std::string::npos);
  // The colon and blank matter: without them the text would also be found in "Entry 10" and the
  // like.
  EXPECT_EQ(list.find("Entry 1: "), std::string::npos);

  // Here the start of the entry is kept, where read_journal keeps the end; the answer closes at a
  // line end, not in the middle of a line.
  const std::string newest = TextOf(Call("read_entry", entries + 1));
  EXPECT_LE(newest.size(), most);
  EXPECT_NE(newest.find("only its first"), std::string::npos);
  EXPECT_NE(newest.find("### Entry added: Monday"), std::string::npos);
  EXPECT_TRUE(newest.ends_with(filler + "\n"));
  // An entry that the list leaves out can still be read by its number, and one that fits carries
  // no remark about missing text.
  const std::string first = TextOf(Call("read_entry", 1));
  EXPECT_TRUE(first.ends_with("entry 1 " + filler + "\n")) << first.substr(0, 200);
  EXPECT_EQ(first.find("left out"), std::string::npos);
}

// A newest entry of one line longer than an answer: read_journal shows the line's end, and
// read_entry gives the entry in parts that join into the whole of it.
TEST_F(JournalToolTest, AnEntryOfOneLongLineIsReadInParts) {
  // The running number in the text makes each stretch different, so a part taken from the wrong
  // place cannot pass for the right one.
  std::string line;  // three-byte characters among others, so that a cut may fall inside one
  while (line.size() < 400'000)
    line += "日本 " + std::to_string(line.size()) + " ";
  // The three empty lines at the end match what add_entry writes, and they must survive the
  // joining of the parts as well.
  const std::string newest =
      "### Entry added: Tuesday, 08:00:00, 15 December 2026 (2026-12-15T08:00:00Z)\n" + line +
      "\n\n\n\n";
  Put("default.md",
      "# Journal: default\n"
      "### Entry added: Monday, 08:00:00, 14 December 2026 (2026-12-14T08:00:00Z)\nshort\n" +
          newest);

  const std::string journal = TextOf(Call("read_journal"));
  EXPECT_LE(journal.size(), kAnswerBytes + 400);
  EXPECT_NE(journal.find("beginning inside a line longer than an answer"), std::string::npos)
      << journal.substr(0, 400);
  const std::size_t shown = journal.find(" content:\n\n") + 11;
  // The shown text up to its first newline is the end of the long line, without the empty lines
  // and the opening heading that follow.
  const std::string tail = journal.substr(shown, journal.find('\n', shown) - shown);
  // The part must use nearly all its room; 200 bytes are allowed for what comes after the line.
  EXPECT_GT(tail.size(), kAnswerBytes - 200);
  EXPECT_TRUE(line.ends_with(tail));
  EXPECT_TRUE(base::IsValidUtf8(tail));

  // Reads the entry as a client would: ask for "2", then repeat with the "2 from N" that the
  // answer itself proposes, until an answer proposes nothing more.
  std::string joined, data = "2";
  int parts = 0;
  // The bound of ten ends the test should the answers go on proposing further parts.
  for (; parts < 10; ++parts) {
    const std::string answer = TextOf(Call("read_entry", data));
    EXPECT_LE(answer.size(), kAnswerBytes + 400);
    const std::string head = "Entry #" + data + ":\n\n";
    ASSERT_NE(answer.find(head), std::string::npos) << answer.substr(0, 400);
    const std::string part = answer.substr(answer.find(head) + head.size());
    EXPECT_TRUE(base::IsValidUtf8(part));
    joined += part;
    std::smatch next;
    if (!std::regex_search(answer, next, std::regex("read_entry with \"(2 from \\d+)\""))) break;
    if (parts == 0)
      EXPECT_NE(answer.find("cut inside a line longer than an answer"), std::string::npos);
    // Copies the match before `answer`, into which `next` points, goes out of scope.
    data = next[1];
  }
  // The loop is left before the count goes up for the last answer, so 1 stands for two answers.
  EXPECT_EQ(parts, 1) << "two parts";
  EXPECT_EQ(joined, newest);
  // The offset counts bytes from 0, so the entry's size is the first value with nothing left to
  // show.
  const auto past = Call("read_entry", "2 from " + std::to_string(newest.size()));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message(), "entry 2 has " + std::to_string(newest.size()) +
                                        " bytes, no part of it begins at byte " +
                                        std::to_string(newest.size()));
}

// NewestSections keeps the end of a journal. It prefers to begin at an entry heading, then at a
// line, and cuts inside a line only when the line is too long for any part.
TEST(JournalAnswerParts, CutWhereAReaderCanStart) {
  // Builds a section as if parsed, with the heading in `original_text` alone; type and text stay
  // empty because the expected texts come from the original heading.
  const auto section = [](std::string heading, std::vector<std::string> lines) {
    Section s{.section_type = "", .text = "", .lines = {}, .original_text = std::move(heading)};
    for (auto& l : lines)
      s.lines.push_back({std::move(l), ""});
    return s;
  };
  // `most` counts bytes. With 25, the two entries of 24 and 21 bytes do not fit together, so the
  // newer one is shown. With 12, "two" and "three" take 10 with their newlines, and "one" would
  // make it 14. With 6, one byte goes to the newline and the other five hold two "é" of two bytes
  // each, the fifth being half a character.
  struct Case {
    const char* name;
    std::vector<Section> sections;
    std::size_t most;
    std::string text;
  } cases[] = {
      {"whole", {section("# T", {"a"})}, 20, "# T\na\n"},
      {"from the oldest entry that fits",
       {section("", {}), section("### Entry added: 1", {"aaaa"}),
        section("### Entry added: 2", {"b"})},
       25,
       "### Entry added: 2\nb\n"},
      {"from a line, no entry heading fitting",
       {section("# T", {"one", "two", "three"})},
       12,
       "two\nthree\n"},
      {"the end of one long line, from a character's start",
       {section("# T", {"ééééé"})},
       6,
       "éé\n"},
      {"a line longer than a part is cut inside, not left out",
       {section("# T", {"x"}), section("### Entry added: 1", {"ééééé", "", ""})},
       9,
       "ééé\n\n\n"},
      {"a line that a part could hold whole is left for a later part",
       {section("# T", {"x"}), section("### Entry added: 1", {"abcd", "", ""})},
       6,
       "\n\n"},
      {"an entry that fits whole is shown rather than a line's end",
       {section("### Entry added: 1", {std::string(50, 'a')}),
        section("### Entry added: 2", {"b"})},
       30,
       "### Entry added: 2\nb\n"},
  };
  // The last three cases settle when a line is cut. At 9 bytes the line of 11 can fit no part, so
  // its last three "é" fill the 6 bytes left by three newlines. At 6 bytes "abcd" with its newline
  // takes 5 and could be shown whole elsewhere, so just the two empty lines remain. At 30 bytes
  // the entry of 21 is shown and the other 9 stay unused.
  for (const Case& c : cases) {
    const AnswerPart part = NewestSections(ViewOf(c.sections), c.most);
    EXPECT_EQ(part.text, c.text) << c.name;
    EXPECT_LE(part.text.size(), c.most) << c.name;
  }
}

// PartFrom goes forward from an offset and prefers to stop at a line end. With 7 bytes for "ab",
// "cd" and "ef" it stops after 6, not in front of a lone "f". The line of four "é" takes 9 bytes
// with its newline, more than the 6 of a part, so it is cut between characters.
TEST(JournalAnswerParts, PartsReadInTurnGiveTheWholeTextBack) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t most;
    std::vector<std::string> parts;
  } cases[] = {
      {"whole", "short", 10, {"short"}},
      {"at line ends", "ab\ncd\nef", 7, {"ab\ncd\n", "ef"}},
      {"inside a line longer than a part, between characters", "h\néééé\nz", 6, {"h\néé", "éé\nz"}},
      {"one line without a break", "ééé", 5, {"éé", "é"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    // The second condition ends the loop if a part fails to move forward, since a text cannot have
    // more non-empty parts than bytes.
    for (std::size_t from = 0; from < c.text.size() && parts.size() <= c.text.size();) {
      const AnswerPart part = PartFrom(c.text, from, c.most);
      EXPECT_LE(part.text.size(), c.most) << c.name;
      EXPECT_EQ(part.from, from) << c.name;
      parts.push_back(part.text);
      // The end of one part is the start of the next, with no byte skipped or repeated; the texts
      // in the table rely on it.
      from = part.end();
    }
    EXPECT_EQ(parts, c.parts) << c.name;
  }
  // An offset inside a character moves on to the next character's start.
  EXPECT_EQ(PartFrom("ééé", 3, 10).text, "é");
}

// Guards what MCP clients see of the tool: names, flags, and the operations in their order.
TEST(JournalToolRecord, DescribesTheTool) {
  base::ManualTimers timers;
  JournalTool tool(timers);
  const schemas::MCPTool record = JournalToolRecord(tool);
  EXPECT_EQ(record.name, "Journal");
  EXPECT_EQ(record.title, "Journal Tool");
  EXPECT_TRUE(record.description.starts_with("\n\t"));
  // Three of the flags are not set by JournalToolRecord, so this also holds their defaults to
  // false.
  EXPECT_EQ(std::make_tuple(record.read_only, record.destructive, record.idempotent,
                            record.cacheable, record.open_world),
            std::make_tuple(false, true, false, false, true));
  EXPECT_EQ(record.task_support, "forbidden");
  ASSERT_EQ(record.params.size(), 2u);
  EXPECT_EQ(record.params[0].name, "journal_operation");
  EXPECT_TRUE(record.params[0].required);
  EXPECT_EQ(record.params[0].string_enum,
            (std::vector<std::string>{"list_journals", "open_journal", "read_journal",
                                      "list_entries", "read_entry", "add_entry"}));
  EXPECT_EQ(record.params[1].name, "journal_data");
  EXPECT_FALSE(record.params[1].required);
  EXPECT_EQ(timers.pending(), 0u);  // the sweep starts with the first server build
}

// Shows which headings open an entry. Three '#', the words with their colon and a non-empty text
// in final parentheses are needed, but that text need not be a date, as "(s)" passes. Even a
// proper entry heading is passed over when it is the first section of the file.
TEST(JournalEntries, AreFoundFromTheirHeaders) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> entries;
  } cases[] = {
      {"first section is never an entry",
       "### Entry added: a (2026-01-01T00:00:00Z)\nx\n### Entry added: b (s)\ny\n",
       {"### Entry added: b (s)\ny\n"}},
      {"text before the first heading is the first section",
       "intro\n### Entry added: a (s)\nx\n",
       {"### Entry added: a (s)\nx\n"}},
      {"other headings drop out, their lines stay",
       "# T\n## before\nb\n### Entry added: a (s)\nx\n## Sub\ny\n#### deeper\nz\n",
       {"### Entry added: a (s)\nx\ny\nz\n"}},
      {"a header needs its level, its words and a stamp in parentheses",
       "# T\n#### Entry added: a (s)\n### Entry added: a ()\n### Entry added a (s)\n"
       "### Entry added: () (s)\nx\n",
       {"### Entry added: () (s)\nx\n"}},
  };
  for (const auto& c : cases) {
    MarkdownFile f;
    f.Parse(c.file);
    EXPECT_EQ(EntriesOf(ViewOf(f.sections)), c.entries) << c.name;
  }
}

// TZ set for one scope, and put back.
class ZoneScope {
 public:
  // Copies the old value, as the pointer from getenv may not survive the setenv that follows. The
  // variable belongs to the whole process, so no other thread should use the environment
  // meanwhile.
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~ZoneScope() {
    // An unset TZ has to be unset again: an empty value would not mean the same to the C library.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    // Makes the C library take up the restored zone at once.
    tzset();
  }

 private:
  // Empty when TZ was not set before.
  std::optional<std::string> old_;
};

// One moment in three zones, one of them with a half-hour offset: 12:50:15 at UTC is 13:50:15 in
// Berlin and 09:20:15 in St John's. The quarter second shows in the opening text alone, as ".25"
// without a trailing zero. "UTC0" describes itself, while the two named zones need the system's
// time zone data.
TEST(JournalDates, FormsInTwoZones) {
  // 2026-12-13T12:50:15.25Z
  const WallTime t = WallTime(std::chrono::seconds(1797166215)) + std::chrono::milliseconds(250);
  struct Case {
    const char* tz;
    const char* header;
    const char* long_form;
    const char* opened_on;  // up to the seconds since start
  } cases[] = {
      {"UTC0", "### Entry added: Sunday, 12:50:15, 13 December 2026 (2026-12-13T12:50:15Z)",
       "Sunday, 13 December 2026, 12:50:15 +0000", "2026-12-13 12:50:15.25 +0000 UTC m="},
      {"Europe/Berlin",
       "### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)",
       "Sunday, 13 December 2026, 13:50:15 +0100", "2026-12-13 13:50:15.25 +0100 CET m="},
      {"America/St_Johns",
       "### Entry added: Sunday, 09:20:15, 13 December 2026 (2026-12-13T09:20:15-03:30)",
       "Sunday, 13 December 2026, 09:20:15 -0330", "2026-12-13 09:20:15.25 -0330 NST m="},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.tz);
    EXPECT_EQ(EntryHeader(t), c.header) << c.tz;
    EXPECT_EQ(LongLocal(t), c.long_form) << c.tz;
    // The comparison stops at "m=", since the seconds after it depend on how long the process has
    // been running.
    EXPECT_TRUE(OpenedOnText(t, std::chrono::steady_clock::now()).starts_with(c.opened_on))
        << OpenedOnText(t, std::chrono::steady_clock::now());
  }
  ZoneScope zone("UTC0");
  // On a whole second the fraction disappears together with its point. The 26 characters reach up
  // to the blank after the offset, so the empty steady-clock time has no effect on the result.
  EXPECT_EQ(OpenedOnText(WallTime(std::chrono::seconds(1797166215)), {}).substr(0, 26),
            "2026-12-13 12:50:15 +0000 ");
}

// A stamp is printed in the offset it carries, so the result does not depend on TZ and no zone is
// set here. Refused are a date that does not exist (29 February 2026, while 2024 is a leap year),
// hour 24, a blank in place of "T", a missing offset or one without its colon, a point without
// digits, and text after the end.
TEST(JournalDates, StampsReadAsTheyWereWritten) {
  struct Case {
    const char* text;
    const char* long_form;  // "" when refused
  } cases[] = {
      {"2026-12-13T13:50:15+01:00", "Sunday, 13 December 2026, 13:50:15 +0100"},
      {"2026-12-14T08:00:00Z", "Monday, 14 December 2026, 08:00:00 +0000"},
      {"2026-12-13T03:00:00.123456-05:30", "Sunday, 13 December 2026, 03:00:00 -0530"},
      {"2024-02-29T23:59:59Z", "Thursday, 29 February 2024, 23:59:59 +0000"},
      {"2026-02-29T00:00:00Z", ""},
      {"2026-12-13 13:50:15Z", ""},
      {"2026-12-13T13:50:15", ""},
      {"2026-12-13T24:00:00Z", ""},
      {"2026-12-13T13:50:15+0100", ""},
      {"2026-12-13T13:50:15Zjunk", ""},
      {"2026-12-13T13:50:15.Z", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto stamp = ParseRfc3339(c.text);
    EXPECT_EQ(stamp ? LongForm(*stamp) : "", c.long_form) << c.text;
  }
}

}  // namespace
}  // namespace journal
