/*
 * Tests the trace's caps, clearing, time measurement and locking. Tests that check times use a
 * manual clock, so stamps and deltas can be compared exactly; the others use the default clock and
 * look just at counts and contents.
 */
#include "genemanager/debug_trace.h"

#include <gtest/gtest.h>

#include <thread>

namespace genemanager {
namespace {

using namespace std::chrono_literals;

// Counts newlines, which equals the number of log lines as long as the messages contain none
// themselves.
int CountLines(const std::string& log) {
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

TEST(DebugTrace, TheLogStopsAtItsCapWithOneNoticeUntilCleared) {
  base::ManualTimers clock;
  DebugObject trace(clock);
  trace.Start();
  clock.Advance(1500us);
  trace.LogMessage("first");
  EXPECT_EQ(trace.Log(), "[1.5ms] first\n");
  // With "first" already logged, these 511 lines fill the log to exactly 512, the last count
  // without truncation.
  for (int i = 2; i <= 512; ++i)
    trace.LogMessage("line " + std::to_string(i));
  EXPECT_FALSE(trace.LogTruncated());
  EXPECT_EQ(CountLines(trace.Log()), 512);

  // The notice must carry the time of the line it replaces: 1.5 ms + 2 s = 2.0015 s.
  clock.Advance(2s);
  trace.LogMessage("line 513");
  // This line comes after the notice and must leave both the text and the counter as they are.
  trace.LogMessage("line 514");
  EXPECT_TRUE(trace.LogTruncated());
  EXPECT_EQ(CountLines(trace.Log()), 513);
  EXPECT_TRUE(trace.Log().ends_with("[2.0015s] [LOG TRUNCATED — trace capped at 512 lines]\n"))
      << trace.Log().substr(trace.Log().size() - 80);
  EXPECT_EQ(trace.LogLines(), 513) << "dropped lines are not counted";

  trace.SetMemUsedBytes(65536);
  trace.SetAbortMessage("why");
  trace.RecordFileIOCall("read", "a.txt", 3);
  trace.ClearLog();
  EXPECT_EQ(trace.Log(), "");
  EXPECT_EQ(trace.AbortMessage(), "");
  EXPECT_TRUE(trace.FileIOCalls().empty());
  EXPECT_EQ(trace.LogLines(), 0);
  EXPECT_FALSE(trace.LogTruncated());
  EXPECT_EQ(trace.MemUsedBytes(), 65536u) << "the last call's memory size stays";
  // Logging works again after the clear, and the unchanged stamp of 2.0015 s shows that the start
  // time was kept.
  trace.LogMessage("again");
  EXPECT_EQ(trace.Log(), "[2.0015s] again\n");
}

TEST(DebugTrace, RecordListsKeepTheirLatestHundred) {
  DebugObject trace;
  // One record more than the cap: numbers 0 to 100 go in, number 0 is pushed out, and 1 to 100
  // remain.
  for (int i = 0; i < 101; ++i) {
    trace.RecordSQLCall("exec", "q" + std::to_string(i), 1ms, i, 0, "");
    trace.RecordHTTPCall("GET", "http://x/" + std::to_string(i), 200, 1ms, "");
    trace.RecordFileIOCall("write", "f" + std::to_string(i), i);
  }
  ASSERT_EQ(trace.SQLCalls().size(), 100u);
  EXPECT_EQ(trace.SQLCalls().front().query, "q1");
  EXPECT_EQ(trace.SQLCalls().back().query, "q100");
  ASSERT_EQ(trace.HTTPCalls().size(), 100u);
  EXPECT_EQ(trace.HTTPCalls().front().url, "http://x/1");
  ASSERT_EQ(trace.FileIOCalls().size(), 100u);
  EXPECT_EQ(trace.FileIOCalls().front().bytes, 1);

  for (int i = 0; i < 101; ++i)
    trace.RecordProfile("p" + std::to_string(i), 0);
  ASSERT_EQ(trace.ProfileCheckpoints().size(), 100u);
  EXPECT_EQ(trace.ProfileCheckpoints().front().label, "p1");
}

TEST(DebugTrace, QueriesAreCutAfter120Bytes) {
  DebugObject trace;
  // Probes both sides of the limit: 120 bytes stay whole without an ellipsis, while the 121st byte
  // is dropped and the ellipsis takes its place.
  const std::string exact(120, 'q');
  trace.RecordSQLCall("query", exact, 0ns, 0, 1, "");
  trace.RecordSQLCall("query", exact + "r", 0ns, 0, 1, "");
  EXPECT_EQ(trace.SQLCalls()[0].query, exact);
  EXPECT_EQ(trace.SQLCalls()[1].query, exact + "…");
}

TEST(DebugTrace, CheckpointsMeasureFromTheStartAndFromEachOther) {
  base::ManualTimers clock;
  DebugObject trace(clock);
  // Time that passes before Start must not show up in the checkpoints; otherwise the first would
  // read 10.003 s instead of 3 ms.
  clock.Advance(10s);
  trace.Start();
  clock.Advance(3ms);
  trace.RecordHTTPCall("GET", "http://x", 200, 1ms, "");
  trace.RecordProfile("first", 1024);
  clock.Advance(2ms);
  // These two calls fall between the checkpoints, so the second one counts 2 SQL calls, while its
  // HTTP count of 1 still includes the call made before the first.
  trace.RecordSQLCall("exec", "x", 0ns, 0, 0, "");
  trace.RecordSQLCall("exec", "y", 0ns, 0, 0, "");
  trace.RecordProfile("second", 2048);
  auto checkpoints = trace.ProfileCheckpoints();
  ASSERT_EQ(checkpoints.size(), 2u);
  EXPECT_EQ(checkpoints[0].elapsed, 3ms);
  EXPECT_EQ(checkpoints[0].delta, 3ms);
  EXPECT_EQ(checkpoints[1].elapsed, 5ms);
  EXPECT_EQ(checkpoints[1].delta, 2ms);
  EXPECT_EQ(checkpoints[1].mem_bytes, 2048u);
  EXPECT_EQ(checkpoints[1].http_count, 1);
  EXPECT_EQ(checkpoints[1].sql_count, 2);
  EXPECT_EQ(checkpoints[1].io_count, 0);
}

TEST(DebugTrace, WritersOnSeveralThreadsLeaveWholeLines) {
  DebugObject trace;
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&trace, t] {
      for (int i = 0; i < 100; ++i) {
        trace.LogMessage("writer " + std::to_string(t) + " line " + std::to_string(i));
        trace.RecordHTTPCall("GET", "http://x", 200, 0ns, "");
      }
    });
  }
  // Destroying a jthread joins it, so all writers have finished before the log is read.
  writers.clear();
  const std::string log = trace.Log();
  // 4 threads with 100 lines each stay below the cap of 512, so no line is lost to truncation.
  EXPECT_EQ(CountLines(log), 400);
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    // Looks for the join of stamp and message, which would be torn apart if two threads mixed
    // their pieces within a line.
    EXPECT_NE(line.find("] writer "), std::string::npos) << line;
    start = end + 1;
  }
  // The 400 HTTP records do exceed their cap, so exactly 100 are left.
  EXPECT_EQ(trace.HTTPCalls().size(), 100u);
}

}  // namespace
}  // namespace genemanager
