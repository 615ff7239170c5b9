/*
 * Checks the path and name rules by calling them directly, and containment by running whole
 * operations through the tool. The direct tests need no folders on disk. The others create a
 * DataFolder, which points the process-wide configuration at a temporary tree, fill it, and then
 * read the type and text that Call returns. Since that configuration is shared, a DataFolder must
 * exist before the first Call that expects data spaces.
 */
#include "coreTools/dataspace/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// Success and failure share one string form, so a single comparison covers both the cleaned path
// and the exact error text.
TEST(SanitizeRelPath, HostileNames) {
  struct Case {
    std::string path;
    std::string want;  // the cleaned path, or "!" followed by the error
  };
  // Several rows fix which error wins when more than one applies. With a null byte and a tab the
  // null byte is reported, and a tab is reported even when U+29F8 stands before it. Strings
  // holding a null need the explicit length, because a plain literal would end there. Literals are
  // split before "b" because a hex escape would otherwise take the letter as another digit.
  const std::vector<Case> cases = {
      {"  docs//a.txt/ ", "docs/a.txt"},
      {"docs/./a.txt", "docs/a.txt"},
      {"a/../b", "b"},
      {"a\\b", "a\\b"},  // a backslash is part of a name
      {"a.txt\n", "a.txt"},
      {"...", "..."},
      {"", "!empty path"},
      {"   ", "!empty path"},
      {std::string("a\0b", 3), "!path contains null byte"},
      {std::string("a\0b\tc", 5), "!path contains null byte"},
      {"a\tb", "!path contains disallowed control character U+0009"},
      {"a\x7f", "!path contains disallowed control character U+007F"},
      {"a\xc2\x85"
       "b",
       "!path contains disallowed control character U+0085"},
      {"re\xe2\x80\x8bport", "!path contains disallowed control character U+200B"},
      {"\xe2\x80\xaetxt.exe", "!path contains disallowed control character U+202E"},
      {"\xef\xbb\xbf"
       "a",
       "!path contains disallowed control character U+FEFF"},
      {"a\xc2\xad", "!path contains disallowed control character U+00AD"},
      {"\xf3\xa0\x80\x81tag", "!path contains disallowed control character U+E0001"},
      {"a\xef\xbc\x8f..\xef\xbc\x8f"
       "b",
       "!path contains disallowed unicode character U+FF0F that resembles a path separator"},
      {"a\xef\xbc\xbc"
       "b",
       "!path contains disallowed unicode character U+FF3C that resembles a path separator"},
      {"a\xe2\x81\x84"
       "b",
       "!path contains disallowed unicode character U+2044 that resembles a path separator"},
      {"a\xe2\x88\x95"
       "b",
       "!path contains disallowed unicode character U+2215 that resembles a path separator"},
      {"a\xe2\xa7\xb8\tb", "!path contains disallowed control character U+0009"},
      {"\xef\xbc\xa1", "\xef\xbc\xa1"},  // a full-width letter is an ordinary character
      {"a\xff"
       "b",
       "a\xff"
       "b"},  // bad UTF-8 reads as U+FFFD and passes
      {"/etc/passwd", "!path must be relative, not absolute"},
      {"..", "!path contains directory traversal"},
      {"../x", "!path contains directory traversal"},
      {"a/../../b", "!path contains directory traversal"},
      {".", "!path resolves to current directory"},
      {"a/..", "!path resolves to current directory"},
  };
  for (const Case& c : cases) {
    auto got = SanitizeRelPath(c.path);
    // The "!" mark keeps an error from passing as a cleaned path with the same words.
    const std::string text = got.ok() ? *got : "!" + got.error().message();
    EXPECT_EQ(text, c.want) << "path: " << c.path;
  }
  EXPECT_EQ(*SanitizeOptionalRelPath(" . "), ".");
  EXPECT_EQ(*SanitizeOptionalRelPath(""), ".");
  // "./" is neither blank nor a bare dot, so it gets no shortcut to "." and fails as in the strict
  // check.
  EXPECT_EQ(SanitizeOptionalRelPath("./").error().message(), "path resolves to current directory");
}

TEST(DataspaceNames, SafeAndResolved) {
  // Blanks around ".." do not hide it, so " .. " is refused, while " lead" below stays a valid
  // name with its blank.
  for (const char* bad : {"", "   ", ".", "..", "a/b", "a\\b", " .. "}) {
    EXPECT_FALSE(IsSafeDataspaceName(bad)) << bad;
  }
  for (const char* good : {"...", ".x", "my app", " lead", "a..b"}) {
    EXPECT_TRUE(IsSafeDataspaceName(good)) << good;
  }
  DataFolder folder;
  folder.MakeSpace(" lead");
  folder.MakeSpace("real");
  // A regular file stands where a data space would be. The MakeSpace calls come first because they
  // create the Gene folder it is written into.
  ASSERT_TRUE(base::WriteFile(folder.root() + "/Gene/plain", "x", 0640).ok());
  auto lead = ResolveDataspace(" lead");
  ASSERT_TRUE(std::holds_alternative<std::string>(lead));
  EXPECT_EQ(std::get<std::string>(lead), folder.Space(" lead"));
  // Names are matched with their blanks: only " lead" exists, so "lead" is reported as missing. A
  // name with a slash gets the other message, as it is refused for its form.
  EXPECT_EQ(Call("disk_usage", "lead").text, "Dataspace \"lead\" does not exist.");
  EXPECT_EQ(Call("disk_usage", "plain").text, "Dataspace \"plain\" does not exist.");
  EXPECT_EQ(Call("disk_usage", "a/b").text, "Invalid dataspace name \"a/b\".");
}

