/*
 * Runs stat, mkdir and rename through Call against a small data space on the real file system and
 * compares whole answers, wording included. Refusals are written as tables of request and expected
 * text and go through one shared checker. The successful cases also look at the disk afterwards,
 * and for a replacing rename at list_trash. Within a test the steps share the same folder, so a
 * later step can depend on what an earlier one moved or created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// Copies, because the originals sit in an unnamed namespace in path_ops.cpp and cannot be reached
// from here.
constexpr const char* kStatFormat = R"(Expected data format: {"path":"<relative_path_or_.>"})";
constexpr const char* kRenameFormat =
    R"(Expected data format: {"source":"<relative_path>","destination":"<relative_path>","overwrite":false})";
constexpr const char* kMkdirFormat = R"(Expected data format: {"paths":["dir1","dir2/subdir"]})";

class PathOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space has to exist before the writes and before space() is used for the link. Write
    // fills a file with the letter x, so a.txt reads "xxxxx" and can be recognised after a move.
    folder_.MakeSpace("ds");
    folder_.Write("ds", "a.txt", 5);
    folder_.Write("ds", "empty.txt", 0);
    folder_.Write("ds", "docs/b.txt", 7);
    folder_.Write("ds", "d/x.txt", 3);
    // A link inside the data space to a real folder outside it. Requests through out/ look
    // harmless as text and can be refused only by resolving the link.
    std::filesystem::create_directory_symlink("/tmp", space() + "/out");
  }
  std::string space() const { return folder_.Space("ds"); }
  DataFolder folder_;
};

// One request that must be refused; parameter is the data space name.
struct Refusal {
  const char* op;
  const char* parameter;
  base::Json data;
  std::string want;  // exact, or a prefix when it ends in "…"
};

void ExpectRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    const Answer a = Call(c.op, c.parameter, c.data);
    // Refusals carry type 4, successes type 0.
    EXPECT_EQ(a.type, 4) << c.op << " " << c.data.dump() << ": " << a.text;
    if (c.want.ends_with("…")) {
      // The mark takes several bytes in UTF-8, so its length is measured rather than taken as 1.
      // The prefix form serves answers whose tail this test does not pin down, such as the reason
      // after "rename failed: ".
      const std::string prefix = c.want.substr(0, c.want.size() - std::string("…").size());
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test.
      EXPECT_EQ(a.text.rfind(prefix, 0), 0u) << a.text;
    } else {
      EXPECT_EQ(a.text, c.want) << c.op << " " << c.data.dump();
    }
  }
}

TEST_F(PathOps, StatAnswers) {
  const Answer root = Call("stat", "ds", base::Json::object());
  ASSERT_EQ(root.type, 0) << root.text;
  EXPECT_EQ(root.json()["path"], "");
  EXPECT_EQ(root.json()["type"], "dir");
  // A path that is not a string counts as no path and gives the root. The full text is compared,
  // including the modified time, which works because stat changes nothing in the folder.
  EXPECT_EQ(Call("stat", "ds", {{"path", 7}}).text, root.text);
  EXPECT_EQ(Call("stat", "ds", {{"path", "."}}).text, root.text);

  // The doubled slash is cleaned, and the answer shows the clean form.
  const base::Json file = Call("stat", "ds", {{"path", "docs//b.txt"}}).json();
  EXPECT_EQ(file["path"], "docs/b.txt");
  EXPECT_EQ(file["size"], 7);
  EXPECT_EQ(file["sizeHuman"], "7 B");
  EXPECT_TRUE(file["modified"].get<std::string>().ends_with("Z"));
  const base::Json empty = Call("stat", "ds", {{"path", "empty.txt"}}).json();
  // The size key is dropped for an empty file, so a client has to read the missing key together
  // with sizeHuman.
  EXPECT_FALSE(empty.contains("size"));
  EXPECT_EQ(empty["sizeHuman"], "0 B");

  // The cases follow the order of the checks: data space name, its existence, the data, the field,
  // then the path itself.
  ExpectRefusals({
      {"stat", "", base::Json::object(), "parameter (dataspace name) is required for stat."},
      {"stat", "nope", base::Json::object(), "Dataspace \"nope\" does not exist."},
      {"stat", "ds", "[1]", "Invalid data: …"},
      {"stat",
       "ds",
       {{"file", "a.txt"}},
       std::string("Missing required field \"path\". You sent \"file\"; rename it to \"path\".\n") +
           kStatFormat},
      {"stat",
       "ds",
       {{"path", "../x"}},
       std::string("Invalid data.path: path contains directory traversal\n") + kStatFormat},
      {"stat",
       "ds",
       {{"path", ".trash"}},
       "data.path refers to reserved internal trash storage; use list_trash instead."},
      {"stat",
       "ds",
       {{"path", "missing"}},
       "Path not found: stat " + space() + "/missing: No such file or directory"},
      // A link placed in the data space does not carry a client path outside.
      {"stat", "ds", {{"path", "out"}}, "data.path escapes dataspace boundary."},
  });
}

TEST_F(PathOps, MkdirCreatesSkipsAndReportsEachEntry) {
  // Ten entries, ten results. The first a is created; the second a and b/../a, which cleans to a,
  // find it there and are skipped along with d. The other five fail, each for its own reason,
  // without stopping new/deep.
  const Answer a =
      Call("mkdir", "ds",
           {{"paths",
             {"a", "a", "b/../a", ".", "a.txt", "../x", ".trash/x", "new/deep", "d", "out/evil"}}});
  ASSERT_EQ(a.type, 0) << a.text;
  // Parsed JSON is compared, so spacing does not matter but the order within each list does: the
  // lists are sorted by bytes, which puts "../x" before ".:" and ".trash/x".
  EXPECT_EQ(a.json(), base::Json::parse(R"({
    "created": ["a", "new/deep"],
    "skipped": ["a", "a", "d"],
    "errors": ["../x: invalid path: path contains directory traversal",
               ".: invalid path: path resolves to current directory",
               ".trash/x: path cannot target the reserved internal trash path",
               "a.txt: path exists and is not a directory",
               "out/evil: path escapes dataspace"]})"));
  EXPECT_TRUE(std::filesystem::is_directory(space() + "/new/deep"));
  // The error text alone would not show that nothing was created through the link.
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
  // Checks new, the parent that was created on the way, and not just the folder that was asked
  // for. A umask can only take bits away from 0750, so the result holds under any.
  EXPECT_EQ((std::filesystem::status(space() + "/new").permissions() &
             std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // The blank after the comma is trimmed, and the result comes back sorted, not in the order sent.
  const Answer commas = Call("mkdir", "ds", {{"paths", "logs, cache/tmp"}});
  EXPECT_EQ(commas.json()["created"], base::Json({"cache/tmp", "logs"}));

  // Follows the format text in both the missing and the empty case.
  const std::string sentence =
      "\ndata.paths must be a non-empty JSON array of relative directory paths.";
  // An empty array is treated like a missing field, which is why the second field, dir, is picked
  // up as the likely mistake.
  ExpectRefusals({
      {"mkdir", "", base::Json::object(), "parameter (dataspace name) is required for mkdir."},
      {"mkdir", "ds", base::Json::object(),
       std::string("Missing required field \"paths\".\n") + kMkdirFormat + sentence},
      {"mkdir",
       "ds",
       {{"paths", base::Json::array()}, {"dir", "x"}},
       std::string(
           "Missing required field \"paths\". You sent \"dir\"; rename it to \"paths\".\n") +
           kMkdirFormat + sentence},
  });
}

// Sources and destinations that do not exist are used where the refusal must come before the disk
// is consulted, as with a/./b and a/b. The overwrite value "no" is read as false. The last case
// passes the checks in RenamePath and fails in the move itself.
TEST_F(PathOps, RenameRefusals) {
  ExpectRefusals({
      {"rename", "", base::Json::object(), "parameter (dataspace name) is required for rename."},
      {"rename",
       "ds",
       {{"from", "x"}, {"to", "y"}},
       std::string(
           "Missing required field \"source\". You sent \"from\"; rename it to \"source\".\n") +
           kRenameFormat},
      {"rename",
       "ds",
       {{"source", "../x"}, {"destination", "y"}},
       std::string("Invalid data.source: path contains directory traversal\n") + kRenameFormat},
      {"rename",
       "ds",
       {{"source", "a.txt"}},
       std::string("Missing required field \"destination\".\n") + kRenameFormat},
      {"rename",
       "ds",
       {{"source", "a.txt"}, {"destination", "/etc/x"}},
       std::string("Invalid data.destination: path must be relative, not absolute\n") +
           kRenameFormat},
      {"rename",
       "ds",
       {{"source", ".trash/x"}, {"destination", "y"}},
       "data.source cannot target the reserved internal trash path"},
      {"rename",
       "ds",
       {{"source", "a.txt"}, {"destination", ".trash"}},
       "data.destination cannot target the reserved internal trash path"},
      {"rename",
       "ds",
       {{"source", "a/./b"}, {"destination", "a/b"}},
       "data.source and data.destination must be different."},
      {"rename",
       "ds",
       {{"source", "missing"}, {"destination", "y"}},
       "source not found: lstat " + space() + "/missing: No such file or directory"},
      {"rename",
       "ds",
       {{"source", "a.txt"}, {"destination", "docs/b.txt"}},
       "destination already exists as a file; set data.overwrite=true to replace it."},
      {"rename",
       "ds",
       {{"source", "a.txt"}, {"destination", "docs"}, {"overwrite", "no"}},
       "destination already exists as a directory; set data.overwrite=true to replace it."},
      {"rename",
       "ds",
       {{"source", "out/x"}, {"destination", "y"}},
       "data.source escapes dataspace boundary."},
      {"rename",
       "ds",
       {{"source", "a.txt"}, {"destination", "out/a.txt"}},
       "data.destination escapes dataspace boundary."},
      // Replacing the folder that holds the source would take the source with it.
      {"rename",
       "ds",
       {{"source", "d/x.txt"}, {"destination", "d"}, {"overwrite", true}},
       "data.destination contains data.source; it cannot be replaced by it."},
      {"rename", "ds", {{"source", "d"}, {"destination", "d/inner"}}, "rename failed: …"},
  });
  // None of the refusals may have moved anything; d in particular must survive the failed attempt
  // to move it into itself.
  EXPECT_EQ(ReadText(space() + "/d/x.txt"), "xxx");
  EXPECT_EQ(ReadText(space() + "/a.txt"), "xxxxx");
}

TEST_F(PathOps, RenameMovesAndReplacesKeepingTheReplacedInTheTrash) {
  // The blanks around the source are trimmed, and the missing folders new and new/deep are created
  // for the destination.
  const Answer moved =
      Call("rename", "ds", {{"source", " a.txt "}, {"destination", "new/deep/name.txt"}});
  ASSERT_EQ(moved.type, 0) << moved.text;
  EXPECT_EQ(moved.text, R"({"destination":"new/deep/name.txt","renamed":true,"source":"a.txt"})");
  EXPECT_EQ(ReadText(space() + "/new/deep/name.txt"), "xxxxx");
  EXPECT_FALSE(std::filesystem::exists(space() + "/a.txt"));

  // Each kind of replacement: file over file, file over a full folder, folder over file.
  struct Case {
    const char* source;
    const char* destination;
    // The type of the item that was replaced, not of the one that replaced it.
    const char* kept_type;
  };
  // Text other than x, so that this file can be told from b.txt after taking its place.
  ASSERT_TRUE(base::WriteFile(space() + "/docs/c.txt", "new", 0640).ok());
  // The order matters, as each case uses what came before. After the first, docs/b.txt reads
  // "new"; the second puts the former a.txt in place of folder d; the third moves docs, with the
  // new b.txt inside, over empty.txt.
  for (const Case& c : std::vector<Case>{{"docs/c.txt", "docs/b.txt", "file"},
                                         {"new/deep/name.txt", "d", "dir"},
                                         {"docs", "empty.txt", "file"}}) {
    const Answer a =
        Call("rename", "ds",
             {{"source", c.source}, {"destination", c.destination}, {"overwrite", "yes"}});
    ASSERT_EQ(a.type, 0) << c.source << ": " << a.text;
    EXPECT_FALSE(std::filesystem::exists(space() + "/" + c.source)) << c.source;
    const Answer trash = Call("list_trash", "ds", {{"pathContains", c.destination}});
    ASSERT_EQ(trash.type, 0) << trash.text;
    bool kept = false;
    const base::Json listed = trash.json();
    for (const auto& item : listed["items"]) {
      // The filter can return more than the wanted item: "d" also occurs in docs/b.txt, trashed
      // one case earlier. Hence the exact comparison, with one match being enough.
      kept |= item["originalPath"] == c.destination && item["type"] == c.kept_type;
    }
    EXPECT_TRUE(kept) << c.destination << " " << trash.text;
  }
  // What was a folder is now the file that began as a.txt.
  EXPECT_EQ(ReadText(space() + "/d"), "xxxxx");
  // c.txt became b.txt in the first case, so it must not have travelled along with the folder.
  EXPECT_EQ(ReadText(space() + "/empty.txt/c.txt"), "<missing>");
  EXPECT_EQ(ReadText(space() + "/empty.txt/b.txt"), "new");
}

}  // namespace
}  // namespace dataspace
