/*
 * Drives the dataspace operations that delete to, list and restore from the trash through `Call`,
 * and checks both the JSON answers and what is left on disk. The fixture builds a new small tree
 * for each test, so a test can delete and overwrite freely. Within a test the steps build on each
 * other: a delete answers with trash ids, which later become the input of a restore or the path of
 * an entry under `.trash`. Refusals are compared with their full text, so a changed wording in the
 * operations shows up here.
 */
#include "coreTools/dataspace/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// The three format hints are part of the expected refusal texts, so they must match the
// operations' own wording byte for byte.
constexpr const char* kFilesFormat = R"(Expected data format: {"files":["<relative_path>",...]})";
constexpr const char* kPathsFormat =
    R"(Expected data format: {"paths":["<relative_path>"],"recursive":false})";
constexpr const char* kIdsFormat =
    R"(Expected data format: {"ids":["<trash_id>"],"overwrite":false})";

// Holds the folder of data spaces a test works in, with helpers that address the space `ds`.
class Trash : public ::testing::Test {
 protected:
  // The last argument of `Write` is the file's length, and the content is that many `x`. The
  // lengths 1, 2, 3 and 4 all differ, so sizes and contents tell the files apart, and `docs` adds
  // up to 3 + 4 = 7.
  void SetUp() override {
    folder_.MakeSpace("ds");
    folder_.Write("ds", "a.txt", 1);
    folder_.Write("ds", "b.txt", 2);
    folder_.Write("ds", "docs/c.txt", 3);
    folder_.Write("ds", "docs/d.txt", 4);
    // This link leads out of the space. A path through it must be refused, while the link itself
    // can be deleted.
    std::filesystem::create_directory_symlink("/tmp", Path("link-out"));
  }
  std::string Path(const std::string& rel) const { return folder_.Space("ds") + "/" + rel; }
  // Runs an operation that should succeed, which is answer type 0. `EXPECT_EQ` does not end the
  // test, so on failure a null value is returned instead of reading the error text as JSON.
  base::Json Ok(const char* op, const base::Json& data) {
    const Answer a = Call(op, "ds", data);
    EXPECT_EQ(a.type, 0) << op << ": " << a.text;
    return a.type == 0 ? a.json() : base::Json();
  }
  DataFolder folder_;
};

// Checks bad calls against type 4 and their whole message, one table row per call.
TEST_F(Trash, DeleteRefusals) {
  struct Case {
    const char* op;
    const char* parameter;
    base::Json data;
    std::string want;
  };
  // The rows separate cases that look alike. With no `files` key the answer is a short "missing
  // files", but an empty `files` array beside `paths` also brings the hint to rename. Data may
  // arrive as a string too: `""` counts as a missing field, while `"[1]"` is parsed and then
  // refused as an array.
  const std::vector<Case> cases = {
      {"delete_files", "", base::Json::object(),
       "parameter (dataspace name) is required for delete_files."},
      {"delete_files", "nope", base::Json::object(), "Dataspace \"nope\" does not exist."},
      {"delete_files",
       "ds",
       {{"paths", {"a.txt"}}},
       std::string("Invalid data: missing files\n") + kFilesFormat},
      {"delete_files",
       "ds",
       {{"files", base::Json::array()}, {"paths", {"a.txt"}}},
       std::string("Missing required field \"files\". You sent \"paths\"; rename it to "
                   "\"files\".\n") +
           kFilesFormat +
           "\nThe \"files\" field must be a non-empty JSON array of relative file paths."},
      {"delete_paths", "", base::Json::object(),
       "parameter (dataspace name) is required for delete_paths."},
      {"delete_paths", "ds", "",
       std::string("Missing required field \"paths\".\n") + kPathsFormat +
           "\ndata.paths must be a non-empty JSON array."},
      {"delete_paths", "ds", "[1]",
       std::string("Invalid data: data must be a JSON object, not array\n") + kPathsFormat},
  };
  for (const Case& c : cases) {
    const Answer a = Call(c.op, c.parameter, c.data);
    EXPECT_EQ(a.type, 4) << c.op << " " << c.data.dump();
    EXPECT_EQ(a.text, c.want) << c.op << " " << c.data.dump();
  }
}

