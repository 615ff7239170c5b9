// The parser and printer over real sources: the gene SDK and project template, the test
// genes, and a declarations file; and over truncated and random inputs, which must never
// crash and must come back whole when they are not declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "coreTools/genebuilder/ts/parse.h"
#include "coreTools/genebuilder/ts/print.h"

namespace genebuilder::ts {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
  const fs::path root = ORLUNE_SOURCE_DIR;
  std::vector<fs::path> files;
  for (const char* dir :
       {"src/coreTools/genebuilder/templates", "tests/genes", "tests/fixtures/typescript"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      if (e.is_regular_file() && e.path().extension() == ".ts") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// What the printer makes of a raw source: the text with exactly one final line feed.
std::string WithOneFinalLineFeed(std::string text) {
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text + "\n";
}

// Checks one input: a raw source prints as read; a tree prints to a text that reads
// back to the same tree, so printing it again changes nothing.
void CheckRoundTrip(const std::string& source, const std::string& what) {
  auto file = Parse(source);
  ASSERT_NE(file, nullptr);
  const std::string printed = ASTToSource(*file);
  if (IsRaw(*file)) {
    EXPECT_EQ(printed, WithOneFinalLineFeed(source)) << what;
    return;
  }
  auto again = Parse(printed);
  ASSERT_FALSE(IsRaw(*again)) << what << "\nprinted:\n" << printed;
  EXPECT_EQ(ASTToSource(*again), printed) << what;
}

TEST(Corpus, PrintingReachesAFixedPoint) {
  const auto files = CorpusFiles();
  ASSERT_GT(files.size(), 30u);
  int trees = 0;
  for (const auto& f : files) {
    const std::string source = ReadText(f);
    CheckRoundTrip(source, f.string());
    trees += IsRaw(*Parse(source)) ? 0 : 1;
  }
  EXPECT_GE(trees, 1);  // the declarations file
}

TEST(Corpus, DeclarationsFileKeepsItsContent) {
  const std::string printed = ASTToSource(
      *Parse(ReadText(fs::path(ORLUNE_SOURCE_DIR) / "tests/fixtures/typescript/declarations.ts")));
  for (const char* kept :
       {"import {ToolParameter, ToolResponse} from \"@orlune/sdk\";",
        "/**\n * How a result is shown.\n * Indented lines keep their text.\n */\nexport enum "
        "Display {",
        "\t// Markdown with tables\n\tMarkdown = 1,", "export const LIMITS: i32[] = [10, 20, 30]",
        "NAMES = ['a', \"b\\\"c\", 'd\\'e'];", "\tname: string; // shown to users\n",
        "\t\tinner: (string | null)[];\n", "\t// by key\n\t[key: string]: i32;\n",
        "\t// Nested once more.\n\texport namespace Inner {\n"
        "\t\texport enum Level {\n\t\t\tLow,\n\t\t\tHigh\n\t\t}\n\n"
        "\t\texport interface Empty {\n\t\t}\n\t}\n}\n"}) {
    EXPECT_NE(printed.find(kept), std::string::npos) << kept << "\nin:\n" << printed;
  }
}

TEST(Corpus, TruncatedSourcesNeverCrash) {
  for (const auto& f : CorpusFiles()) {
    const std::string source = ReadText(f);
    const std::size_t step = std::max<std::size_t>(1, source.size() / 150);
    for (std::size_t n = 0; n < source.size(); n += step)
      CheckRoundTrip(source.substr(0, n), f.string() + " cut at " + std::to_string(n));
  }
}

TEST(Corpus, RandomInputsNeverCrash) {
  static const std::vector<std::string> kPieces{
      "const ",     "type ",     "enum ",    "interface ",
      "namespace ", "import ",   "export ",  "from ",
      " as ",       "readonly ", "extends ", "a",
      "B",          "x1",        "_",        "$",
      "1",          "'s'",       "\"d\"",    "'un",
      "=",          ";",         ",",        ":",
      "?",          "-",         "*",        "|",
      ".",          "<",         ">",        "(",
      ")",          "[",         "]",        "{",
      "}",          " ",         "\n",       "\r\n",
      "\t",         "// c\n",    "/* c */",  "/** d\n * e */",
      "/*",         "`",         "\\",       "é",
      "\xff",       "/",
  };
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    for (int n = length(rng); n > 0; --n)
      s += kPieces[piece(rng)];
    CheckRoundTrip(s, "random input " + std::to_string(i) + ": " + s);
  }
  // Small edits of the declarations file reach the tree rules far more often.
  const std::string decls =
      ReadText(fs::path(ORLUNE_SOURCE_DIR) / "tests/fixtures/typescript/declarations.ts");
  for (int i = 0; i < 20000; ++i) {
    std::string s = decls;
    for (int edits = 1 + i % 3; edits > 0; --edits) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
      if (rng() % 2 == 0) {
        s.insert(at, kPieces[piece(rng)]);
      } else {
        s.erase(at, rng() % 8);
      }
    }
    CheckRoundTrip(s, "edited declarations " + std::to_string(i) + ":\n" + s);
  }
}

}  // namespace
}  // namespace genebuilder::ts
