// Documents converted for a gene built by asc: the fileio test gene reads each
// reader fixture from its data space and hands the bytes to convertToMarkdown
// (or names the file to readAsMarkdown), as a gene author would. Suites named
// Gene* run on the engine and so with the integration tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/host/temp_dir_test.h"
#include "genemanager/testing/test_gene.h"

namespace genemanager {
namespace {

// The fileio gene's tools "read_as_markdown" and "convert_bytes_to_markdown".
constexpr std::uint32_t kReadAsMarkdown = 5;
constexpr std::uint32_t kConvertBytes = 6;

std::string Testdata() {
  const char* src = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(src != nullptr ? src : ".") + "/src/docreader/testdata";
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

class GeneDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = testing::ReadBuiltGene("fileio");
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto gene = testing::MakeTestGene(
        *bytes, {.name = "fileio-docs", .data_space = "docs", .root_dir = root_.path()});
    ASSERT_TRUE(gene.ok()) << gene.error().message();
    gene_ = *gene;
  }

  // Puts a fixture into the data space under `name`.
  void Place(const std::string& fixture, const std::string& name) {
    testing::PutFile(root_ / ("Data/Gene/docs/" + name), ReadFile(Testdata() + "/" + fixture));
  }

  // The tool's data, or "failed: ..." with the host's error from the call's trace.
  std::string Call(std::uint32_t tool, const schemas::CallParams& params) {
    auto trace = std::make_shared<DebugObject>();
    auto answer = NewToolExecuteFunc(gene_)(WithTextValue(gene_->wasm_context, kDebuggerKey, trace),
                                            tool, params);
    if (!answer.ok()) return "error: " + answer.error().message();
    if (answer->success) return answer->data;
    const std::string log = trace->Log();
    const std::size_t error = log.find(") error: ");
    return "failed: " + (error == std::string::npos
                             ? answer->result
                             : log.substr(error + 9, log.find('\n', error) - error - 9));
  }

  testing::TempDir root_;
  schemas::WASMGenePtr gene_;
};

TEST_F(GeneDocuments, EachFixtureTypeConvertsFromTheGenesDataSpace) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Testdata() + "/expected")) {
    const std::string fixture = entry.path().stem().string();
    const std::string ext = std::filesystem::path(fixture).extension().string();
    std::string want = ReadFile(entry.path().string());
    if (want.ends_with('\n')) want.pop_back();
    Place(fixture, "in/" + fixture);
    EXPECT_EQ(Call(kConvertBytes, {{"path", "in/" + fixture}, {"extension", ext}}), want)
        << fixture;
    ++seen;
  }
  EXPECT_EQ(seen, 20);

  Place("sample.epub", "Book.EPUB");
  std::string book = ReadFile(Testdata() + "/expected/sample.epub.md");
  book.pop_back();
  EXPECT_EQ(Call(kReadAsMarkdown, {{"path", "Book.EPUB"}}), book);
}

TEST_F(GeneDocuments, HostileDocumentsFailQuicklyWithTheirReason) {
  Place("bomb.epub", "bomb.epub");
  Place("malformed.pdf", "bad.pdf");
  Place("repeats.ods", "repeats.ods");
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "<div>";
  testing::PutFile(root_ / "Data/Gene/docs/deep.html", deep);

  EXPECT_EQ(Call(kConvertBytes, {{"path", "bomb.epub"}, {"extension", ".epub"}}),
            "failed: conversion failed: epub reader: entry \"c.xhtml\" inflates past 64 MiB: "
            "archive bound exceeded");
  EXPECT_EQ(Call(kConvertBytes, {{"path", "bad.pdf"}, {"extension", "pdf"}}),
            "failed: conversion failed: pdf reader: parsing PDF: the file is damaged or not a PDF "
            "document");
  EXPECT_EQ(Call(kConvertBytes, {{"path", "repeats.ods"}, {"extension", ".ods"}}),
            "failed: conversion failed: ods reader: row wider than 16384 columns: table bound "
            "exceeded");
  EXPECT_EQ(Call(kReadAsMarkdown, {{"path", "deep.html"}}),
            "failed: convert failed for '" + root_ / "Data/Gene/docs/deep.html" +
                "': html reader: elements nested deeper than 512");
}

}  // namespace
}  // namespace genemanager