// Follows deleted items from the answer to the files in `.trash`, first for single files, then for
// folders and links.
TEST_F(Trash, DeleteMovesEachItemIntoItsOwnEntry) {
  // One call mixes good and bad paths, and a bad one does not stop the rest. `a.txt` is listed
  // twice: the first moves it, the second finds it gone and is skipped.
  const base::Json files =
      Ok("delete_files",
         {{"files", {"a.txt", "a.txt", "docs", ".", "../x", ".trash/x", "/etc", "link-out/x"}}});
  EXPECT_EQ(files["deleted"], base::Json({"a.txt"}));
  EXPECT_EQ(files["skipped"], base::Json({"a.txt"}));
  // The errors come back sorted by their text, not in the order sent: `docs` was sent second but
  // stands fifth.
  EXPECT_EQ(files["errors"],
            base::Json({
                "../x: invalid path: path contains directory traversal",
                ".: invalid path: path resolves to current directory",
                ".trash/x: file path cannot target the reserved internal trash path",
                "/etc: invalid path: path must be relative, not absolute",
                "docs: is a directory",
                "link-out/x: path escapes dataspace",
            }));
  // An `ASSERT`, because the lines below index the first entry.
  ASSERT_EQ(files["trashEntries"].size(), 1u);
  const std::string id = files["trashEntries"][0]["id"];
  // An id is a UTC-style time stamp with nine fraction digits, an underscore and a suffix of
  // lower-case letters and digits. It also names the entry's folder, which holds `content` and
  // `meta.json`.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{8}T\d{6}\.\d{9}Z_[0-9a-z]+)"))) << id;
  const std::string entry = Path(".trash/" + id);
  EXPECT_EQ(ReadText(entry + "/content/a.txt"), "x");
  struct stat st {};
  ASSERT_EQ(stat((entry + "/meta.json").c_str(), &st), 0);
  // Only the owner may read or write the metadata.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const base::Json meta = base::Json::parse(ReadText(entry + "/meta.json"));
  EXPECT_EQ(meta["id"], id);
  EXPECT_EQ(meta["originalPath"], "a.txt");
  EXPECT_EQ(meta["type"], "file");
  // The fraction is optional and must not end in zero: `05.12Z` and `05Z` match, `05.120Z` does
  // not.
  EXPECT_TRUE(std::regex_match(meta["deletedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)")));

  // A folder needs recursive; then it goes whole, and a file listed after it is gone.
  EXPECT_EQ(Ok("delete_paths", {{"paths", "docs/"}})["errors"],
            base::Json({"docs/: is a directory; set data.recursive=true to delete directories"}));
  // Lists may also come as comma-separated text, and `recursive` as the word `yes`. The trailing
  // slash of `docs/` is dropped in the result. Results are sorted, so `b.txt` comes before `docs`
  // in `deleted` and in `trashEntries`, although it was sent last.
  const base::Json paths =
      Ok("delete_paths", {{"paths", "docs/, docs/c.txt, b.txt"}, {"recursive", "yes"}});
  EXPECT_EQ(paths["deleted"], base::Json({"b.txt", "docs"}));
  EXPECT_EQ(paths["skipped"], base::Json({"docs/c.txt"}));
  EXPECT_EQ(paths["trashEntries"][1]["originalPath"], "docs");
  EXPECT_FALSE(std::filesystem::exists(Path("docs")));
  // A link goes itself, never what it leads to.
  EXPECT_EQ(Ok("delete_files", {{"files", {"link-out"}}})["deleted"], base::Json({"link-out"}));
  EXPECT_TRUE(std::filesystem::exists("/tmp"));
  // When nothing was moved, the `trashEntries` key is left out rather than sent as an empty array.
  const base::Json none = Ok("delete_files", {{"files", {"gone.txt"}}});
  EXPECT_FALSE(none.contains("trashEntries"));
}

// Checks order, filters, counts and warnings over three real entries and two stray items in the
// trash.
TEST_F(Trash, ListFiltersSortsAndWarns) {
  Ok("delete_paths", {{"paths", {"a.txt", "docs"}}, {"recursive", true}});
  Ok("delete_files", {{"files", {"b.txt"}}});
  // A folder without metadata must give one warning and no item. The plain file beside it must
  // give neither.
  std::filesystem::create_directories(Path(".trash/broken"));
  ASSERT_TRUE(base::WriteFile(Path(".trash/plain-file"), "x", 0600).ok());

  const base::Json all = Ok("list_trash", base::Json::object());
  ASSERT_EQ(all["items"].size(), 3u);
  // The deletes ran in the order `a.txt`, `docs`, `b.txt`, so newest first is the reverse.
  EXPECT_EQ(all["items"][0]["originalPath"], "b.txt") << "newest first";
  EXPECT_EQ(all["items"][2]["originalPath"], "a.txt");
  EXPECT_EQ(all["warnings"], base::Json({"Skipped trash entry broken: missing trash metadata"}));
  // The query is echoed with its defaults filled in, and the sort key is in lower case.
  EXPECT_EQ(all["effectiveQuery"]["sortBy"], "deletedat");
  EXPECT_EQ(all["effectiveQuery"]["sortOrder"], "desc");

  // Filter values are trimmed and matched without regard to case. The size of a folder entry is
  // the sum of its files, 3 + 4.
  const base::Json dirs = Ok("list_trash", {{"type", " DIR "}});
  ASSERT_EQ(dirs["items"].size(), 1u);
  EXPECT_EQ(dirs["items"][0]["originalPath"], "docs");
  EXPECT_EQ(dirs["items"][0]["size"], 7);
  EXPECT_EQ(Ok("list_trash", {{"pathContains", "DOCS"}})["items"].size(), 1u);
  // The order `up` sorts ascending by size: 1, 2, then 7 for `docs`.
  const base::Json by_size = Ok("list_trash", {{"sortBy", "size"}, {"sortOrder", "up"}});
  EXPECT_EQ(by_size["items"][0]["originalPath"], "a.txt");
  EXPECT_EQ(by_size["items"][2]["originalPath"], "docs");
  // Counting alone still reports the warning about the broken entry.
  const base::Json count = Ok("list_trash", {{"countOnly", true}});
  EXPECT_EQ(count["estimatedTotal"], 3);
  EXPECT_EQ(count["warnings"].size(), 1u);

  EXPECT_EQ(Call("list_trash", "ds", {{"type", "link"}}).text,
            "data.type must be one of: any, file, dir.");
  EXPECT_EQ(Call("list_trash", "").text, "parameter (dataspace name) is required for list_trash.");
  // A space from which nothing was deleted lists as empty and is not an error.
  folder_.MakeSpace("clean");
  const Answer empty = Call("list_trash", "clean", base::Json::object());
  EXPECT_EQ(empty.json()["estimatedTotal"], 0);
  EXPECT_EQ(empty.json()["hasMore"], false);
}

