/*
 * Feeds calls with fixed durations and end times into a StatisticsTable and compares the JSON it
 * reports, so the results don't depend on the clock.
 */
#include "toolmanager/statistics.h"

#include <gtest/gtest.h>

namespace toolmanager {
namespace {

using namespace std::chrono_literals;

// Noon UTC; the sum counts in hours and converts without loss to the clock's finer time point.
const auto kNoon = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 12h;

TEST(ProviderStatistics, Table) {
  struct Call {
    std::chrono::nanoseconds elapsed;
    bool failed;
  };
  struct Case {
    const char* name;
    std::vector<Call> calls;
    base::Json want;  // empty: no statistics
  };
  // Failed calls weigh in the average too: (3 + 5 + 1) / 3 = 3. A call of 999us is cut to 0 ms but
  // still counts as a request.
  const Case cases[] = {
      {"never called", {}, base::Json::object()},
      // Whole milliseconds, cut toward zero: 12.9 counts as 12.
      {"two calls",
       {{12900us, false}, {7ms, false}},
       {{"total_requests", 2},
        {"total_errors", 0},
        {"average_response_time_ms", 9.5},
        {"last_request", "2026-03-04T12:00:00Z"}}},
      {"an error",
       {{3ms, true}, {5ms, false}, {1ms, true}},
       {{"total_requests", 3},
        {"total_errors", 2},
        {"average_response_time_ms", 3.0},
        {"last_request", "2026-03-04T12:00:00Z"}}},
      {"under a millisecond",
       {{999us, false}},
       {{"total_requests", 1},
        {"total_errors", 0},
        {"average_response_time_ms", 0.0},
        {"last_request", "2026-03-04T12:00:00Z"}}},
  };
  for (const Case& c : cases) {
    // A new table for each case, because figures under the same name would add up.
    StatisticsTable table;
    for (const Call& call : c.calls)
      table.Record("Orlune", call.elapsed, call.failed, kNoon);
    EXPECT_EQ(table.Get("Orlune"), c.want) << c.name;
  }
}

TEST(ProviderStatistics, BlankNamesAreNotCountedAndNamesStayApart) {
  StatisticsTable table;
  table.Record("", 1ms, false, kNoon);
  table.Record(" \t", 1ms, false, kNoon);
  table.Record("a", 1ms, false, kNoon);
  // The extra 1500ms shows the fraction of a second printed without trailing zeros, as 01.5.
  table.Record("b", 1ms, true, kNoon + 1500ms);
  EXPECT_EQ(table.Get(""), base::Json::object());
  EXPECT_EQ(table.Get(" \t"), base::Json::object());
  EXPECT_EQ(table.Get("a")["total_errors"], 0);
  EXPECT_EQ(table.Get("b")["total_errors"], 1);
  EXPECT_EQ(table.Get("b")["last_request"], "2026-03-04T12:00:01.5Z");
}

}  // namespace
}  // namespace toolmanager
