#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include "docreader/docreader.h"
#include "docreader/readers.h"

namespace docreader {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Many pages that share one long content stream of graphics operators: a few
// kilobytes on disk, minutes of parsing, and hardly a word to extract.
std::string SlowPdf(int pages, int ops_per_page) {
  std::string content = "BT /F1 12 Tf 72 720 Td (slow) Tj ET\n";
  for (int i = 0; i < ops_per_page; ++i)
    content += "q 1 0 0 1 0 0 cm Q\n";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  for (int i = 0; i < pages; ++i)
    kids += std::to_string(5 + i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i)
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R "
        "/Resources << /Font << /F1 4 0 R >> >> >>");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(DocReaderCancel, AHostilePdfStopsWithinASecondOfItsDeadline) {
  const std::string pdf = SlowPdf(10000, 20000);
  {  // the fixture is a real PDF whose first page reads
    auto [one_page, cancel] = base::WithCancel(base::Background());
    std::istringstream in(SlowPdf(1, 10));
    auto md = PdfReader().ReadToMarkdown(one_page, in);
    ASSERT_TRUE(md.ok()) << md.error().message();
    EXPECT_EQ(*md, "slow");
  }
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  std::istringstream in(pdf);
  auto md = PdfReader().ReadToMarkdown(ctx, in);
  const Clock::time_point ended = Clock::now();
  ASSERT_FALSE(md.ok());
  EXPECT_NE(md.error().message().find("context deadline exceeded"), std::string::npos)
      << md.error().message();
  ASSERT_TRUE(ctx->Done());
  EXPECT_LT(ended - ctx->Deadline().value_or(ended), 1s);
}

// Stands for a reader stuck inside one long step that checks nothing.
class Stuck final : public Reader {
 public:
  ReaderInfo Info() const override { return {{".stuck"}, {"x/stuck"}, "Stuck", "test"}; }
  base::Result<std::string> ReadToMarkdown(std::istream&) const override {
    release.get_future().wait();
    return std::string("late");
  }
  mutable std::promise<void> release;
};

TEST(DocReaderCancel, ACancelledConversionReturnsWithoutWaitingForItsReader) {
  static Stuck stuck;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto result =
      std::async(std::launch::async, [&, ctx = ctx] { return ConvertWithin(ctx, stuck, "input"); });
  cancel();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto md = result.get();
  ASSERT_FALSE(md.ok());
  EXPECT_EQ(md.error().message(), "context canceled");
  stuck.release.set_value();  // the reader's own thread ends in its own time
}

TEST(DocReaderCancel, AConversionThatFinishesHandsBackItsResult) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  EXPECT_EQ(ConvertWithin(ctx, CsvReader(), "a,b\n1,2\n").value_or("?"),
            "| a   | b   |\n| --- | --- |\n| 1   | 2   |");
  cancel();
  EXPECT_EQ(ConvertWithin(ctx, CsvReader(), "a\n").error().message(), "context canceled");
}

}  // namespace
}  // namespace docreader
