/*
 * Pins the exact text of the answers built from a gene's trace: byte sizes and durations, the
 * pages of a log, the capped summary and the full log. The first two tests are tables of input and
 * wanted text and need no trace. The summary tests share a fixture whose trace reads a hand-driven
 * clock, fill that trace, render it and compare whole runs of lines, spacing included.
 */
#include "coreTools/genebuilder/trace_text.h"

#include <gtest/gtest.h>

#include "coreTools/genebuilder/format.h"

namespace genebuilder {
namespace {

using namespace std::chrono_literals;

// The sizes sit on both sides of each unit boundary. 1048575 is one byte short of a megabyte, so
// it stays in KB, and 1023.999 rounds to 1024.0 at one decimal. The exact form adds the byte count
// only once the unit is no longer bytes.
TEST(Formats, SizesAndDurations) {
  const struct {
    std::int64_t bytes;
    const char* plain;
    const char* exact;
  } sizes[] = {
      {0, "0 B", "0 B"},
      {1023, "1023 B", "1023 B"},
      {1024, "1.0 KB", "1.0 KB (1024 B)"},
      {1048575, "1024.0 KB", "1024.0 KB (1048575 B)"},
      {1048576, "1.0 MB", "1.0 MB (1048576 B)"},
  };
  for (const auto& s : sizes) {
    EXPECT_EQ(SizeText(s.bytes, false), s.plain);
    EXPECT_EQ(SizeText(s.bytes, true), s.exact);
  }
  // Less than half a millisecond drops out, so 400us reads 0s. 3723500ms is 3600000 + 120000 +
  // 3500, hence 1h2m3.5s with no trailing zeros.
  const struct {
    base::Nanos d;
    const char* text;
  } durations[] = {
      {0ns, "0s"},        {400us, "0s"},  {250ms + 400us, "250ms"},
      {1234ms, "1.234s"}, {90s, "1m30s"}, {3723500ms, "1h2m3.5s"},
  };
  for (const auto& d : durations)
    EXPECT_EQ(MillisText(d.d), d.text) << d.text;
}

std::string Lines(int n) {
  std::string log;
  for (int i = 0; i < n; ++i)
    log += "\nline " + std::to_string(i + 1);
  return log;
}

TEST(DebugLogPage, PagesByStartAndSize) {
  const std::string log = Lines(99);  // begins with a newline: 100 lines
  const std::string dashes(24, '-');
  // The head line's range is zero-based and inclusive: start 5 with size 3 ends at 5 + 3 - 1 = 7.
  // A start past the end is held at the total, which gives the empty range 100-99, and a negative
  // one becomes 0. A size of 0 or one that is no number falls back to a default.
  const struct {
    DataMap data;
    std::string want;
  } cases[] = {
      {{{"start", "5"}, {"size", "3"}},
       "Lines 5-7 of 100 total\n" + dashes + "\nline 5\nline 6\nline 7"},
      {{{"start", "200"}}, "Lines 100-99 of 100 total\n" + dashes + "\n"},
      {{{"start", "98"}, {"size", "0"}},
       "Lines 98-99 of 100 total\n" + dashes + "\nline 98\nline 99"},
      {{{"start", "98"}, {"size", "many"}},
       "Lines 98-99 of 100 total\n" + dashes + "\nline 98\nline 99"},
      {{{"start", "-3"}, {"size", "2"}}, "Lines 0-1 of 100 total\n" + dashes + "\n\nline 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DebugLogPage(log, c.data), c.want);
}

class Summary : public ::testing::Test {
 protected:
  // Must stay declared before trace_, which is constructed from it; members are initialised in
  // declaration order.
  base::ManualTimers clock_;
  genemanager::DebugObject trace_{clock_};
};

// Twelve requests: the summary shows the last ten numbered from 1 under the hint, the full
// log all twelve.
TEST_F(Summary, ShowsTheLastTenRecordsAndTheFullLogAll) {
  trace_.Start();
  for (int i = 1; i <= 12; ++i) {
    trace_.RecordHTTPCall("GET", "http://127.0.0.1/r" + std::to_string(i), 200, 5ms, "");
  }
  // The thirteenth call, so the window of ten opens at r4. It has status 0 and an error, and its
  // line shows the error where the others show the status.
  trace_.RecordHTTPCall("POST", "http://127.0.0.1/x", 0, 1500ms, "refused");
  trace_.RecordFileIOCall("write", "/d/a.txt", 12);
  trace_.RecordFileIOCall("exists", "/d/b.txt", 0);
  trace_.RecordSQLCall("exec", "INSERT INTO t VALUES (1)", 2ms, 1, 0, "");
  trace_.SetMemUsedBytes(1048576);
  trace_.SetAbortMessage("boom at index.ts:3");
  // The one clock movement here. The durations handed to the record calls do not move it, so the
  // checkpoint shows 20ms for both its time and its delta.
  clock_.Advance(20ms);
  trace_.RecordProfile("loaded", 2048);

  const std::string summary = ExecutionSummary(trace_, 1234ms);
  const std::string want_head =
      "\n------------------------\nExecution summary:\n"
      "  Duration   : 1.234s\n"
      "  WASM memory: 1.0 MB (1048576 B)\n"
      "  Abort      : boom at index.ts:3\n"
      "Profile checkpoints (1):\n"
      "  1  [20ms]  loaded                mem=2.0 KB  \u0394=20ms  http=13  io=2  sql=1\n"
      "HTTP calls (13) (last 10 of 13 \u2014 use debuglog to read all):\n"
      "  1  GET     http://127.0.0.1/r4  200  5ms\n";
  EXPECT_TRUE(summary.starts_with(want_head)) << summary;
  EXPECT_NE(summary.find("  9  GET     http://127.0.0.1/r12  200  5ms\n"
                         "  10  POST    http://127.0.0.1/x  ERROR: refused  (1.5s)\n"
                         "File I/O (2):\n"
                         "  1  write       /d/a.txt  12 B\n"
                         "  2  exists      /d/b.txt\n"
                         "SQL calls (1):\n"
                         "  1  exec   INSERT INTO t VALUES (1)  1 rows affected  (2ms)\n"),
            std::string::npos)
      << summary;
  // r3 is the newest call outside the window, so its absence checks where the cut falls.
  EXPECT_EQ(summary.find("/r3 "), std::string::npos);

  const std::string full = FullDebugLog(trace_, 1234ms);
  EXPECT_NE(full.find("HTTP calls (13):\n  1  GET     http://127.0.0.1/r1  200  5ms\n"),
            std::string::npos)
      << full;
  // The full log numbers all calls from 1, so the POST is 13 here and 10 in the summary.
  EXPECT_NE(full.find("  13  POST"), std::string::npos);
}

TEST_F(Summary, ShowsTheLastFiftyLogLinesOrWarnsOfTheCap) {
  for (int i = 1; i <= 51; ++i)
    trace_.LogMessage("step " + std::to_string(i));
  std::string summary = ExecutionSummary(trace_, 0ns);
  EXPECT_NE(summary.find("Trace log:\n  [showing last 50 of 51 lines \u2014 use debuglog to read "
                         "all]\n[0s] step 2\n"),
            std::string::npos)
      << summary;
  // The newline ends the match at the number; without it "step 10" would count as a hit.
  EXPECT_EQ(summary.find("step 1\n"), std::string::npos);

  // Dropping the 51 earlier lines leaves the cap to be reached by the next loop's messages alone.
  // At the cap the warning takes the place of the last-50 hint and the text starts from step 1.
  trace_.ClearLog();
  for (int i = 1; i <= genemanager::DebugObject::kMaxLogLines + 5; ++i)
    trace_.LogMessage("step " + std::to_string(i));
  summary = ExecutionSummary(trace_, 0ns);
  EXPECT_NE(summary.find("Trace log:\n  [WARNING: WASM log capped at 512 lines \u2014 use "
                         "debuglog to read all]\n[0s] step 1\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(FullDebugLog(trace_, 0ns).find("  [WARNING: WASM log capped at 512 lines]\n"),
            std::string::npos);
}

}  // namespace
}  // namespace genebuilder