// Plays one file through delete, replace, restore and restore again, so that both versions of
// `a.txt` must survive.
TEST_F(Trash, RestoreBringsBackAndNeverDeletes) {
  const base::Json first = Ok("delete_files", {{"files", {"a.txt"}}});
  const std::string id1 = first["trashEntries"][0]["id"];
  // Nine bytes against the deleted file's one, so the two versions can be told apart by content
  // and by size.
  folder_.Write("ds", "a.txt", 9);  // a newer a.txt in its place
  const base::Json second = Ok("delete_paths", {{"paths", {"docs"}}, {"recursive", true}});
  const std::string id2 = second["trashEntries"][0]["id"];

  // Without overwrite the taken place is skipped; the missing parent folder is made.
  const base::Json skipped = Ok("restore_trash", {{"ids", id1 + ", " + id2}});
  EXPECT_EQ(skipped["restored"],
            base::Json::parse(R"([{"id":")" + id2 + R"(","originalPath":"docs"}])"));
  EXPECT_EQ(skipped["skipped"], base::Json({id1}));
  EXPECT_EQ(ReadText(Path("docs/d.txt")), "xxxx");

  // With overwrite the newer a.txt is not deleted: it takes the restored one's place in
  // the trash.
  const base::Json over =
      Ok("restore_trash", {{"ids", {id1, id1, "../x", " ", "nope"}}, {"overwrite", true}});
  EXPECT_EQ(over["restored"].size(), 1u);
  EXPECT_EQ(over["skipped"], base::Json({id1, "nope"}));
  EXPECT_EQ(over["errors"], base::Json({" : invalid trash id: empty trash id",
                                        "../x: invalid trash id: trash id must not contain path "
                                        "separators"}));
  EXPECT_EQ(ReadText(Path("a.txt")), "x");
  const base::Json listed = Ok("list_trash", base::Json::object());
  // One item is left: the entries of `docs` and of the old `a.txt` went with their restores, and
  // the nine-byte file moved in.
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["originalPath"], "a.txt");
  EXPECT_EQ(listed["items"][0]["size"], 9);
  // ...and can come back in turn.
  const std::string id3 = listed["items"][0]["id"];
  // The one-byte `a.txt` is in place again, so this restore needs `overwrite`, given here as the
  // text `1`.
  Ok("restore_trash", {{"ids", {id3}}, {"overwrite", "1"}});
  EXPECT_EQ(ReadText(Path("a.txt")), "xxxxxxxxx");

  std::filesystem::create_directories(Path(".trash/broken"));
  // An entry that exists but has no metadata is an error, unlike an unknown id, which is skipped.
  EXPECT_EQ(Ok("restore_trash", {{"ids", {"broken"}}})["errors"],
            base::Json({"broken: missing trash metadata"}));
  const std::string sentence = "\ndata.ids must be a non-empty JSON array of trash entry ids.";
  // The misnamed field `trashIds` is recognised and brings the rename hint.
  EXPECT_EQ(Call("restore_trash", "ds", {{"ids", base::Json::array()}, {"trashIds", {"x"}}}).text,
            std::string("Missing required field \"ids\". You sent \"trashIds\"; rename it to "
                        "\"ids\".\n") +
                kIdsFormat + sentence);
  EXPECT_EQ(Call("restore_trash", "", base::Json::object()).text,
            "parameter (dataspace name) is required for restore_trash.");
}

}  // namespace
}  // namespace dataspace
