/*
 * Checks how file lists are read and how copy and move carry files between two data spaces. The
 * list readers are called directly. The transfer tests work on a fresh pair of folders from the
 * fixture, send a request through Call, then compare both the answer and what is left on disk.
 * Test files hold nothing but a run of x, so the length of a text tells which source it came from.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coreTools/dataspace/file_lists.h"
#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// Refusals are compared as whole texts, so this must match the help text in the answers to the
// letter. The refusal for a data space that does not exist comes without it.
const std::string kFormat =
    "Expected data format:\n"
    "  {\"destination\":\"<dataspace_name>\",\"files\":[\"<path>\", ...]}\n"
    "  OR with destination paths:\n"
    "  {\"destination\":\"<dataspace_name>\",\"files\":[{\"src\":\"<source_path>\",\"dst\":\"<dest_"
    "path>\"}, ...]}\n"
    "\n"
    "- \"destination\": name of an existing target dataspace (not a path, not "
    "\"destination_dataspace\")\n"
    "- \"files\": array of either:\n"
    "    - strings: relative file paths (same path used in source and destination)\n"
    "    - objects: {\"src\":\"<source_path>\",\"dst\":\"<dest_path>\"} to place the file at a "
    "different relative path in the destination\n"
    "- parameter: the source dataspace name";

class Transfer : public ::testing::Test {
 protected:
  // The third argument of Write is a length: a.txt with 5 reads back as "xxxxx".
  void SetUp() override {
    folder_.MakeSpace("src");
    folder_.MakeSpace("dst");
    folder_.Write("src", "a.txt", 5);
    folder_.Write("src", "b.txt", 6);
    folder_.Write("src", "tree/one.txt", 1);
    folder_.Write("src", "tree/sub/two.txt", 2);
    // No file leads to this folder, so it reaches the destination only if folders are carried over
    // in their own right.
    std::filesystem::create_directories(folder_.Space("src") + "/tree/empty");
    // The source has no tree/other.txt, so its survival tells a merge from a replacement.
    folder_.Write("dst", "tree/other.txt", 9);
    // A folder of this name in the destination serves twice: as a target that cannot be written as
    // a file, and as a folder to merge into.
    folder_.Write("dst", "folder/a.txt", 1);
  }
  std::string Src(const std::string& rel) const { return folder_.Space("src") + "/" + rel; }
  std::string Dst(const std::string& rel) const { return folder_.Space("dst") + "/" + rel; }
  DataFolder folder_;
};

TEST(FileLists, Readers) {
  struct Case {
    base::Json value;
    std::vector<std::string> want;
    // Empty when the case must succeed, in which case want is compared instead.
    std::string error;
  };
  // Array entries keep their blanks, so " b " stays as it is, while a plain string is cut at
  // commas and trimmed. A string that is itself a JSON array is parsed first, which is why "x,y"
  // stays whole. Blank text and bare commas succeed with an empty list, so callers have to check
  // for emptiness themselves.
  const std::vector<Case> cases = {
      {base::Json::array({"a", " b "}), {"a", " b "}, ""},
      {"a.txt, b.txt", {"a.txt", "b.txt"}, ""},
      {R"(["x,y", "z"])", {"x,y", "z"}, ""},
      {"  ", {}, ""},
      {" , ,", {}, ""},
      {nullptr, {}, "missing files"},
      {base::Json::array({"a", 1}), {}, "files must contain only strings"},
      {7, {}, "unsupported files format"},
  };
  for (const Case& c : cases) {
    auto got = ParseFilesField(&c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.value.dump();
      EXPECT_EQ(*got, c.want) << c.value.dump();
    } else {
      ASSERT_FALSE(got.ok()) << c.value.dump();
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // A key that is absent (null pointer) and a key holding JSON null give the same error.
  EXPECT_EQ(ParseFilesField(nullptr).error().message(), "missing files");

  // An array sent as text may mix plain paths and src/dst objects.
  const base::Json text_array = R"(["a", {"src":"b","dst":"c"}])";
  auto entries = ParseTransferFilesField(&text_array);
  ASSERT_TRUE(entries.ok());
  // Stops here on a wrong size, since the next lines index the list.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].src, "b");
  EXPECT_EQ((*entries)[1].dst, "c");
  const base::Json no_src = base::Json::array({base::Json{{"dst", "x"}}});
  EXPECT_EQ(ParseTransferFilesField(&no_src).error().message(),
            R"(each file object must have a "src" field)");
  const base::Json bad = base::Json::array({nullptr});
  EXPECT_EQ(ParseTransferFilesField(&bad).error().message(),
            R"(files array entries must be strings or {"src":...,"dst":...} objects)");
}

TEST_F(Transfer, RequestRefusals) {
  // The alias has a different name but leads to the same folder, so comparing names alone would
  // let it through.
  std::filesystem::create_directory_symlink(folder_.Space("src"), folder_.Space("alias"));
  struct Case {
    std::string parameter;
    base::Json data;
    std::string want;
  };
  // The name " src " shows that blanks are trimmed before the two names are compared. An empty
  // files array counts as missing, which lets the answer point at "paths" as the likely misnamed
  // field.
  const std::vector<Case> cases = {
      {"",
       {{"destination", "dst"}, {"files", {"a.txt"}}},
       "parameter (source dataspace name) is required.\n" + kFormat},
      {"src", "[1]", "Invalid data: data must be a JSON object, not array\n" + kFormat},
      {"src", {{"destination", "dst"}}, "Invalid data: missing files\n" + kFormat},
      {"src",
       {{"destination", "dst"}, {"files", {{{"dst", "x"}}}}},
       "Invalid data: each file object must have a \"src\" field\n" + kFormat},
      {"src",
       {{"files", {"a.txt"}}, {"target_dataspace", "dst"}},
       "Missing required field \"destination\". You sent \"target_dataspace\"; rename it to "
       "\"destination\".\n" +
           kFormat},
      {"src",
       {{"destination", "dst"}, {"files", base::Json::array()}, {"paths", {"a"}}},
       "Missing required field \"files\". You sent \"paths\"; rename it to \"files\".\n" + kFormat +
           "\nThe \"files\" field must be a non-empty JSON array."},
      {"src",
       {{"destination", " src "}, {"files", {"a.txt"}}},
       "source and destination dataspaces must be different.\n" + kFormat},
      {"src",
       {{"destination", "nope"}, {"files", {"a.txt"}}},
       "Dataspace \"nope\" does not exist."},
      {"nope",
       {{"destination", "dst"}, {"files", {"a.txt"}}},
       "Dataspace \"nope\" does not exist."},
      // Two names for one folder: a move would give up the only copy.
      {"src",
       {{"destination", "alias"}, {"files", {"a.txt"}}},
       "source and destination dataspaces must be different.\n" + kFormat},
  };
  for (const Case& c : cases) {
    // Both operations must refuse in the same words, so no expected text names the operation.
    for (const char* op : {"copy", "move"}) {
      const Answer a = Call(op, c.parameter, c.data);
      // A refused request has type 4. A request that ran has type 0 even when some of its files
      // failed, as the copy test below shows with five errors.
      EXPECT_EQ(a.type, 4) << op << " " << c.data.dump();
      EXPECT_EQ(a.text, c.want) << op << " " << c.data.dump();
    }
  }
  // A move that went ahead in spite of a refusal would have taken this file away.
  EXPECT_EQ(ReadText(Src("a.txt")), "xxxxx");
  // Asking for an unknown data space must not create it.
  EXPECT_FALSE(std::filesystem::exists(folder_.Space("nope")));
}

TEST_F(Transfer, CopyEntriesLinesAndMerging) {
  std::filesystem::create_symlink("/etc/hostname", Src("tree/sub/outward"));
  // Nine entries go in and each must be accounted for once: three copied, one skipped, five
  // errors.
  const Answer a = Call("copy", "src",
                        {{"destination", "dst"},
                         {"files",
                          {"a.txt", base::Json{{"src", "b.txt"}, {"dst", "x/b2.txt"}},
                           base::Json{{"src", "a.txt"}, {"dst", "a.txt"}}, "missing.txt", "../up",
                           "a.txt/..", base::Json{{"src", "b.txt"}, {"dst", ".trash/b"}},
                           base::Json{{"src", "b.txt"}, {"dst", "folder"}}, "tree"}}});
  ASSERT_EQ(a.type, 0) << a.text;
  const base::Json got = a.json();
  // The list is sorted and keeps duplicates. An entry whose source and destination agree shows as
  // one name, others as "src -> dst".
  EXPECT_EQ(got["copied"], base::Json({"a.txt", "a.txt", "b.txt -> x/b2.txt"}));
  EXPECT_EQ(got["skipped"], base::Json({"missing.txt"}));
  ASSERT_EQ(got["errors"].size(), 5u) << a.text;
  // Errors are in text order, not request order: ".trash/b" was sent after "a.txt/.." but comes
  // before it.
  EXPECT_EQ(got["errors"][0], "../up: invalid source path: path contains directory traversal");
  EXPECT_EQ(got["errors"][1],
            ".trash/b: destination path cannot target the reserved internal trash path");
  EXPECT_EQ(got["errors"][2], "a.txt/..: invalid source path: path resolves to current directory");
  // Only the start of the message is compared; rfind with position 0 is a prefix test.
  EXPECT_EQ(got["errors"][3].get<std::string>().rfind("b.txt: open " + Dst("folder"), 0), 0u)
      << got["errors"][3];
  EXPECT_EQ(got["errors"][4], "tree: symlink sub/outward points outside source dataspace");
  EXPECT_FALSE(got.contains("moved"));
  EXPECT_EQ(ReadText(Dst("a.txt")), "xxxxx");
  // The folder x did not exist before, so the copy has to make missing parents.
  EXPECT_EQ(ReadText(Dst("x/b2.txt")), "xxxxxx");
  EXPECT_EQ(ReadText(Src("a.txt")), "xxxxx");

  // Without the outward link the folder merges: its files overwrite, others stay, and
  // empty folders come along.
  std::filesystem::remove(Src("tree/sub/outward"));
  // The old text is longer than the single x that replaces it, so a leftover tail would show.
  ASSERT_TRUE(base::WriteFile(Dst("tree/one.txt"), "old content", 0600).ok());
  // Sets the bits outright, whatever the umask or an earlier file left.
  ASSERT_EQ(chmod(Dst("tree/one.txt").c_str(), 0600), 0);
  // Here the list is a comma-separated string instead of an array.
  const Answer merged = Call("copy", "src", {{"destination", "dst"}, {"files", "tree, a.txt"}});
  // a.txt is already there from the first call, yet it counts as copied, not skipped.
  EXPECT_EQ(merged.text, R"({"copied":["a.txt","tree"],"skipped":[],"errors":[]})");
  EXPECT_EQ(ReadText(Dst("tree/one.txt")), "x");
  EXPECT_EQ(ReadText(Dst("tree/other.txt")), "xxxxxxxxx");
  EXPECT_TRUE(std::filesystem::is_directory(Dst("tree/empty")));
  struct stat st {};
  ASSERT_EQ(stat(Dst("tree/one.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an overwritten file keeps its permission bits";
  // Looks at every depth, so a temporary file left by the failed copy above would be found as
  // well.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.Space("dst"))) {
    EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
  }
}

TEST_F(Transfer, MoveGivesUpSourcesOnlyOnceTheyArrived) {
  // A link inside the source data space makes the folder go by copy, check and delete;
  // the plain file and the plain folder go by one rename.
  std::filesystem::create_symlink("../one.txt", Src("tree/sub/inside"));
  // The destination has no plain folder but does have one called folder, so the two moves meet
  // different situations.
  folder_.Write("src", "plain/p.txt", 4);
  folder_.Write("src", "folder/sub/b.txt", 2);
  const Answer a = Call("move", "src",
                        {{"destination", "dst"},
                         {"files",
                          {"a.txt", "a.txt", "tree", "plain", "folder", "b.txt",
                           base::Json{{"src", "b.txt"}, {"dst", "y.txt"}}}}});
  ASSERT_EQ(a.type, 0) << a.text;
  // The second a.txt and the second b.txt find their source already gone and are skipped. A
  // skipped entry is named by its source alone, so y.txt does not appear.
  EXPECT_EQ(
      a.text,
      R"({"moved":["a.txt","b.txt","folder","plain","tree"],"skipped":["a.txt","b.txt"],"errors":[]})");
  EXPECT_EQ(ReadText(Dst("a.txt")), "xxxxx");
  EXPECT_EQ(ReadText(Dst("tree/sub/inside")), "x") << "the link arrives as the file it led to";
  EXPECT_EQ(ReadText(Dst("tree/sub/two.txt")), "xx");
  EXPECT_EQ(ReadText(Dst("tree/other.txt")), "xxxxxxxxx");
  EXPECT_EQ(ReadText(Dst("plain/p.txt")), "xxxx");
  EXPECT_EQ(ReadText(Dst("folder/a.txt")), "x") << "a move into a folder merges";
  EXPECT_EQ(ReadText(Dst("folder/sub/b.txt")), "xx");
  for (const char* gone : {"a.txt", "b.txt", "tree", "plain", "folder"}) {
    EXPECT_FALSE(std::filesystem::exists(Src(gone))) << gone;
  }

  // A folder whose copy fails is not given up.
  folder_.Write("src", "bad/ok.txt", 1);
  std::filesystem::create_symlink("/etc/hostname", Src("bad/zz-out"));
  const Answer failed = Call("move", "src", {{"destination", "dst"}, {"files", {"bad"}}});
  // With nothing moved the "moved" key is left out, while the empty "skipped" list stays.
  EXPECT_EQ(failed.text,
            R"({"skipped":[],"errors":["bad: symlink zz-out points outside source dataspace"]})");
  EXPECT_EQ(ReadText(Src("bad/ok.txt")), "x");
}

TEST_F(Transfer, ListedLinksAndSpecialFiles) {
  std::filesystem::create_symlink("/etc/hostname", Src("out-link"));
  std::filesystem::create_symlink("a.txt", Src("in-link"));
  // Opening a pipe for reading normally blocks until a writer comes, so a plain open would hang
  // the test.
  ASSERT_EQ(mkfifo(Src("pipe").c_str(), 0600), 0);
  const Answer a =
      Call("move", "src", {{"destination", "dst"}, {"files", {"out-link", "in-link", "pipe"}}});
  ASSERT_EQ(a.type, 0) << a.text;
  const base::Json got = a.json();
  EXPECT_EQ(got["moved"], base::Json({"in-link"}));
  ASSERT_EQ(got["errors"].size(), 2u) << a.text;
  EXPECT_EQ(got["errors"][0], "out-link: path escapes source dataspace");
  EXPECT_EQ(got["errors"][1], "pipe: open " + Src("pipe") + ": not a regular file")
      << "a pipe is refused, not waited on";
  // A moved link arrives as the file it led to and goes itself, never its target.
  EXPECT_EQ(ReadText(Dst("in-link")), "xxxxx");
  EXPECT_FALSE(std::filesystem::is_symlink(Dst("in-link")));
  // exists follows links, and a.txt is still there, so false here means that the link itself is
  // gone.
  EXPECT_FALSE(std::filesystem::exists(Src("in-link")));
  EXPECT_EQ(ReadText(Src("a.txt")), "xxxxx");
}

}  // namespace
}  // namespace dataspace
