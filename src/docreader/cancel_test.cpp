/*
 * Checks that a conversion gives up soon after its context ends, and that it still delivers when
 * nothing interrupts it. One test relies on the PDF reader noticing its deadline, another on
 * ConvertWithin leaving a blocked reader behind, and the last compares a live context with a
 * cancelled one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include "docreader/docreader.h"
#include "docreader/readers.h"
#include "docreader/testing/slow_pdf.h"

namespace docreader {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DocReaderCancel, AHostilePdfStopsWithinASecondOfItsDeadline) {
  // Built before the timeout starts, so making the large input uses up none of the 300 ms.
  const std::string pdf = testing::SlowPdf(10000, 20000);
  {  // the fixture is a real PDF whose first page reads
    auto [one_page, cancel] = base::WithCancel(base::Background());
    std::istringstream in(testing::SlowPdf(1, 10));
    auto md = PdfReader().ReadToMarkdown(one_page, in);
    ASSERT_TRUE(md.ok()) << md.error().message();
    EXPECT_EQ(*md, "slow");
  }
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  std::istringstream in(pdf);
  auto md = PdfReader().ReadToMarkdown(ctx, in);
  // Taken straight after the read, so that the checks below do not count towards the measured
  // time.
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
    // A promise gives out its future only once and a second get_future throws, so one Stuck object
    // serves a single conversion.
    release.get_future().wait();
    return std::string("late");
  }
  // Mutable because ReadToMarkdown is const, while get_future changes the promise.
  mutable std::promise<void> release;
};

TEST(DocReaderCancel, ACancelledConversionReturnsWithoutWaitingForItsReader) {
  // Static, since the reader's thread may still be using it after the test body has returned.
  static Stuck stuck;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto result =
      std::async(std::launch::async, [&, ctx = ctx] { return ConvertWithin(ctx, stuck, "input"); });
  // May run before or after ConvertWithin starts; its check at entry and its wait both end in
  // "context canceled".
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
  // The second input is valid CSV, so the error can come only from the context, which
  // ConvertWithin checks before it starts a reader.
  cancel();
  EXPECT_EQ(ConvertWithin(ctx, CsvReader(), "a\n").error().message(), "context canceled");
}

}  // namespace
}  // namespace docreader
