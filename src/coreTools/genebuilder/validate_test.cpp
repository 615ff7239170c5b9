/*
 * Builds a small project in a temporary folder and asks ValidateGene about one path after another,
 * comparing each answer with a table. The files are written before the loop, since each call reads
 * from disk. The table covers refused and unreadable paths, both manifest warnings, the plain JSON
 * answers, files without a rule and both TypeScript outcomes.
 */
#include <gtest/gtest.h>

#include "base/timers.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

TEST(Validate, AnswersPerFileKind) {
  testing::TempDir dir;
  base::ManualTimers timers;
  // The project is the subfolder p, so "../x.json" points out of the project.
  GeneProject p(dir["p"], timers.Now());
  // One field absent and one empty, to show the two ways a field is listed.
  dir.Put("p/manifest.json", R"({"name":"g","version":""})");
  // A number and a blank string both count as empty; only version passes.
  dir.Put("p/sub/manifest.json", R"({"name":5,"user":" ","version":"1.0"})");
  dir.Put("p/full/manifest.json", R"({"name":"g","user":"u","version":"1"})");
  // Well-formed JSON, but an array, which is answered as invalid.
  dir.Put("p/list/manifest.json", "[1]");
  dir.Put("p/other.json", R"({"a":1})");
  dir.Put("p/broken.json", R"({"a":)");
  dir.Put("p/Data.JSON", "{}");
  dir.Put("p/README.md", "hello\n");
  // Three declarations, which the answer must count as 3 statements.
  dir.Put("p/decl.ts", "export const a = 1;\nexport type T = string;\nexport enum E { A }\n");
  // A function with a body makes the parser fall back to raw text.
  dir.Put("p/code.ts", "function f(): void {}\n");
  // Written only so that "folder" exists as a directory, which cannot be read as a file.
  dir.Put("p/folder/x.txt", "");

  struct Case {
    std::string parameter;
    std::string want;  // the whole answer, or its start when it ends in "…"
  };
  // "/sub/./manifest.json" checks that a leading slash still means the project, and that the
  // answer shows the cleaned path.
  const std::vector<Case> cases{
      {"", "Usage: operation=validate, parameter=<project-relative file path>"},
      {"../x.json", "Call failed. Path must be inside the open project."},
      {"missing.json", "Could not read file: …"},
      {"folder", "Could not read file: …"},
      {"manifest.json",
       "WARN — manifest.json: valid JSON but missing or empty required fields: user, version "
       "(empty)"},
      {"/sub/./manifest.json",
       "WARN — /sub/manifest.json: valid JSON but missing or empty required fields: name (empty), "
       "user (empty)"},
      {"full/manifest.json",
       "OK — full/manifest.json is valid JSON with all required manifest fields"},
      {"list/manifest.json", "INVALID JSON in list/manifest.json: …"},
      {"broken.json", "INVALID JSON in broken.json: …"},
      {"other.json", "OK — other.json is valid JSON"},
      {"Data.JSON", "OK — Data.JSON exists (2 bytes; no validation rule for this file type)"},
      {"README.md", "OK — README.md exists (6 bytes; no validation rule for this file type)"},
      {"decl.ts",
       "OK — decl.ts parsed successfully (3 top-level statements).\nNote: this is a basic "
       "structural check. Use 'typecheck' to catch type errors."},
      {"code.ts",
       "WARN — code.ts: the internal AST parser could not fully parse this file (it used the "
       "raw-text fallback).\nThis usually means a TypeScript construct is not yet supported by "
       "the embedded parser.\nThe file may still be valid — run 'typecheck' for a definitive "
       "type-error check."},
  };
  for (const Case& c : cases) {
    const std::string got = ValidateGene(p, c.parameter);
    EXPECT_TRUE(testing::AnswerMatches(got, c.want)) << got;
  }
}

}  // namespace
}  // namespace genebuilder
