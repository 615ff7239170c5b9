#include "coreTools/genebuilder/compiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

TEST(PinnedCompiler, RunsOnlyWhileEveryFileIsAsInstalled) {
  TempDir dir;
  dir.Put("pk/assemblyscript/bin/asc.js", "compile()\n");
  dir.Put("pk/long/index.js", "long\n");
  const std::string asc_sha = Sha256("compile()\n"), long_sha = Sha256("long\n");
  const PinnedFile files[] = {{"assemblyscript/bin/asc.js", asc_sha}, {"long/index.js", long_sha}};
  auto asc = VerifyCompiler(dir["pk"], files);
  ASSERT_TRUE(asc.ok()) << asc.error().message();
  EXPECT_EQ(*asc, dir["pk/assemblyscript/bin/asc.js"]);
  // Checked again after a change, although the first check is remembered.
  dir.Put("pk/long/index.js", "require('child_process')\n");
  auto changed = VerifyCompiler(dir["pk"], files);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().message().find(dir["pk/long/index.js"] +
                                           " differs from the installed compiler"),
            std::string::npos)
      << changed.error().message();

  std::filesystem::remove(dir["pk/long/index.js"]);
  EXPECT_FALSE(VerifyCompiler(dir["pk"], files).ok());
  const PinnedFile without_entry[] = {{"long/index.js", long_sha}};
  auto none = VerifyCompiler(dir["pk"], without_entry);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("it was not installed when the application was built"),
            std::string::npos);
}

TEST(PinnedCompiler, TheApplicationsOwnIsInstalledAndIntact) {
  auto asc = PinnedCompiler();
  ASSERT_TRUE(asc.ok()) << asc.error().message();
  EXPECT_TRUE(asc->ends_with("/assemblyscript/node_modules/assemblyscript/bin/asc.js")) << *asc;
  EXPECT_TRUE(asc->starts_with(ToolchainDir())) << *asc;
}

TEST(CompilerConfig, PathsMustStayInsideTheProject) {
  TempDir dir;
  const std::string outside = dir["outside"];
  dir.Put("outside/secret.ts", "SECRET");
  dir.Put("p/assemblyscript/assembly/index.ts", "");
  std::filesystem::create_directory_symlink(outside, dir["p/assemblyscript/out"]);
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
      {R"({"options":{"lib":[1]}})", "\"lib\" with a non-text value"},
      {R"({"extends":"./base.json"})", "uses \"extends\""},
      {R"({"targets":{"release":{"transform":"./t.js"}}})", "uses \"transform\" or \"wasm\""},
      {R"({"options":{"wasm":"./asc.wasm"}})", "uses \"transform\" or \"wasm\""},
      {R"({"targets":[]})", "has \"targets\" that is not an object"},
      {R"([1])", "is not a JSON object"},
      // The compiler would read this; the application's parser can't, so nobody checked it.
      {"{\n // comment\n \"options\": {}\n}", "is not JSON the gene builder can read"},
  };
  for (const auto& c : cases) {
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
    EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos)
        << c.config << "\n"
        << checked.error().message();
  }
}

}  // namespace
}  // namespace genebuilder
