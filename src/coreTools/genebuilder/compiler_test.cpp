/*
 * Checks that the gene builder runs only the compiler it installed, and that a project's
 * configuration can't point that compiler outside the project. The verification and configuration
 * tests work on small made-up trees in temporary folders. The run test copies the real packages,
 * takes digests of the copies, then alters them one case at a time and undoes each change before
 * the next. Every case goes through both the dependency report and a build-style command, and a
 * marker file on disk would show that planted script text had run. The installed packages must be
 * present for this.
 */
#include "coreTools/genebuilder/compiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"
#include "platform/crypto/crypto.h"

namespace genebuilder {
namespace {

using testing::TempDir;

std::string Sha256(std::string_view text) {
  return platform::crypto::HexEncode(platform::crypto::Hash(
      platform::crypto::Digest::kSha256,
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// Goes through the states of a pinned list in turn: all files match, one has changed, one is
// missing, and the list has no compiler entry. The steps share one folder, so their order matters.
TEST(PinnedCompiler, RunsOnlyWhileEveryFileIsAsInstalled) {
  TempDir dir;
  dir.Put("pk/assemblyscript/dist/asc.js", "compile()\n");
  dir.Put("pk/long/index.js", "long\n");
  const std::string asc_sha = Sha256("compile()\n"), long_sha = Sha256("long\n");
  const PinnedFile files[] = {{"assemblyscript/dist/asc.js", asc_sha}, {"long/index.js", long_sha}};
  auto asc = VerifyCompiler(dir["pk"], files);
  ASSERT_TRUE(asc.ok()) << asc.error().message();
  EXPECT_EQ(*asc, dir["pk/assemblyscript/dist/asc.js"]);
  // Checked again after a change, although the first check is remembered.
  dir.Put("pk/long/index.js", "require('child_process')\n");
  // Same folder and same list as the first call, so only the file's content can make the answer
  // differ.
  auto changed = VerifyCompiler(dir["pk"], files);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().message().find(dir["pk/long/index.js"] +
                                           " differs from the installed compiler"),
            std::string::npos)
      << changed.error().message();

  // A listed file that is gone must be refused just like a changed one.
  std::filesystem::remove(dir["pk/long/index.js"]);
  EXPECT_FALSE(VerifyCompiler(dir["pk"], files).ok());
  // The compiler's asc.js is still on disk here but no longer in the list, and the one listed file
  // was removed above. The message expected is the one about installation, so a list without the
  // compiler is reported as such rather than as a missing file.
  const PinnedFile without_entry[] = {{"long/index.js", long_sha}};
  auto none = VerifyCompiler(dir["pk"], without_entry);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("it was not installed when the application was built"),
            std::string::npos);
}

// Uses the real installation instead of a made-up tree, so it fails when the packages on disk and
// the digests built into the application have drifted apart.
TEST(PinnedCompiler, TheApplicationsOwnIsInstalledAndIntact) {
  const Toolchain installed = InstalledToolchain();
  auto asc = VerifyCompiler(installed.packages_dir, installed.files);
  ASSERT_TRUE(asc.ok()) << asc.error().message();
  EXPECT_TRUE(asc->ends_with("/assemblyscript/node_modules/assemblyscript/dist/asc.js")) << *asc;
  EXPECT_TRUE(asc->starts_with(ToolchainDir())) << *asc;
}

TEST(CompilerConfig, PathsMustStayInsideTheProject) {
  TempDir dir;
  const std::string outside = dir["outside"];
  dir.Put("outside/secret.ts", "SECRET");
  dir.Put("p/assemblyscript/assembly/index.ts", "");
  // The project is p and its configuration lies in p/assemblyscript. This folder link exists and
  // leads out, while the file link below points to a file that doesn't exist, so resolving the
  // target can't be what exposes it.
  std::filesystem::create_directory_symlink(outside, dir["p/assemblyscript/out"]);
  std::filesystem::create_symlink(outside + "/new.wasm", dir["p/assemblyscript/dangling.wasm"]);
  const struct {
    std::string config;   // empty: no configuration at all
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"", ""},
      {R"({"targets":{"release":{"outFile":"build/release.wasm","textFile":"build/release.wat",
           "runtime":"incremental"}},"options":{"bindings":"wasi"}})",
       ""},
      {R"({"entries":["assembly/index.ts"],"options":{"lib":["lib"],"path":"./x","baseDir":"."}})",
       ""},
      {R"({"entries":[")" + outside + R"(/secret.ts"]})",
       "names \"" + outside + "/secret.ts\" in \"entries\""},
      {R"({"targets":{"release":{"outFile":")" + outside + R"(/x.wasm"}}})", "in \"outFile\""},
      {R"({"targets":{"release":{"textFile":"../../../../x.wat"}}})", "in \"textFile\""},
      {R"({"options":{"lib":["lib","../../outside"]}})", "in \"lib\""},
      {R"({"options":{"path":"/usr/lib"}})", "in \"path\""},
      {R"({"options":{"runtime":"../../outside/rt.ts"}})", "in \"runtime\""},
      {R"({"options":{"baseDir":"../.."}})", "in \"baseDir\""},
      // Inside the base folder, outside the project.
      {R"({"options":{"baseDir":"assembly"},"targets":{"r":{"outFile":"../../../x"}}})",
       "in \"outFile\""},
      // A link in the project that leads out.
      {R"({"targets":{"release":{"outFile":"out/x.wasm"}}})", "in \"outFile\""},
      {R"({"targets":{"release":{"outFile":"out/new/deeper/x.wasm"}}})", "in \"outFile\""},
      // A dangling link: its folder is the project's, its target is anywhere.
      {R"({"targets":{"release":{"outFile":"dangling.wasm"}}})",
       "names \"dangling.wasm\" in \"outFile\", which is a link"},
      {R"({"targets":{"release":{"textFile":"./dangling.wasm"}}})",
       "in \"textFile\", which is a link"},
      {R"({"options":{"lib":[1]}})", "\"lib\" with a non-text value"},
      {R"({"extends":"./base.json"})", "uses \"extends\""},
      {R"({"targets":{"release":{"transform":"./t.js"}}})", "uses \"transform\" or \"wasm\""},
      {R"({"options":{"wasm":"./asc.wasm"}})", "uses \"transform\" or \"wasm\""},
      {R"({"targets":[]})", "has \"targets\" that is not an object"},
      {R"([1])", "is not a JSON object"},
      // The compiler would read this; the application's parser can't, so nobody checked it.
      {"{\n // comment\n \"options\": {}\n}", "is not JSON the gene builder can read"},
  };
  // Relative paths start at p/assemblyscript, or at baseDir when that is set. With baseDir
  // "assembly", "../../../x" climbs through assemblyscript and p and ends beside the project,
  // although "../../x" would still be inside it.
  for (const auto& c : cases) {
    // Clears the previous case's file, since a case with an empty config means that no file exists
    // at all.
    std::filesystem::remove(dir["p/assemblyscript/asconfig.json"]);
    if (!c.config.empty()) dir.Put("p/assemblyscript/asconfig.json", c.config);
    const base::Status checked = CheckCompilerConfig(dir["p"]);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << c.config << "\n" << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.config;
    EXPECT_TRUE(
        checked.error().message().starts_with("Build refused: assemblyscript/asconfig.json "))
        << checked.error().message();
    // The table holds only the fragment that names the setting at fault, so a refusal for some
    // other reason doesn't pass.
    EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos)
        << c.config << "\n"
        << checked.error().message();
  }
}

