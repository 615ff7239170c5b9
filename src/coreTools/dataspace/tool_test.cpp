/*
 * Covers the tool's outer layer: its record, the choice of operation, the check of the data text,
 * and help. These tests mostly go through Call or CallArgs, the same function a client reaches,
 * and compare types and texts. The helpers for help topics, lenient fields and sizes are called
 * directly with small tables. Only the dispatch test needs a data folder, and the order of its
 * steps matters because the folder starts empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/help_text.h"
#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// Written out by hand in table order, so adding, dropping or reordering an operation in the tool
// shows up as a failed comparison.
const char* const kAllOperations =
    "help, list_spaces, list_files, list, list_trash, disk_usage, copy, move, rename, mkdir, "
    "stat, find, delete_files, delete_paths, backup, archive, restore, restore_trash";

TEST(ToolRecord, ParametersAndHints) {
  const schemas::MCPTool t = ToolRecord();
  EXPECT_EQ(t.name, "dataspace_tool");
  EXPECT_TRUE(t.destructive);
  EXPECT_FALSE(t.read_only);
  ASSERT_EQ(t.params.size(), 3u);
  EXPECT_EQ(t.params[0].name, "operation");
  EXPECT_TRUE(t.params[0].required);
  EXPECT_EQ(t.params[0].string_enum.size(), 18u);
  EXPECT_EQ(t.params[1].name, "parameter");
  EXPECT_EQ(t.params[2].name, "data");
  EXPECT_TRUE(t.init_tool().ok());
}

TEST(Dispatch, OperationsAndDataChecks) {
  DataFolder folder;
  // Case counts: "List" is not "list", and the answer names every supported operation. The next
  // call shows that a leading blank is not trimmed either.
  EXPECT_EQ(Call("List").text,
            std::string("Unknown operation \"List\". Supported: ") + kAllOperations + ".");
  EXPECT_EQ(Call(" list").type, 4);
  // A missing operation reads as empty text. Searching backwards from position 0 with rfind is a
  // test for a prefix, used here because the rest of the text does not matter.
  EXPECT_EQ(CallArgs(base::Json::object()).text.rfind("Unknown operation \"\".", 0), 0u);

  // The JSON check runs for every operation, also for those that ignore data.
  const Answer blanks = Call("list_spaces", "", base::Json("   "));
  EXPECT_EQ(blanks.type, 4);
  EXPECT_EQ(blanks.text.rfind("data parameter must be valid JSON: ", 0), 0u) << blanks.text;
  EXPECT_EQ(Call("list_spaces", "", base::Json("{oops")).type, 4);
  // An array is valid JSON, so it passes the general check, and list_spaces does not look at it.
  // This must run before MakeSpace, while the list is still empty.
  EXPECT_EQ(Call("list_spaces", "", base::Json("[1,2]")).text, "[]");

  // data sent as an object behaves as its JSON text; an array fails as "Invalid data".
  folder.MakeSpace("ds");
  folder.Write("ds", "a.txt", 3);
  // CallArgs is used because Call would turn the object into text, and the point here is to send
  // it unconverted.
  const Answer as_object = CallArgs(
      base::Json{{"operation", "list"}, {"parameter", "ds"}, {"data", {{"includeDirs", false}}}});
  EXPECT_EQ(as_object.type, 0) << as_object.text;
  EXPECT_EQ(as_object.json()["items"][0]["path"], "a.txt");
  // The same array that list_spaces ignored now reaches an operation that wants an object, so the
  // error has a different prefix from the one for broken JSON.
  const Answer array = Call("list", "ds", base::Json("[1,2]"));
  EXPECT_EQ(array.text.rfind("Invalid data: ", 0), 0u) << array.text;
}

TEST(Help, IndexTopicsAndUnknown) {
  const Answer index = Call("help");
  ASSERT_EQ(index.type, 0);
  std::string want = "Available help topics (use help <topic> for details):\n\nOperations:\n";
  for (const char* op : {"help", "list_spaces", "list_files", "list", "list_trash", "disk_usage",
                         "copy", "move", "rename", "mkdir", "stat", "find", "delete_files",
                         "delete_paths", "backup", "archive", "restore", "restore_trash"}) {
    want += std::string("  ") + op + "\n";
  }
  // Meta topics come in alphabetical order, unlike the operations above, which keep the table's
  // order.
  want += "\nMeta topics:\n  dataspace-paths\n  paging-recipes\n";
  EXPECT_EQ(index.text, want);
  EXPECT_EQ(Call("help", "paging-recipes").text.rfind("Cursor paging on list:", 0), 0u);
  const Answer unknown = Call("help", "List");
  // Type 0 fixes that an unknown topic is an answer and not a failure.
  EXPECT_EQ(unknown.type, 0);
  EXPECT_EQ(unknown.text,
            "No help available for \"List\". Use help with no parameter to see all topics.");
  // Each topic other than the two meta ones must contain a task list whose first item is an open
  // box.
  for (const auto& [name, body] : ParseHelpTopics(kHelpText)) {
    if (name == "paging-recipes" || name == "dataspace-paths") continue;
    EXPECT_NE(body.find("Tasklist:\n[ ] "), std::string::npos) << name;
  }
}

TEST(HelpTopics, SplitsAtHeadings) {
  // Text before the first heading is dropped, names are trimmed, and a later topic replaces an
  // earlier one of the same name, so "a" ends as "again". The last heading has no name and its
  // body "z" is dropped, which leaves two topics.
  const auto topics = ParseHelpTopics(
      "dropped\n### OPERATION:  a \nbody a\n\n### META: b\nx\n### OPERATION: a\nagain\n### META: "
      "\nz");
  EXPECT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics.at("a"), "again");
  EXPECT_EQ(topics.at("b"), "x");
}

TEST(FieldReaders, LenientValues) {
  // The fallback is the opposite of the expected value in both loops, so each result must come
  // from the value itself. Even "" and "maybe" count as false and do not take the fallback.
  const base::Json yes[] = {"Yes", " ON ", "1", true, "true"};
  for (const auto& v : yes)
    EXPECT_TRUE(ParseBoolField(&v, false)) << v.dump();
  const base::Json no[] = {"no", "0", "", false, "maybe"};
  for (const auto& v : no)
    EXPECT_FALSE(ParseBoolField(&v, true)) << v.dump();
  const base::Json one = 1;
  EXPECT_TRUE(ParseBoolField(&one, true));
  // A null pointer stands for an absent field and gives the fallback.
  EXPECT_TRUE(ParseBoolField(nullptr, true));

  // Fractions are cut towards zero, so -2.9 gives -2 and not -3. Text must be a number as a whole
  // apart from blanks: "12a" gives the fallback 7, as do true and the empty text.
  const std::vector<std::pair<base::Json, std::int64_t>> ints = {
      {2.9, 2}, {-2.9, -2}, {"12", 12}, {" 12 ", 12}, {"-3", -3}, {"12a", 7}, {true, 7}, {"", 7}};
  for (const auto& [v, want] : ints)
    EXPECT_EQ(ParseIntField(&v, 7), want) << v.dump();

  const base::Json obj = {{"folder", 1}, {"dir", 2}};
  // Both aliases are present, and the answer is "dir", the first one in the list passed in.
  EXPECT_EQ(FindPresentAliasField(obj, {"dir", "folder"}), "dir");
  EXPECT_EQ(MissingFieldMessage("path", "dir", "E"),
            "Missing required field \"path\". You sent \"dir\"; rename it to \"path\".\nE");
  // With no alias found, the middle sentence with the renaming hint is left out.
  EXPECT_EQ(MissingFieldMessage("path", "", "E"), "Missing required field \"path\".\nE");
}

TEST(HumanReadableSize, UnitChosenBeforeRounding) {
  // 1048575 is one byte short of a megabyte, so KB is chosen and 1023.999 then rounds to "1024.0
  // KB". A negative size stays in bytes.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 B"},       {1023, "1023 B"},         {-5, "-5 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"}, {1000000000, "953.7 MB"}, {1048575, "1024.0 KB"}};
  for (const auto& [n, want] : cases)
    EXPECT_EQ(HumanReadableSize(n), want) << n;
}

}  // namespace
}  // namespace dataspace
