/*
 * Checks that a run's log stays bounded and keeps blank responses out, and that new run ids have
 * their fixed length, alphabet and no repeats.
 */
#include "flowruns/run.h"

#include <gtest/gtest.h>

#include <set>

namespace flowruns {
namespace {

TEST(RunLog, The2049thEntryDropsTheFirstAndBlankResponsesAreDropped) {
  RunInstance run({}, flowmanager::NewFlow("f", "", ""), RunSummary{.run_id = "r"},
                  std::chrono::system_clock::now());
  run.Append("response", " ", "\t");
  run.Append(" Response ", "", "");
  // Unlike the two above, a blank entry of another kind takes a slot. With the 2048 from the loop
  // that makes 2049, so one has to go.
  run.Append("activity", "", "");
  for (int i = 2; i <= 2049; ++i)
    run.Append("status", "", std::to_string(i) + std::string(i % 2 ? 200 : 1, '.'));
  const auto log = run.Log();
  ASSERT_EQ(log.size(), kMaxLogEntries);
  // The blank activity entry was stored, and went first.
  EXPECT_EQ(log.front().text, "2.");
  EXPECT_EQ(log.back().text, "2049" + std::string(200, '.'));
}

TEST(NewRunID, Is32LowerCaseHexDigitsAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewRunID();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace flowruns
