/*
 * Checks how journal text is read, rewritten and stored, using real files in the fixture's folder.
 * Some tests send a file through a read and a write and compare the result with exact text; others
 * inspect the model, build one by hand or copy a file. Two make the write fail and check that the
 * old content is still there, and these do their work only where Isolated reports that it is
 * inside the surroundings they asked for.
 */
#include "coreTools/journal/markdown_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/isolated.h"
#include "coreTools/journal/testing/journal_fixture_test.h"

namespace journal {
namespace {

namespace fs = std::filesystem;

class JournalFile : public JournalFolder {
 protected:
  // Reads the file into a fresh model and writes it back; the new content.
  std::string RoundTrip(const std::string& content) {
    Put("j.md", content);
    MarkdownFile f{.path = PathOf("j.md")};
    EXPECT_TRUE(f.Read().ok());
    EXPECT_TRUE(f.Write().ok());
    return Get("j.md");
  }
};

// Each case names one rule, with the file before and after a read and a write. In the first, the
// YAML comment is lost, the flow list becomes a block list and nested keys move from two blanks to
// four, while the body is unchanged.
TEST_F(JournalFile, FixturesRoundTrip) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"front matter re-serialised, keys sorted, one empty line after",
       "---\ntitle: Days\n# a comment\ntags: [a, b]\nmeta:\n  z: 1\n  a: 2\n---\n\n# Days\nfirst\n",
       "---\nmeta:\n    a: 2\n    z: 1\ntags:\n    - a\n    - b\ntitle: Days\n---\n\n# "
       "Days\nfirst\n"},
      {"empty front matter", "---\n---\n# T\n", "---\n{}\n---\n\n# T\n"},
      {"leading empty line dropped, others kept", "\n# T\n\nx\n\n", "# T\n\nx\n\n"},
      {"no heading: one leading section", "just text\nmore\n", "just text\nmore\n"},
      {"blank-only leading section dropped", "  \n\n  \n", ""},
      {"text before the first heading kept", "intro\n## A\na\n", "intro\n## A\na\n"},
      {"blank sections dropped, level one kept", "# Top\n## Empty\n\n  \n### None\n## Full\nx\n",
       "# Top\n## Full\nx\n"},
      {"CRLF normalised, last line ended", "# T\r\nline one\r\nline two",
       "# T\nline one\nline two\n"},
      {"indented heading keeps its indentation", "  ## Sub heading\n  body\n",
       "  ## Sub heading\n  body\n"},
      {"unclosed front matter stays as text", "---\ntitle: x\n# H\nbody\n",
       "---\ntitle: x\n# H\nbody\n"},
      {"front matter that is not a mapping stays as text", "---\n- a\n- b\n---\n# H\nx\n",
       "---\n- a\n- b\n---\n# H\nx\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundTrip(c.in), c.out) << c.name;
}

TEST_F(JournalFile, NestedFrontMatterReadsBackTheSame) {
  const std::string once = RoundTrip(
      "---\nitems:\n  - name: a\n    n: 1\n  - b\n  - []\nnote: 'x: y'\nempty: {}\n---\nbody\n");
  // The first pass settles key order and style, so a second pass has to give identical text.
  EXPECT_EQ(RoundTrip(once), once);
  // Cuts out the YAML between the fences. The opening "---\n" is 4 bytes; with the closing match
  // at p, the length p - 3 ends just after the line break at p, since 4 + (p - 3) = p + 1.
  const YAML::Node back = YAML::Load(once.substr(4, once.find("\n---\n") - 3));
  EXPECT_EQ(back["items"][0]["name"].as<std::string>(), "a");
  EXPECT_EQ(back["items"][0]["n"].as<int>(), 1);
  EXPECT_EQ(back["items"][1].as<std::string>(), "b");
  EXPECT_EQ(back["items"][2].size(), 0u);
  EXPECT_EQ(back["note"].as<std::string>(), "x: y");
  EXPECT_TRUE(back["empty"].IsMap());
  EXPECT_TRUE(once.ends_with("---\n\nbody\n")) << once;
}

TEST_F(JournalFile, ReadsTitleSectionsAndLineKinds) {
  Put("k.md",
      "# Journal One\n#tag rest of it\n- [x] done\n```\n![img](a.png)\n- item\n> quote\n| a |\n"
      "12. twelve\n- [ ]\nplain\n###\n");
  MarkdownFile f{.path = PathOf("k.md")};
  ASSERT_TRUE(f.Read().ok());
  EXPECT_EQ(f.title, "Journal One");
  EXPECT_FALSE(f.front_matter.has_value());
  ASSERT_EQ(f.sections.size(), 3u);
  EXPECT_EQ(f.sections[1].section_type, "#tag");
  EXPECT_EQ(f.sections[1].text, "rest of it");
  EXPECT_EQ(f.sections[2].section_type, "###");
  std::vector<std::string> kinds;
  for (const auto& l : f.sections[1].lines)
    kinds.push_back(l.line_type);
  // The kinds follow the nine lines below "#tag". The eighth is "- " because "- [ ]" has no words
  // after its box.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"- [%] ", "```", "![", "- ", "> ", "| ", "%. ", "- ", ""}));
  MarkdownFile missing{.path = PathOf("missing.md")};
  EXPECT_FALSE(missing.Read().ok());
}

TEST_F(JournalFile, AddedSectionsAndLinesAreWrittenAsGiven) {
  MarkdownFile f{.path = "/elsewhere/new.md"};
  f.AddSection("# New");
  f.AddSection("### Entry added: today (now) ");
  EXPECT_EQ(f.sections[1].section_type, "###");
  EXPECT_EQ(f.sections[1].text, "Entry added: today (now)");
  f.sections[1].AddLine("second");
  f.sections[1].AddLineAtIndex("first", 0);
  // Index 2 equals the number of lines at this point, so this appends.
  f.sections[1].AddLineAtIndex("third", 2);
  f.AddSection("## never filled");
  ASSERT_TRUE(f.Write().ok());  // the name only, in the journal folder
  EXPECT_EQ(Get("new.md"), "# New\n### Entry added: today (now) \nfirst\nsecond\nthird\n");
  struct stat st {};
  ASSERT_EQ(stat(PathOf("new.md").c_str(), &st), 0);
  // 0022 stands for the write bits of group and others; the check presumes a umask that clears
  // both.
  EXPECT_EQ(st.st_mode & 0022, 0u);  // the umask applies to a new file
  // No temporary file is left beside the journal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(JournalFile, CopyKeepsBytesAndMode) {
  Put("a.md", "# A\r\nbytes\n");
  // Narrower than the usual mode of a new file, so a copy made without the source's bits would
  // show.
  fs::permissions(PathOf("a.md"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(CopyFile(PathOf("a.md"), PathOf("a.md.bak")).ok());
  EXPECT_EQ(Get("a.md.bak"), "# A\r\nbytes\n");
  EXPECT_EQ(fs::status(PathOf("a.md.bak")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto missing = CopyFile(PathOf("none.md"), PathOf("x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("failed to open source file: "));
}

// As any user who is not root meets it (root may write any file).
TEST_F(JournalFile, ReadOnlyFileIsNotReplaced) {
  if (!base::testing::Isolated({.not_root = true}).inside) return;
  Put("ro.md", "# Kept\n");
  fs::permissions(PathOf("ro.md"), fs::perms::owner_read);
  MarkdownFile f{.path = PathOf("ro.md")};
  f.AddSection("# Other");
  // A rename needs write permission on the folder alone and could replace a read-only file, so the
  // test pins that Write refuses with an error from opening the target.
  const auto written = f.Write();
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().message().starts_with("open " + PathOf("ro.md") + ": "));
  EXPECT_EQ(Get("ro.md"), "# Kept\n");
}

// On a disk that is full: the new text cannot be written, and the journal stays as it was.
TEST_F(JournalFile, AFullDiskKeepsTheOldFile) {
  const auto where = base::testing::Isolated({.small_disk_kib = 64});
  if (!where.inside) return;
  {
    std::unique_lock lock(registrymanager::ConfigLock());
    // Write stores into the configured folder, whatever folder the model's path names, so the
    // setting has to point at the small disk.
    registrymanager::CurrentConfig().journal_dir = where.small_disk;
  }
  const std::string path = where.small_disk + "/full.md";
  std::ofstream(path, std::ios::binary) << "# Kept\n";
  {
    std::ofstream filler(where.small_disk + "/filler", std::ios::binary);
    const std::string page(4096, 'x');
    // Flushing each page brings a failed write to light at once instead of leaving it in the
    // stream's buffer. The loop ends when the disk takes no more.
    while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
    }
  }
  MarkdownFile f{.path = path};
  // These 8200 bytes are more than two of the filler's pages, so space too small for one more page
  // cannot hold them. The "#" type gets the section written although it has no lines.
  f.AddSection("# Other\n" + std::string(8192, 'y'));
  const auto written = f.Write();
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message().find("No space left on device"), std::string::npos)
      << written.error().message();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Kept\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(where.small_disk))
    ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

}  // namespace
}  // namespace journal
