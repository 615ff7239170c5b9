/*
 * Checks the glob matcher directly, and the find and disk_usage operations through Call on a real
 * folder tree. The fixture writes files whose names and sizes follow from their loop counters, so
 * the expected counts and sums can be worked out by hand. SetUp also records the size expected for
 * each top-level folder, which the disk usage test compares with the answer. The last test limits
 * the file descriptors, then lifts the limit to show that the failure does not linger.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/descriptors.h"
#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/glob.h"
#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  // Besides plain matches, the table pins backtracking ("a*b*c" lets its second star take "YbZ"),
  // sets, escapes, malformed patterns that match nothing, not even themselves, and "/", which no
  // star crosses. The long run of "a" would take very long in a matcher that retried every star.
  const std::vector<Case> cases = {
      {"*.md", "notes.md", true},
      {"*.md", "notes.MD", false},
      {"*.md", ".md", true},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?", "é", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[\\]]", "]", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[", "[", false},
      {"a[", "a", false},
      {"[]", "]", false},
      {"\\", "\\", false},
      {"[a-]", "a", false},
      {"*/x", "a/x", true},
      {"*", "a/b", false},
      {"report-2026-??.pdf", "report-2026-01.pdf", true},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
  }
}

class FindTree : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.MakeSpace("ds");
    // Each folder gets 100 files: 25 ".md", 25 ".MD" and 50 ".txt". Every tenth is an
    // "Annual-Report-", the others are "note-".
    for (int d = 0; d < 4; ++d) {
      for (int f = 0; f < 100; ++f) {
        const std::string ext = f % 4 == 0 ? ".md" : f % 4 == 1 ? ".MD" : ".txt";
        const std::string name =
            (f % 10 == 0 ? "Annual-Report-" : "note-") + std::to_string(f) + ext;
        const std::string rel = "dir" + std::to_string(d) + "/sub/" + name;
        // The size depends on both counters, so a file charged to the wrong folder shows up in the
        // sums: dir0 holds 34750 bytes and dir1 134750.
        const std::size_t size = static_cast<std::size_t>(d * 1000 + f * 7 + 1);
        folder_.Write("ds", rel, size);
        sizes_["dir" + std::to_string(d)] += static_cast<std::int64_t>(size);
        all_.push_back(rel);
      }
    }
    folder_.Write("ds", "top.txt", 11);
    folder_.Write("ds", "REPORT.md", 13);
    // The two files at the top, 11 + 13 bytes.
    sizes_["."] = 24;
    // Must show up in neither operation; its ".md" name would raise the glob count from 101 to
    // 102.
    folder_.Write("ds", ".trash/x/hidden.md", 1000);
    std::filesystem::create_directories(folder_.Space("ds") + "/empty/deeper");
  }

  // Returns the paths in answer order, so tests can check sorting too. The limit is well above the
  // 412 entries of the tree, which keeps a result on one page.
  std::vector<std::string> Find(const base::Json& data) {
    base::Json d = data;
    d["limit"] = 2000;
    const Answer a = Call("find", "ds", d);
    EXPECT_EQ(a.type, 0) << a.text;
    std::vector<std::string> out;
    // A failed call carries plain text instead of JSON, so it must not be parsed. EXPECT_EQ above
    // cannot leave a function that returns a value.
    if (a.type != 0) return out;
    for (const auto& item : a.json().value("items", base::Json::array()))
      out.push_back(item["path"]);
    return out;
  }

  DataFolder folder_;
  std::map<std::string, std::int64_t> sizes_;
  std::vector<std::string> all_;
};

