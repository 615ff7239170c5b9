// Documents converted for a gene built by asc: the fileio test gene reads each
// reader fixture from its data space and hands the bytes to convertToMarkdown
// (or names the file to readAsMarkdown), as a gene author would. Suites named
// Gene* run on the engine and so with the integration tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "auditmanager/auditmanager.h"
#include "docreader/testing/slow_pdf.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/testing/temp_dir_test.h"
#include "genemanager/testing/test_gene.h"

namespace genemanager {
namespace {

// The fileio gene's tools "read_as_markdown" and "convert_bytes_to_markdown".
constexpr std::uint32_t kReadAsMarkdown = 5;
constexpr std::uint32_t kConvertBytes = 6;

// Without the variable the path is relative, so the fixtures are then found only when the tests
// start in the source root.
std::string Testdata() {
  const char* src = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(src != nullptr ? src : ".") + "/src/docreader/testdata";
}

// Binary mode keeps the fixture bytes unchanged. A file that cannot be opened gives an empty
// string, not a test failure here.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Each test gets its own temporary root and a newly made gene bound to the data space "docs", so
// files placed by one test are not seen by another.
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
    // The folder has to agree with the data space given in SetUp: the gene names a file "in/x.pdf"
    // and the host looks for it under Data/Gene/docs.
    testing::PutFile(root_ / ("Data/Gene/docs/" + name), ReadFile(Testdata() + "/" + fixture));
  }

  // The tool's data, or "failed: " and the gene's own answer: what its caller sees.
  std::string Call(std::uint32_t tool, const schemas::CallParams& params) {
    // Runs under the gene's own context, without a deadline added here. The prefix "error: " marks
    // an execution that broke down, which keeps it apart from "failed: ", where the gene itself
    // answered without success.
    auto answer = NewToolExecuteFunc(gene_)(gene_->wasm_context, tool, params);
    if (!answer.ok()) return "error: " + answer.error().message();
    return answer->success ? answer->data : "failed: " + answer->result;
  }

  // Declared before gene_ and so destroyed after it: the folder outlives the fixture's hold on the
  // gene that uses it.
  testing::TempDir root_;
  schemas::WASMGenePtr gene_;
};

TEST_F(GeneDocuments, EachFixtureTypeConvertsFromTheGenesDataSpace) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Testdata() + "/expected")) {
    // Each expected file carries the fixture's full name plus one more suffix: "sample.epub.md"
    // has the stem "sample.epub", whose extension ".epub" is then handed to the gene.
    const std::string fixture = entry.path().stem().string();
    const std::string ext = std::filesystem::path(fixture).extension().string();
    std::string want = ReadFile(entry.path().string());
    // Just one newline at the end of the expected file is dropped; any further one has to be in
    // the conversion's result too.
    if (want.ends_with('\n')) want.pop_back();
    Place(fixture, "in/" + fixture);
    EXPECT_EQ(Call(kConvertBytes, {{"path", "in/" + fixture}, {"extension", ext}}), want)
        << fixture;
    ++seen;
  }
  // Guards against expected files that went missing, which the loop alone would pass over. Adding
  // or removing one means changing this number.
  EXPECT_EQ(seen, 33);

  // No extension is passed here, so the type has to come from the path, and the upper-case ending
  // checks that case does not matter.
  Place("sample.epub", "Book.EPUB");
  std::string book = ReadFile(Testdata() + "/expected/sample.epub.md");
  book.pop_back();
  EXPECT_EQ(Call(kReadAsMarkdown, {{"path", "Book.EPUB"}}), book);
}