TEST(DataspaceNames, NoDataFolderCreatesNothing) {
  // No DataFolder is made here, so the setting is emptied explicitly and the result does not
  // depend on which test ran before.
  registrymanager::CurrentConfig().data_dir.clear();
  for (const char* op : {"list_spaces", "list_files", "list", "find", "disk_usage"}) {
    const Answer a = Call(op, "x");
    EXPECT_EQ(a.type, 4) << op;
    EXPECT_EQ(a.text, "Data directory is not configured.") << op;
  }
}

TEST(TrashPath, OnlyTheTopTrashFolder) {
  EXPECT_TRUE(IsTrashRelativePath(".trash"));
  EXPECT_TRUE(IsTrashRelativePath(".trash/x"));
  // The match is on the whole first component and on case: a longer name, a deeper folder and
  // another spelling all stay ordinary paths.
  for (const char* not_trash : {".trashcan", "x/.trash", ".Trash"}) {
    EXPECT_FALSE(IsTrashRelativePath(not_trash)) << not_trash;
  }
}

// A link planted in a data space that points outside must never carry an operation out:
// client paths through it are refused, walks list it as a link and never enter it.
TEST(SymlinkContainment, OutwardLinksNeverFollowed) {
  DataFolder folder;
  folder.MakeSpace("ds");
  folder.MakeSpace("other");
  // These 100 bytes are the marker for the size check at the end. The files written in "ds" hold
  // only 10 + 20 = 30 bytes, so a total of 100 or more means a link was followed.
  folder.Write("other", "secret/s.txt", 100);
  folder.Write("ds", "docs/a.txt", 10);
  folder.Write("ds", "docs/inner/b.txt", 20);
  ASSERT_EQ(symlink(folder.Space("other").c_str(), (folder.Space("ds") + "/out").c_str()), 0);
  ASSERT_EQ(symlink("/", (folder.Space("ds") + "/docs/root").c_str()), 0);
  // A relative link target is read from the folder holding the link, so this one leads to
  // docs/inner and stays inside.
  ASSERT_EQ(symlink("inner", (folder.Space("ds") + "/docs/in").c_str()), 0);
  // A pipe is neither file, folder nor link. A plain open for reading would block without a
  // writer, so a walk that opened it would hang here.
  ASSERT_EQ(mkfifo((folder.Space("ds") + "/docs/pipe").c_str(), 0600), 0);

  // The link is tried as the last component and as a step on the way, with targets in a sibling
  // data space and at the file-system root.
  const std::vector<std::pair<std::string, base::Json>> refused = {
      {"list", {{"path", "out"}}},           {"list", {{"path", "out/secret"}}},
      {"list", {{"path", "docs/root/etc"}}}, {"find", {{"path", "out"}}},
      {"find", {{"path", "docs/root"}}},
  };
  for (const auto& [op, data] : refused) {
    const Answer a = Call(op, "ds", data);
    EXPECT_EQ(a.type, 4) << op << " " << data.dump();
    EXPECT_EQ(a.text, "data.path escapes dataspace boundary.") << op << " " << data.dump();
  }
  // A link that stays inside still works as a folder path.
  const Answer inside = Call("list", "ds", base::Json{{"path", "docs/in"}});
  ASSERT_EQ(inside.type, 0) << inside.text;
  // The answer keeps the path the client used, docs/in/b.txt, and not the resolved
  // docs/inner/b.txt.
  EXPECT_EQ(inside.json()["items"][0]["path"], "docs/in/b.txt");

  // Walks list the links as entries of their own and never descend into them.
  const Answer all = Call("list", "ds", base::Json{{"recursive", true}});
  ASSERT_EQ(all.type, 0) << all.text;
  std::vector<std::string> paths;
  // The parsed value needs a name: json() returns a temporary, and a loop over a part of it could
  // outlive the whole.
  const base::Json all_json = all.json();
  for (const auto& item : all_json["items"])
    paths.push_back(item["path"]);
  // The exact list proves both halves: in, root and out appear once each, and nothing below them
  // does.
  EXPECT_EQ(paths, (std::vector<std::string>{"docs", "docs/a.txt", "docs/in", "docs/inner",
                                             "docs/inner/b.txt", "docs/pipe", "docs/root", "out"}));
  // Nothing in "ds" itself has a name starting with s, but "secret" and "s.txt" behind the link
  // do, so a single hit would show a walk that went through.
  const Answer found = Call("find", "ds", base::Json{{"glob", "s*"}});
  EXPECT_EQ(found.json().value("items", base::Json::array()).size(), 0u) << found.text;

  // list_files leaves outward links out; sizes do not count what lies behind them.
  const Answer files = Call("list_files", "ds");
  ASSERT_EQ(files.type, 0) << files.text;
  std::vector<std::string> file_paths;
  const base::Json files_json = files.json();
  for (const auto& f : files_json)
    file_paths.push_back(f["path"]);
  // docs/in remains because it leads inside, while docs/root and out are gone.
  EXPECT_EQ(file_paths,
            (std::vector<std::string>{"docs/a.txt", "docs/in", "docs/inner/b.txt", "docs/pipe"}));
  const Answer spaces = Call("list_spaces");
  ASSERT_EQ(spaces.type, 0) << spaces.text;
  // Item 0 has to be "ds". The entry for "other" would fail the bound as well, since its one file
  // alone has 100 bytes.
  const std::int64_t ds_size = spaces.json()[0]["size"];
  EXPECT_LT(ds_size, 100);
}

}  // namespace
}  // namespace dataspace
