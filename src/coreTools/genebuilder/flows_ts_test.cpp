/*
 * Builds small project folders and checks the flows.ts text made from them: against a golden file,
 * for an empty and a missing flows folder, and as written to disk by GenerateFlowsTS. The golden
 * file is found through the ORLUNE_SOURCE_DIR environment variable.
 */
#include "coreTools/genebuilder/flows_ts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/path.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// Values go into the JSON unescaped, so names must not hold quotes or backslashes. The description
// is always empty, which makes each block use the default one.
std::string Flow(const std::string& name, const std::string& version) {
  return R"({"name":")" + name + R"(","description":"","version":")" + version +
         R"(","blocks":[],"connections":[]})";
}

std::string Golden() {
  const char* source = std::getenv("ORLUNE_SOURCE_DIR");
  // The placeholder texts match no generated file, so a wrong setup fails the comparison and shows
  // its cause.
  if (source == nullptr) return "<ORLUNE_SOURCE_DIR not set>";
  auto text =
      base::ReadFile(std::string(source) + "/src/coreTools/genebuilder/testdata/flows.ts.golden");
  return text.ok() ? *text : "<missing golden file>";
}

// Two flows beside a subfolder whose name sorts between them, and files that are no
// embeddable flows: another suffix, another case, a flow the stored form can't read.
TEST(FlowsTs, WalksInNameOrderAndMatchesTheGoldenFile) {
  TempDir dir;
  dir.Put("flows/a.orlune.gene.flow", Flow("  Alpha  ", "1.2.0"));
  // A blank name and an empty version become "Unnamed Flow" and "0.0.0".
  dir.Put("flows/b/c.orlune.gene.flow", Flow(" ", ""));
  dir.Put("flows/z.orlune.gene.flow", Flow("Zeta", "2.0"));
  dir.Put("flows/a.orlune.gene.flow.bak", Flow("Backup", "1"));
  dir.Put("flows/Y.ORLUNE.GENE.FLOW", Flow("Upper", "1"));
  // Sorts between b and z but yields no block. Numbers come from the blocks made so far, so z
  // still gets f2.
  dir.Put("flows/bad.orlune.gene.flow", "{not json");
  auto text = FlowsTsText(dir.path());
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, Golden());
}

TEST(FlowsTs, AnEmptyFolderGivesAnEmptyListAndAMissingOneAnError) {
  TempDir dir;
  dir.Put("flows/readme.txt", "no flows here");
  auto text = FlowsTsText(dir.path());
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_NE(text->find("function __initFlows(): void {\n}\n"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("__initFlows();\nOrlune.Module.Flows = Flows;\n"));

  // Has no flows folder at all, which is an error and not an empty list.
  TempDir none;
  auto missing = FlowsTsText(none.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("walking flows dir: "))
      << missing.error().message();
}

TEST(FlowsTs, GenerateWritesTheFileAndLeavesItOutOfTheFooter) {
  TempDir dir;
  dir.Put("flows/a.orlune.gene.flow", Flow("Alpha", "1.2.0"));
  dir.Put("assemblyscript/assembly/flows.ts", "// placeholder\n");
  GeneProject p(dir.path(), base::TimePoint{});
  (void)p.Footer();
  ASSERT_TRUE(GenerateFlowsTS(p).ok());
  auto written = base::ReadFile(dir[std::string(kFlowsTs)]);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, *FlowsTsText(dir.path()));
  // The written path was passed to FileChanged, yet the footer must not list it.
  EXPECT_EQ(p.Footer().find("Changed files"), std::string::npos);
}

}  // namespace
}  // namespace genebuilder