TEST_F(FindTree, GlobNameAndType) {
  // 25 files in each of four folders plus "REPORT.md"; the ".MD" files stay out because the glob
  // is case-sensitive.
  EXPECT_EQ(Find({{"glob", "*.md"}}).size(), 4u * 25 + 1);
  EXPECT_EQ(Find({{"glob", "*.MD"}}).size(), 4u * 25);
  EXPECT_EQ(Find({{"nameContains", "Report"}}).size(), 4u * 10 + 1);
  // Of the reports 0, 10, ... 90 in a folder, only 10, 30, 50, 70 and 90 are ".txt", hence five.
  EXPECT_EQ(Find({{"nameContains", "report"}, {"glob", "*.txt"}}).size(), 4u * 5);
  EXPECT_EQ(Find({{"glob", "["}}).size(), 0u);
  EXPECT_EQ(Find({{"type", "DIR"}}),
            (std::vector<std::string>{"dir0", "dir0/sub", "dir1", "dir1/sub", "dir2", "dir2/sub",
                                      "dir3", "dir3/sub", "empty", "empty/deeper"}));
  EXPECT_EQ(Find({{"type", "file"}}).size(), 402u);
  EXPECT_EQ(Find({{"path", "dir2"}, {"type", "file"}, {"glob", "note-1?.txt"}}),
            (std::vector<std::string>{"dir2/sub/note-11.txt", "dir2/sub/note-14.txt",
                                      "dir2/sub/note-15.txt", "dir2/sub/note-18.txt",
                                      "dir2/sub/note-19.txt"}));
  EXPECT_EQ(
      Find({{"recursive", "no"}}),
      (std::vector<std::string>{"REPORT.md", "dir0", "dir1", "dir2", "dir3", "empty", "top.txt"}));
  // Descending order also turns round the entries of equal type: "dir0" comes last although
  // "empty" is a folder too.
  const auto typed = Find({{"recursive", false}, {"sortBy", "type"}, {"sortOrder", "desc"}});
  EXPECT_EQ(typed.front(), "top.txt");
  EXPECT_EQ(typed.back(), "dir0");

  EXPECT_EQ(Call("find", "ds", base::Json{{"type", "folder"}}).text,
            "data.type must be one of: any, file, dir.");
  EXPECT_EQ(Call("find", "ds", base::Json{{"path", "top.txt"}}).text,
            "data.path must point to an existing directory.");
  EXPECT_EQ(Call("find", "ds", base::Json{{"path", ".trash"}}).text,
            "data.path refers to reserved internal trash storage; use list_trash instead.");
  const Answer alias = Call("find", "ds", base::Json{{"folder", "docs"}});
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(alias.text.rfind("Missing required field \"path\". You sent \"folder\"", 0), 0u);
  EXPECT_EQ(Call("find", "").text, "parameter (dataspace name) is required for find.");

  // A find cursor is refused with another glob, accepted with another limit.
  const base::Json first = Call("find", "ds", base::Json{{"glob", "*.md"}, {"limit", 10}}).json();
  EXPECT_EQ(Call("find", "ds", base::Json{{"glob", "*.txt"}, {"cursor", first["nextCursor"]}}).type,
            4);
  EXPECT_EQ(Call("find", "ds",
                 base::Json{{"glob", "*.md"}, {"limit", 3}, {"cursor", first["nextCursor"]}})
                .type,
            0);
}

TEST_F(FindTree, DiskUsageSums) {
  const Answer a = Call("disk_usage", "ds");
  ASSERT_EQ(a.type, 0) << a.text;
  const base::Json du = a.json();
  std::int64_t total = 0;
  std::map<std::string, std::int64_t> got;
  for (const auto& f : du["folders"])
    got[f["path"]] = f["size"];
  for (const auto& [path, size] : sizes_)
    total += size;
  EXPECT_EQ(got, sizes_);  // "empty" holds no file and is not listed; the trash is not counted
  EXPECT_EQ(du["total"], total);
  EXPECT_EQ(du["dataspace"], "ds");
  EXPECT_EQ(du["totalHuman"], HumanReadableSize(total));

  folder_.MakeSpace("void");
  // Compares the raw text, so the order of the keys is pinned as well.
  EXPECT_EQ(Call("disk_usage", "void").text,
            R"({"dataspace":"void","total":0,"totalHuman":"0 B","folders":[]})");
}

TEST_F(FindTree, AWalkThatFindsNoDescriptorFailsItsCallAlone) {
  // Room for the top folder and one below it: the walk cannot open dir0/sub.
  base::testing::SetOutboundDescriptorRoom(2);
  const Answer short_of = Call("disk_usage", "ds");
  const Answer listed = Call("find", "ds", base::Json{{"glob", "*.md"}});
  // Lifts the limit before anything is checked; both answers were taken while it held.
  base::testing::SetDescriptorBudget(0);
  EXPECT_NE(short_of.type, 0);
  EXPECT_NE(
      short_of.text.find("Failed to measure disk usage: walk dir0/sub: no file descriptor left"),
      std::string::npos)
      << short_of.text;
  EXPECT_NE(listed.text.find("no file descriptor left"), std::string::npos) << listed.text;
  // With descriptors back, the same calls answer whole.
  EXPECT_EQ(Call("disk_usage", "ds").type, 0);
  EXPECT_EQ(Find({{"glob", "*.md"}}).size(), 4u * 25 + 1);
}

}  // namespace
}  // namespace dataspace