// A copy of the installed compiler's packages (less binaryen's native tools) with its own
// digests, which the tests may then tamper with.
class ToolchainCopy {
 public:
  ToolchainCopy() {
    namespace fs = std::filesystem;
    const std::string from = InstalledToolchain().packages_dir;
    for (const char* package : {"assemblyscript", "binaryen", "long"}) {
      for (const auto& e : fs::recursive_directory_iterator(from + "/" + package)) {
        // The path relative to the packages folder, such as long/index.js, serves both as the
        // place in the copy and as the pinned name.
        const std::string rel = fs::relative(e.path(), from).string();
        if (!e.is_regular_file() || rel.starts_with("binaryen/bin/")) continue;
        fs::create_directories(fs::path(dir_["node_modules/" + rel]).parent_path());
        fs::copy_file(e.path(), dir_["node_modules/" + rel]);
        rels_.push_back(rel);
      }
    }
    // The digests come from the copied files, once, in the constructor. Whatever a test changes
    // afterwards therefore differs from them.
    for (const std::string& rel : rels_)
      digests_.push_back(Sha256(*base::ReadFile(dir_["node_modules/" + rel])));
    // Made only after both vectors are complete, because growing them could move the strings these
    // entries are built from.
    for (std::size_t i = 0; i < rels_.size(); ++i)
      files_.push_back(PinnedFile{rels_[i], digests_[i]});
  }
  Toolchain toolchain() const { return Toolchain{dir_["node_modules"], files_}; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::vector<std::string> rels_, digests_;
  std::vector<PinnedFile> files_;
};

// Whatever was changed or placed in the toolchain, no line of it runs: a changed file is
// refused before node starts, a package node's lookup would find before the pinned one is
// refused before it loads, and a launcher script is never what runs.
TEST(CompilerRun, NothingButThePinnedFilesOfTheToolchainEverRuns) {
  const ToolchainCopy copy;
  const TempDir& dir = copy.dir();
  // Nothing in the test creates this file itself; it appears only if one of the planted scripts
  // runs.
  const std::string marker = dir["marker"];
  // Writing the path as JSON text gives a correctly quoted JavaScript string whatever characters
  // the temporary folder's name has.
  const std::string js_marker = "(await import(\"node:fs\")).appendFileSync(" +
                                base::ToJsonText(base::Json(marker)) + ", \"ran\");\n";
  const std::string asc_js = *base::ReadFile(dir["node_modules/assemblyscript/dist/asc.js"]);

  // The untouched copy must work first, otherwise the refusals below could come from a broken copy
  // rather than from the tampering.
  const ToolchainReport intact = CheckDependencies(base::Background(), copy.toolchain());
  EXPECT_TRUE(intact.ok) << intact.text;
  EXPECT_NE(intact.text.find("\nAssemblyScript is installed, asc version: Version 0.28.4\n"),
            std::string::npos)
      << intact.text;

  const struct {
    const char* what;
    std::function<void()> tamper, undo;
    std::string report;  // what the compiler's part of the report holds
  } cases[] = {
      {"a launcher in .bin",
       [&] {
         dir.Put("node_modules/.bin/asc",
                 "#!/bin/sh\necho ran >> '" + marker + "'\necho 'Version 0.28.4'\n");
         std::filesystem::permissions(dir["node_modules/.bin/asc"],
                                      std::filesystem::perms::owner_all);
       },
       [&] { std::filesystem::remove_all(dir["node_modules/.bin"]); },
       "AssemblyScript is installed, asc version: Version 0.28.4\n"},
      {"a changed compiler file",
       [&] { dir.Put("node_modules/assemblyscript/dist/asc.js", js_marker + asc_js); },
       [&] { dir.Put("node_modules/assemblyscript/dist/asc.js", asc_js); },
       "AssemblyScript (asc): refused: the gene builder's own AssemblyScript compiler in " +
           dir["node_modules"] +
           " can't be used: " + dir["node_modules/assemblyscript/dist/asc.js"] +
           " differs from the installed compiler."},
      {"a package found first on node's lookup path",
       [&] {
         // Node searches the nearest node_modules folder first, so an import of binaryen from
         // within assemblyscript finds this package before the pinned one beside it.
         dir.Put("node_modules/assemblyscript/node_modules/binaryen/package.json",
                 R"({"name":"binaryen","type":"module","main":"index.js"})");
         dir.Put("node_modules/assemblyscript/node_modules/binaryen/index.js",
                 js_marker + "export default {};\n");
       },
       [&] { std::filesystem::remove_all(dir["node_modules/assemblyscript/node_modules"]); },
       "AssemblyScript (asc) is not installed."},
  };
  for (const auto& c : cases) {
    c.tamper();
    const ToolchainReport report = CheckDependencies(base::Background(), copy.toolchain());
    EXPECT_NE(report.text.find(c.report), std::string::npos) << c.what << "\n" << report.text;
    // The launcher case expects success, because the launcher is simply not used; the other two
    // expect a failed report.
    EXPECT_EQ(report.ok, c.report.starts_with("AssemblyScript is installed")) << c.what;
    // A build runs the compiler the same way.
    auto cmd = CompilerCommand(copy.toolchain(), dir["p"], "", dir.path(), {"--version"});
    if (cmd.ok()) {
      const ChildRun run = RunChild(base::Background(), *cmd);
      // All pinned files are unchanged in this case, so their digests raise no objection. The
      // refusal has to come from the resolve hook inside the running node process, which names the
      // module.
      if (std::string_view(c.what) == "a package found first on node's lookup path") {
        EXPECT_FALSE(run.ok());
        EXPECT_NE(run.output.find("compiler module \"binaryen\": refused: "), std::string::npos)
            << run.output;
      }
    }
    // Checked after both the report and the build-style run, so it covers either way of starting
    // the compiler.
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.what;
    // The checks in this loop don't end the test when they fail, so the undo still happens and the
    // next case starts from an intact copy.
    c.undo();
  }
}

}  // namespace
}  // namespace genebuilder