TEST_F(GeneDocuments, FailuresReachTheGenesCallerWithTheReadersReason) {
  Place("bomb.epub", "bomb.epub");
  Place("malformed.pdf", "bad.pdf");
  Place("repeats.ods", "repeats.ods");
  Place("encrypted.odt", "locked.odt");
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "<div>";
  testing::PutFile(root_ / "Data/Gene/docs/deep.html", deep);
  testing::PutFile(root_ / "Data/Gene/docs/notzip.docx", "plain text, not an archive");
  testing::PutFile(root_ / "Data/Gene/docs/empty.html", "<html><body></body></html>");
  // The event log is shared by the whole process and may already hold events, so the test compares
  // against this count and not against zero.
  const std::size_t logged = auditmanager::DefaultEventLog().Queued("genemanager").size();

  // An empty ext means the parameter is not sent. "bad.pdf" appears twice to show that the given
  // extension picks the reader, not the file's name: with ".bin" no reader is found, although the
  // path ends in ".pdf".
  const struct {
    std::uint32_t tool;
    const char* path;
    const char* ext;
    std::string want;
  } cases[] = {
      {kConvertBytes, "bomb.epub", ".epub",
       "failed: Conversion failed: epub reader: entry \"c.xhtml\" inflates past 64 MiB: "
       "archive bound exceeded"},
      {kConvertBytes, "bad.pdf", "pdf",
       "failed: Conversion failed: pdf reader: parsing PDF: the file is damaged or not a PDF "
       "document"},
      {kConvertBytes, "repeats.ods", ".ods",
       "failed: Conversion failed: ods reader: row wider than 16384 columns: table bound "
       "exceeded"},
      {kConvertBytes, "bad.pdf", ".bin",
       "failed: Conversion failed: no reader for extension \".bin\""},
      {kReadAsMarkdown, "deep.html", "",
       "failed: Conversion failed: html reader: elements nested deeper than 512"},
      {kReadAsMarkdown, "notzip.docx", "",
       "failed: Conversion failed: docx reader: opening zip: Not a zip archive"},
      // The gene's own name for its file, not where the host keeps it.
      {kReadAsMarkdown, "gone.pdf", "",
       "failed: Conversion failed: docreader: opening gone.pdf: open gone.pdf: no such file or "
       "directory"},
      {kReadAsMarkdown, "locked.odt", "",
       "failed: Conversion failed: odt reader: the document is encrypted with a password"},
      {kReadAsMarkdown, "empty.html", "", ""},
  };
  for (const auto& c : cases) {
    schemas::CallParams params{{"path", c.path}};
    if (*c.ext != 0) params["extension"] = c.ext;
    EXPECT_EQ(Call(c.tool, params), c.want) << c.path;
  }
  const auto events = auditmanager::DefaultEventLog().Queued("genemanager");
  // Nine cases run and the last one succeeds with an empty result, which leaves eight events.
  // ASSERT is needed because back() on an empty list would be undefined.
  ASSERT_EQ(events.size(), logged + 8) << "one event per failure, none for the empty page";
  EXPECT_EQ(events.back().message, "document conversion failed");
}

TEST_F(GeneDocuments, AHostilePdfEndsWithinASecondOfItsCallsDeadline) {
  testing::PutFile(root_ / "Data/Gene/docs/slow.pdf", docreader::testing::SlowPdf(10000, 20000));
  for (const std::uint32_t tool : {kReadAsMarkdown, kConvertBytes}) {
    // The deadline is put on a context derived from the gene's, so the execute function is called
    // directly here: Call would use the gene's context without it.
    auto [ctx, cancel] = base::WithTimeout(gene_->wasm_context, std::chrono::milliseconds(500));
    auto answer =
        NewToolExecuteFunc(gene_)(ctx, tool, {{"path", "slow.pdf"}, {"extension", "pdf"}});
    // Taken right after the call returns, so the checks below do not add to the measured time.
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_FALSE(answer.ok() && answer->success) << tool;
    // Shows that the deadline really passed. A conversion that failed early would make the
    // difference below negative and satisfy the limit without testing anything.
    ASSERT_TRUE(ctx->Done());
    EXPECT_LT(ended - *ctx->Deadline(), std::chrono::seconds(1)) << tool;
  }
  // The gene serves on.
  testing::PutFile(root_ / "Data/Gene/docs/ok.html", "<p>fine</p>");
  // Uses the gene's own context, which the expired ones do not end, to show that the same gene
  // still converts after two calls that were cut off.
  EXPECT_EQ(Call(kReadAsMarkdown, {{"path", "ok.html"}}), "fine");
}

}  // namespace
}  // namespace genemanager
