/*
 * Runs the gene builder through its one text entry point, the way a session would, and checks the
 * exact answers together with what is left on disk. The fixture gives each test a fresh temporary
 * folder, manual timers and a builder whose Init must succeed before the test body starts. Tests
 * send an operation, a parameter and optional data, under a session id that decides which project
 * is open. Most need a project first, so they register one directly in the session table and skip
 * the package install. Files are then placed or read back behind the builder's back, which is how
 * the tests tell its own changes from outside ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "coreTools/genebuilder/genebuilder.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"
#include "genemanager/call_context.h"
#include "registrymanager/config.h"

namespace genebuilder {
namespace {

using base::Json;
using testing::TempDir;

// Compared with the whole answer, so any change to the builder's wording must be repeated here.
constexpr const char* kNoProject =
    "No project is currently opened. Please open or create (using 'new') a project first before "
    "performing this operation.";

// Shared state of the tests: one folder tree, one builder and any number of sessions told apart by
// their id. The default session is "s1"; a second id such as "other" stands for a competing
// caller.
class GeneBuilderTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the configured folder is in place for Init in
  // SetUp but not yet for the builder's constructor. The configuration is process-wide, hence the
  // lock, and each test points it at its own folder.
  GeneBuilderTest() {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().gene_builder_dir = dir_["GeneBuilder"];
  }
  // The fatal form of the check matters: when Init fails, the test body is not run at all.
  void SetUp() override { ASSERT_TRUE(builder_.Init().ok()); }

  // The id travels in the tool metadata of the context, not in the arguments, so two calls with
  // equal arguments can still act on different projects.
  static base::ContextPtr Session(const std::string& id) {
    return genemanager::WithToolMetadata(base::Background(), {{"session_id", id}});
  }
  // Takes the raw arguments, for tests that need a shape Call can't build, such as an operation
  // that is a number.
  std::string CallWith(const Json& args, const std::string& session = "s1") {
    return builder_.Answer(args, Session(session));
  }
  // A null `data` leaves the key out altogether, while an empty object or an empty string is still
  // sent. The tests rely on that difference: an empty string writes an empty file, an empty object
  // is answered as missing content.
  std::string Call(const std::string& op, const std::string& parameter, const Json& data = nullptr,
                   const std::string& session = "s1") {
    Json args{{"operation", op}, {"parameter", parameter}};
    if (!data.is_null()) args["data"] = data;
    return CallWith(args, session);
  }
  // A project on disk made the session's open one, as open would after its npm run.
  std::string Attach(const std::string& name, const std::string& session = "s1") {
    // The folder and a small manifest are all that exists afterwards: no template, no installed
    // packages. Tests that need more files put them there themselves.
    const std::string folder = dir_["GeneBuilder/" + name];
    dir_.Put("GeneBuilder/" + name + "/manifest.json", "{\"name\":\"x\"}");
    builder_.sessions().Set(session, std::make_shared<GeneProject>(folder, timers_.Now()));
    return folder;
  }
  // A file that can't be opened also reads as an empty string, so existence has to be checked
  // separately with stat.
  std::string Slurp(const std::string& rel) const {
    std::ifstream in(dir_[rel]);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Declaration order counts: the builder is constructed from the timers and so follows them, and
  // the folder, declared first, is destroyed last, after the builder that works in it.
  TempDir dir_;
  base::ManualTimers timers_;
  GeneBuilder builder_{timers_};
};

TEST_F(GeneBuilderTest, RecordDescribesTheOperations) {
  const schemas::MCPTool tool = GeneBuilderToolRecord(builder_);
  EXPECT_EQ(tool.name, "gene_builder_tool");
  EXPECT_EQ(tool.task_support, "optional");
  // The checks below index into the parameters, so a wrong count has to end the test here.
  ASSERT_EQ(tool.params.size(), 3u);
  EXPECT_EQ(tool.params[0].string_enum.size(), 29u);
  EXPECT_EQ(tool.params[0].string_enum.back(), "claim_session");
  EXPECT_NE(tool.params[0].description.find("\n\n- linux is the current operating system"),
            std::string::npos);
  // Operation names are padded to a column of 17 characters. "npminstall-global" fills it exactly
  // and touches the dash, while "new" has 3 characters and needs 14 spaces, as the next check
  // builds them.
  EXPECT_NE(tool.description.find("\n  npminstall-global— Install an npm package globally\n"),
            std::string::npos);
  EXPECT_NE(
      tool.description.find("\n  new" + std::string(14, ' ') + "— Create a new gene project\n"),
      std::string::npos);
  EXPECT_TRUE(tool.description.ends_with("\n"));
}

TEST_F(GeneBuilderTest, HelpListsEveryOperationAndTheMetaTopics) {
  // The expected index is built from kOperations itself, so a new operation must show up in the
  // help in table order without a change to this test.
  const std::string index = Call("help", "");
  std::string want = "Available help topics (use help <topic> for details):\n\nOperations:\n";
  for (const OperationInfo& op : kOperations)
    want += "  " + std::string(op.name) + "\n";
  EXPECT_TRUE(index.starts_with(want)) << index;
  const std::string meta = index.substr(index.find("\nMeta topics:\n"));
  for (const char* topic : {"workflow", "toolclass", "coding-hints"}) {
    EXPECT_NE(meta.find(std::string("  ") + topic + "\n"), std::string::npos) << topic;
  }
  // Five newlines leave no room for a further topic: one before the heading, one after it and one
  // for each of the three topics.
  EXPECT_EQ(std::count(meta.begin(), meta.end(), '\n'), 5);
  // Topics are matched with their case, so "Help" is unknown although "help" is a topic.
  EXPECT_EQ(Call("help", "Help"),
            "No help available for \"Help\". Use help with no parameter to see all available "
            "topics.");
  const std::string help = Call("help", "help");
  EXPECT_TRUE(help.find("Usage: operation=\"help\" parameter=\"<operation>\"") !=
              std::string::npos);
  // Every operation in the table needs its own help text, with no blank space at either end.
  // Adding an operation without one fails here.
  for (const OperationInfo& op : kOperations) {
    const std::string body = Call("help", std::string(op.name));
    EXPECT_FALSE(body.starts_with("No help")) << op.name;
    EXPECT_FALSE(isspace(body.front()) || isspace(body.back())) << op.name;
  }
}

TEST_F(GeneBuilderTest, DispatchWithoutAProject) {
  // Without a project even an unknown or non-string operation gets the project message, because
  // that check is answered before the operation is recognised.
  EXPECT_EQ(Call("read", "a.ts"), kNoProject);
  EXPECT_EQ(Call("HELP", ""), kNoProject);
  EXPECT_EQ(CallWith({{"operation", 7}}), kNoProject);
  EXPECT_EQ(Call("list", "files"), kNoProject);
  // Listing projects works without an open one, but the word must match in case: "Projects" is
  // rejected as a parameter instead.
  EXPECT_TRUE(Call("list", "Projects").starts_with("Invalid parameter for 'list'."));
  EXPECT_EQ(Call("list", "projects"),
            "No gene projects found. Assistant: Ask the user to open a project.");
  // A faulty data argument is answered first.
  EXPECT_TRUE(Call("read", "a.ts", Json::array())
                  .starts_with("Call failed: Data parameter must be a string"));
  EXPECT_TRUE(Call("read", "a.ts", "abc")
                  .starts_with("Call failed: Data parameter must be a valid JSON string"));

  // From here on the session has a project, so the same misspelt operation reaches the dispatcher
  // and gets the format message instead.
  Attach("p");
  EXPECT_EQ(Call("HELP", ""), "Nothing is done, please use the correct format to call this tool.");
  EXPECT_EQ(Call("validate", ""),
            "Usage: operation=validate, parameter=<project-relative file path>");
  EXPECT_TRUE(Call("list", "Projects").starts_with("Invalid parameter for 'list'."));
  // Attach put a manifest into the folder, and the project is now listed by its folder name,
  // although it never went through new or open.
  EXPECT_EQ(Call("list", "projects"),
            "Gene projects found: [\"p\"]\n\nNote: To work with a project, use 'open' operation.");
  // Callers without session information share one project.
  builder_.sessions().Set("_generic_", builder_.sessions().Get("s1"));
  EXPECT_TRUE(builder_.Answer({{"operation", "list"}, {"parameter", "files"}}, base::Background())
                  .starts_with("Project files found: "));
}

TEST_F(GeneBuilderTest, ProjectNamesStayPlainFoldersOfTheBuilder) {
  // Held in a named string because the table below keeps only pointers to its characters.
  const std::string reserved = "Can not use 'reference' as project name, that is reserved.";
  const struct {
    const char* name;
    const char* answer_start;
  } cases[] = {
      {"reference", reserved.c_str()},
      {"./reference/", reserved.c_str()},
      {"reference/x", reserved.c_str()},
      {"../x", "Call failed. Invalid project name"},
      {"", "Call failed. Invalid project name"},
      {"a/b", "Call failed. Invalid project name"},
      {".hidden", "Call failed. Invalid project name"},
      {"a..b", "Call failed. Invalid project name"},
      {"/abs", "Call failed. Invalid project name"},
  };
  // The reserved name is recognised after the path is tidied, so "./reference/" counts too, and
  // before the check for a plain name: "reference/x" contains a slash yet gets the reserved
  // answer.
  for (const auto& c : cases) {
    for (const char* op : {"new", "open", "claim_session"}) {
      // An empty name has its own answer for claim_session, checked after the loop.
      if (std::string(op) == "claim_session" && *c.name == '\0') continue;
      EXPECT_TRUE(Call(op, c.name).starts_with(c.answer_start)) << op << " " << c.name;
    }
  }
  EXPECT_EQ(Call("claim_session", ""),
            "Call failed. Parameter must be the project name to claim (same as you would pass "
            "to 'open').");
  EXPECT_EQ(Call("open", "ghost"), "Call failed. Gene project does not exist: ghost");
  (void)base::MakeDirs(dir_["GeneBuilder/bare"], 0755);
  // An existing folder is not enough for open; without a manifest it is refused, and the answer
  // names the full path that was looked for.
  EXPECT_EQ(Call("open", "bare"),
            "Call failed. Manifest file does not exist: " + dir_["GeneBuilder/bare/manifest.json"]);
  // The project now belongs to another session, so "s1" is refused before anything else is
  // considered. The owner gets past that check and is told that the project already exists, or
  // that it holds it already.
  Attach("taken", "other");
  EXPECT_EQ(Call("new", "taken"), "Call failed. Project taken is already open by another session.");
  EXPECT_EQ(Call("open", "taken"),
            "Call failed. Project taken is already open by another session.");
  EXPECT_TRUE(Call("new", "taken", nullptr, "other")
                  .starts_with("Call failed. Gene project already exists: taken."));
  EXPECT_EQ(Call("claim_session", "taken", nullptr, "other"),
            "Project taken is already owned by your current session. Use 'open' if you need to "
            "reload it.");
}

TEST_F(GeneBuilderTest, ReadsWholeFilesAndRanges) {
  Attach("p");
  // Six bytes make the range limits easy to follow: offset 5 is the last byte, 6 is the end of the
  // file and 7 lies beyond it.
  dir_.Put("GeneBuilder/p/six.txt", "abcdef");
  dir_.Put("GeneBuilder/p/lt.txt", "a<b");
  // Two guides with the same relative name: a leading slash picks the one in the shared reference
  // folder, a plain relative path picks the project's own.
  dir_.Put("GeneBuilder/reference/guide.md", "guide");
  dir_.Put("GeneBuilder/p/reference/guide.md", "own");
  // A range applies only when both start and size are given; with a missing or blank size the
  // whole file comes back. Asking for 3 bytes at offset 5 of 6 returns one, and the answer reports
  // size 1, not 3. Numbers may have spaces around them. A size of 0 answers even for a missing
  // file, but then without file_size.
  const struct {
    const char* path;
    Json data;
    const char* answer;
  } cases[] = {
      {"assembly/../manifest.json", nullptr,
       R"({"data":"{\"name\":\"x\"}","file":"manifest.json"})"},
      {"/reference/../manifest.json", nullptr,
       R"({"data":"{\"name\":\"x\"}","file":"/manifest.json"})"},
      {"/../../six.txt", nullptr, R"({"data":"abcdef","file":"/six.txt"})"},
      {"/reference/guide.md", nullptr, R"({"data":"guide","file":"/reference/guide.md"})"},
      {"reference/guide.md", nullptr, R"({"data":"own","file":"reference/guide.md"})"},
      {"lt.txt", nullptr, R"({"data":"a\u003cb","file":"lt.txt"})"},
      {"six.txt",
       {{"start", " 5 "}, {"size", "3"}},
       R"({"data":"f","file":"six.txt","file_size":6,"returned":1,"size":1,"start":5})"},
      {"six.txt",
       {{"start", "6"}, {"size", "3"}},
       R"({"data":"","file":"six.txt","file_size":6,"returned":0,"size":0,"start":6})"},
      {"six.txt", {{"start", "10"}}, R"({"data":"abcdef","file":"six.txt"})"},
      {"six.txt", {{"start", "10"}, {"size", " "}}, R"({"data":"abcdef","file":"six.txt"})"},
      {"missing.txt",
       {{"start", "3"}, {"size", "0"}},
       R"({"data":"","file":"missing.txt","returned":0,"size":0,"start":3})"},
      {"six.txt",
       {{"start", "7"}, {"size", "1"}},
       "Call failed. data.start (7) is beyond end of file (size=6 bytes)."},
      {"six.txt",
       {{"start", "-1"}, {"size", "1"}},
       "Call failed. Invalid data.start (must be a non-negative integer string). Got: \"-1\""},
      {"six.txt",
       {{"start", "0"}, {"size", "x\n"}},
       "Call failed. Invalid data.size (must be a non-negative integer string). Got: \"x\\n\""},
      {"../x", nullptr, "Call failed. Invalid file path."},
      {"../p2/manifest.json", nullptr, "Call failed. Invalid file path."},
  };
  // Paths are tidied before use: with a leading slash, ".." stops at the root, so "/../../six.txt"
  // is the project's six.txt, while a relative path that climbs out of the project is refused.
  for (const auto& c : cases)
    EXPECT_EQ(Call("read", c.path, c.data), c.answer) << c.path;
  // A missing file fails at the open and a folder only at the read, and the answer names the step
  // that failed.
  EXPECT_TRUE(
      Call("read", "nope.txt").starts_with("Call failed. Failed to read file nope.txt: open "));
  EXPECT_TRUE(Call("read", ".").starts_with("Call failed. Failed to read file .: read "));
}

TEST_F(GeneBuilderTest, LinksThatLeadOutAreRefused) {
  const std::string project = Attach("p");
  TempDir outside;
  outside.Put("secret.txt", "secret");
  // The link's own path lies inside the project and only its target is elsewhere, so looking at
  // the path text can't tell; the links have to be followed.
  ASSERT_EQ(::symlink(outside.path().c_str(), (project + "/out").c_str()), 0);
  // Relative to the project folder, three levels up is the parent of the temporary folder.
  ASSERT_EQ(::symlink("../../..", (project + "/up").c_str()), 0);
  (void)base::MakeDirs(project + "/inside", 0755);
  ASSERT_EQ(::symlink("inside", (project + "/in").c_str()), 0);
  for (const char* path : {"out/secret.txt", "up/etc/passwd"}) {
    EXPECT_EQ(Call("read", path), "Call failed. Invalid file path.") << path;
    // Ranged reads are checked separately from whole reads, so that both ways of reading refuse
    // the link.
    EXPECT_EQ(Call("read", path, Json{{"start", "0"}, {"size", "3"}}),
              "Call failed. Invalid file path.")
        << path;
  }
  EXPECT_EQ(Call("write", "out/new.txt", "x"), "Call failed. Invalid file path.");
  EXPECT_EQ(Call("write", "out/secret.txt", "x"), "Call failed. Invalid file path.");
  // The parent folder doesn't exist yet, so the refusal must come before missing folders are
  // created; the stat on "deep" below confirms it.
  EXPECT_EQ(Call("write", "out/deep/new.txt", "x"), "Call failed. Invalid file path.");
  // The destination of a rename is held to the same rule as its source.
  EXPECT_EQ(Call("rename", "manifest.json", Json{{"to", "out/m.json"}}),
            "Call failed. Invalid file path.");
  struct stat st {};
  // The answers alone don't prove that nothing happened, so the target folder is inspected: no new
  // file, no new folder, and the old content intact.
  EXPECT_NE(::stat(outside["new.txt"].c_str(), &st), 0);
  EXPECT_NE(::stat(outside["deep"].c_str(), &st), 0);
  EXPECT_EQ(outside.path().empty(), false);
  std::ifstream secret(outside["secret.txt"]);
  std::string text;
  secret >> text;
  EXPECT_EQ(text, "secret");
  // A link that stays inside works.
  EXPECT_TRUE(Call("write", "in/a.txt", "a").starts_with("File in/a.txt written successfully."));
  // Read through the real folder to show where the write through the link ended up.
  EXPECT_EQ(Slurp("GeneBuilder/p/inside/a.txt"), "a");
}

TEST_F(GeneBuilderTest, WritesDeletesRenamesAndLists) {
  const std::string project = Attach("p");
  // Neither src nor src/new exists beforehand: a write creates the folders on its path.
  EXPECT_EQ(
      Call("write", "src/new/file.ts", "let a = 1;"),
      "File src/new/file.ts written successfully. \n\nThe currently opened project is: " + project);
  struct stat st {};
  ASSERT_EQ(::stat((project + "/src/new/file.ts").c_str(), &st), 0);
  // The mode is 0600 less the process umask; with a umask of 022 it stays 0600. The umask can only
  // be read by setting it, so the lambda sets 0 and puts the old value back at once.
  EXPECT_EQ(
      st.st_mode & 0777, 0600u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  ASSERT_EQ(::stat((project + "/src/new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The first 14 characters are "File /top.txt ": the answer shows the tidied path with its
  // leading slash, while the file itself lands in the project root.
  EXPECT_EQ(Call("write", "/../../top.txt", "t").substr(0, 14), "File /top.txt ");
  EXPECT_EQ(Slurp("GeneBuilder/p/top.txt"), "t");
  EXPECT_EQ(Call("write", "empty.txt", ""),
            "File empty.txt written successfully. \n\nThe currently opened project is: " + project);
  // Data as an object: its "content" member.
  EXPECT_TRUE(Call("write", "obj.txt", Json{{"content", "c"}}).starts_with("File obj.txt written"));
  EXPECT_TRUE(Call("write", "dirs/only/x.txt", Json::object())
                  .starts_with("No content provided for file write."));
  // Missing content is noticed only after the folders have been made, so they remain although no
  // file is written.
  ASSERT_EQ(::stat((project + "/dirs/only").c_str(), &st), 0);
  ASSERT_NE(::stat((project + "/dirs/only/x.txt").c_str(), &st), 0);

  // A rename onto the same name is no silent success: the destination exists, so it is refused
  // like any other existing file.
  EXPECT_EQ(Call("rename", "top.txt", Json{{"to", "top.txt"}}),
            "Destination file already exists: top.txt");
  EXPECT_EQ(Call("rename", "gone.txt", Json{{"to", "x.txt"}}),
            "Source file does not exist: gone.txt");
  EXPECT_TRUE(
      Call("rename", "top.txt", Json::object()).starts_with("No destination name provided."));
  EXPECT_EQ(Call("rename", "top.txt", Json{{"to", "../x"}}), "Call failed. Invalid file path.");
  // The folder "moved" is created by the rename, as a write would do.
  EXPECT_EQ(Call("rename", "top.txt", Json{{"to", "moved/top.txt"}}),
            "File successfully renamed from top.txt to moved/top.txt");
  EXPECT_EQ(Slurp("GeneBuilder/p/moved/top.txt"), "t");

  EXPECT_EQ(Call("delete", "nothing"), "File does not exist.");
  // Deleting moves the whole folder into _Trash under an entry that ends in its old name, so its
  // files can still be reached below that entry.
  const std::string deleted = Call("delete", "src");
  ASSERT_TRUE(deleted.starts_with("File src moved to trash as " + project + "/_Trash/")) << deleted;
  EXPECT_TRUE(deleted.ends_with("_src"));
  ASSERT_EQ(
      ::stat((deleted.substr(deleted.find(project + "/_Trash/")) + "/new/file.ts").c_str(), &st),
      0);
  // A second deletion of the same name keeps the first one's entry.
  (void)Call("write", "src/again.ts", "b");
  const std::string again = Call("delete", "src");
  EXPECT_NE(again, deleted);
  // The project folder can't be moved into a trash folder that lies inside it.
  EXPECT_TRUE(Call("delete", ".").starts_with("Call failed. Failed to move file to trash: "));

  dir_.Put("GeneBuilder/p/assemblyscript/node_modules/x/i.js", "");
  // The compiler every build runs lives in the installed packages: nothing an agent writes or
  // moves may land there, directly or by moving a folder into their place.
  const std::string refused =
      "Call failed. assemblyscript/node_modules holds the installed packages; only npminstall "
      "changes it.";
  dir_.Put("GeneBuilder/p/evil/node_modules/assemblyscript/bin/asc.js", "evil");
  // Covers the direct path, an untidied one, a folder moved into place, a parent that would bring
  // its own node_modules along, and a move out. Both destination folders exist already, yet the
  // answer is this refusal and not the one about an existing destination, so the package check
  // comes first.
  for (const auto& [op, path, to] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"write", "assemblyscript/node_modules/assemblyscript/bin/asc.js", ""},
           {"write", "/x/../assemblyscript/node_modules/.bin/asc", ""},
           {"rename", "evil/node_modules", "assemblyscript/node_modules"},
           {"rename", "evil", "assemblyscript"},
           {"rename", "assemblyscript/node_modules/x/i.js", "i.js"},
       }) {
    // An empty third field marks a write; the other rows are renames to that path.
    EXPECT_EQ(to.empty() ? Call(op, path, "evil") : Call(op, path, Json{{"to", to}}), refused)
        << op << " " << path;
  }
  EXPECT_EQ(Slurp("GeneBuilder/p/assemblyscript/node_modules/x/i.js"), "");
  // The rule compares whole path parts, so a name that merely begins with node_modules is allowed.
  EXPECT_TRUE(Call("write", "assemblyscript/node_modules_notes.md", "n").starts_with("File "));
  (void)Call("delete", "evil");
  (void)Call("delete", "assemblyscript/node_modules_notes.md");
  dir_.Put("GeneBuilder/p/notes_Trash.md", "");
  dir_.Put("GeneBuilder/reference/guide.md", "g");
  // The list is sorted, with the shared reference files last under their leading slash. Trash
  // entries and installed packages are left out, but notes_Trash.md stays: a name that only
  // contains the word is no trash entry.
  const std::string listed = Call("list", "files");
  EXPECT_TRUE(
      listed.starts_with("Project files found: [\"empty.txt\",\"manifest.json\",\"moved/top.txt\","
                         "\"notes_Trash.md\",\"obj.txt\",\"/reference/guide.md\"]"))
      << listed;
  EXPECT_TRUE(listed.ends_with("\n\t\t------------------------\n\t\tProject directory: " + project +
                               "\n\t\t------------------------\n\t\t"));
}

TEST_F(GeneBuilderTest, TheFooterReportsOnlyChangesMadeOutsideTheBuilder) {
  const std::string project = Attach("p");
  dir_.Put("GeneBuilder/p/a.ts", "a");
  dir_.Put("GeneBuilder/reference/r.md", "r");
  // The first listing has nothing earlier to compare with, so it reports no changes.
  const std::string first = Call("list", "files");
  EXPECT_EQ(first.find("Changed files"), std::string::npos);
  (void)Call("write", "a.ts", "written by the builder");
  // The builder's own write is not reported, although the file differs from the one seen at the
  // first listing.
  EXPECT_EQ(Call("list", "files").find("Changed files"), std::string::npos);
  dir_.Put("GeneBuilder/p/a.ts", "changed outside");
  dir_.Put("GeneBuilder/p/new.ts", "new outside");
  const std::string changed = Call("list", "files");
  // The heading is followed directly by a.ts and then the answer ends, so new.ts, which was only
  // added, is not reported.
  EXPECT_TRUE(
      changed.ends_with("\n\t\tChanged files since last operation:\n\t\t - " + project + "/a.ts\n"))
      << changed;
  // A change is reported once; the next call compares with the state just reported.
  EXPECT_EQ(Call("list", "files").find("Changed files"), std::string::npos);
}

// PATH without the toolchain for the life of the object.
class NoToolchain {
 public:
  // The initializer copies PATH before the body replaces it with an empty folder, where no program
  // can be found.
  NoToolchain() : saved_(std::getenv("PATH")) { ::setenv("PATH", empty_.path().c_str(), 1); }
  ~NoToolchain() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir empty_;
  // A copy of the text, not the pointer from getenv, whose content may change once setenv runs.
  std::string saved_;
};

TEST_F(GeneBuilderTest, NewAndOpenCopyTheTemplateBeforeTheirInstall) {
  // Stays in force to the end of the test, so the later open fails at its install as well.
  NoToolchain no_npm;
  const std::string project = dir_["GeneBuilder/demo"];
  const std::string made = Call("new", "demo", Json{{"name", "demo"}});
  EXPECT_TRUE(
      made.starts_with("Call failed. Failed to install dependencies: failed to install "
                       "dependencies: exec \"npm\": "))
      << made;
  // What was made stays; the session has no project.
  EXPECT_EQ(Slurp("GeneBuilder/demo/manifest.json"),
            "{\n  \"name\": \"demo\",\n  \"version\": \"\",\n  \"third_party\": {}\n}");
  struct stat st {};
  // The template and the empty folders of a project were all created before the install was tried.
  ASSERT_EQ(::stat((project + "/assemblyscript/assembly/index.ts").c_str(), &st), 0);
  ASSERT_EQ(::stat((project + "/flows").c_str(), &st), 0);
  ASSERT_EQ(::stat((project + "/assets").c_str(), &st), 0);
  EXPECT_EQ(Call("list", "files"), kNoProject);

  // open refreshes eleven SDK modules and leaves the others as the project has them.
  const std::string sdk = "GeneBuilder/demo/assemblyscript/local_modules/@orlune/sdk/assembly/";
  // Kept as the template's version, to compare with after open. One module that open refreshes and
  // one that it leaves alone are then overwritten.
  const std::string index = Slurp(sdk + "index.ts");
  dir_.Put(sdk + "index.ts", "changed");
  dir_.Put(sdk + "sql.ts", "own");
  const std::string opened = Call("open", "demo");
  // open fails here too, but the refresh comes before its install, so the checks below still see
  // its effect.
  EXPECT_TRUE(opened.starts_with("Call failed. Failed to reinstall dependencies: ")) << opened;
  EXPECT_EQ(Slurp(sdk + "index.ts"), index);
  EXPECT_EQ(Slurp(sdk + "sql.ts"), "own");
  EXPECT_EQ(Call("list", "files"), kNoProject);
  // Nothing holds the folder after the failures.
  EXPECT_EQ(builder_.sessions().HeldByOther(project, "s2"), std::nullopt);
}

// Without the toolchain neither build nor typecheck compiles, and flows.ts stays as it was.
TEST_F(GeneBuilderTest, BuildAndTypecheckReportAMissingToolchain) {
  NoToolchain none;
  Attach("p");
  dir_.Put("GeneBuilder/p/flows/a.orlune.gene.flow", R"({"name":"A","version":"1"})");
  dir_.Put("GeneBuilder/p/assemblyscript/assembly/flows.ts", "// placeholder\n");
  const std::string report =
      "Node.js is not installed, go to https://nodejs.org/en/download to install\nMake sure "
      "Orlune can find it in your PATH\n";
  // Both operations give the same report and differ only in their first line.
  for (const auto& [op, head] :
       {std::pair{"build", "Build failed due to missing dependencies:\n"},
        {"typecheck", "Type check failed due to missing dependencies:\n"}}) {
    const std::string answer = Call(op, "");
    EXPECT_TRUE(answer.starts_with(std::string(head) + report)) << answer;
    // The report doesn't stop at the first missing tool: the compiler is named as well as Node.js.
    EXPECT_NE(answer.find("AssemblyScript (asc) is not installed."), std::string::npos) << answer;
    EXPECT_NE(answer.find("Project directory: " + dir_["GeneBuilder/p"]), std::string::npos);
  }
  EXPECT_EQ(Slurp("GeneBuilder/p/assemblyscript/assembly/flows.ts"), "// placeholder\n");
}

TEST_F(GeneBuilderTest, SearchAndTreeOperationsAnswerThroughTheDispatcher) {
  const std::string folder = Attach("p");
  dir_.Put("GeneBuilder/p/a.ts", "export const a = 1;\n");
  // "ast" takes "data" as an object or as its JSON text alike.
  const std::string by_object = Call("ast", "read", Json{{"file", "a.ts"}});
  EXPECT_EQ(Call("ast", "read", "{\"file\": \"a.ts\"}"), by_object);
  EXPECT_NE(by_object.find("\"rootId\":\"n000001\""), std::string::npos) << by_object;
  EXPECT_EQ(Call("ast", "", Json{{"file", "a.ts"}}),
            "Call failed: ast requires a non-empty parameter (activity).");
  // The count is set right-aligned in eight columns: seven spaces and the digit.
  EXPECT_EQ(Call("wc", "-l", Json{{"files", "a.ts"}}), "       1 a.ts");
  // With -N the match is shown with its path but without a line number.
  EXPECT_EQ(Call("grep", "const", Json{{"flags", "-N"}}), "a.ts:export const a = 1;");
  EXPECT_EQ(Call("awk", "{ print $3 }", Json{{"stdin", "x y z"}}), "z\n");
  // The text must include the final newline of the file on disk to count as equal.
  EXPECT_EQ(Call("diff", "a.ts", Json{{"text_b", "export const a = 1;\n"}}), "(no differences)");
  EXPECT_TRUE(Call("validate", "a.ts").starts_with("OK — a.ts parsed successfully (1 top-level"));
}

TEST_F(GeneBuilderTest, TheSessionKeyComesFromTheToolMetadata) {
  EXPECT_EQ(SessionKey(Session("abc")), "abc");
  // An empty id is treated like none at all, so such callers share the generic session.
  EXPECT_EQ(SessionKey(Session("")), "_generic_");
  EXPECT_EQ(SessionKey(base::Background()), "_generic_");
}

TEST_F(GeneBuilderTest, DeployHookRunsWhenSet) {
  // Without a hook the run succeeds and does nothing, so callers needn't check whether one is set.
  EXPECT_TRUE(builder_.RunDeployReloadHook("/g/x.orlune.gene").ok());
  std::string seen;
  // The hook writes to a local by reference, so it may only run while this test is active. Its
  // error must come back unchanged.
  builder_.SetDeployReloadHook([&](const std::string& file) {
    seen = file;
    return base::Status(base::Error("reload failed"));
  });
  EXPECT_EQ(builder_.RunDeployReloadHook("/g/x.orlune.gene").error().message(), "reload failed");
  EXPECT_EQ(seen, "/g/x.orlune.gene");
}

}  // namespace
}  // namespace genebuilder
