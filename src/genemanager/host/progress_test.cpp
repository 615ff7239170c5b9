/*
 * Checks how a progress text turns into a fraction and how that fraction reaches the callback
 * carried by a call's context. The first test calls ProgressFraction directly. The second goes
 * through the reportProgress host function with a recording callback, with none, and with one that
 * throws.
 */
#include "genemanager/host/progress.h"

#include <gtest/gtest.h>

#include "genemanager/call_context.h"
#include "genemanager/testing/fake_call_test.h"

namespace genemanager::host {
namespace {

// Out-of-range values meet the clamp: "1e400" overflows to infinity and becomes 1, while "1e-400"
// is too small for a double and becomes 0. An exponent without digits is left out of the number,
// so "1e" reads as 1.
TEST(Progress, TheLeadingNumberClampedIntoZeroToOne) {
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"0.5", 0.5}, {"1.5", 1},        {"-2", 0},       {"abc", 0},  {"50%", 1},
      {"", 0},      {"  0.25x", 0.25}, {"+0.75", 0.75}, {".5", 0.5}, {"5e-1", 0.5},
      {"1e", 1},    {"0x1p-1", 0.5},   {"0x.8", 0.5},   {"0x", 0},   {"-0x1p-1", 0},
      {"inf", 1},   {"-Infinity", 0},  {"nan", 0},      {"NaN", 0},  {"1e-400", 0},
      {"1e400", 1}, {"\t0.1\n", 0.1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressFraction(c.text), c.want) << "\"" << c.text << "\"";
}

TEST(Progress, ReachesTheCallbackOfTheCallWhenThereIsOne) {
  auto modules = testing::HostModulesFor("/root");
  std::vector<std::pair<double, std::string>> reports;
  testing::FakeCall call(WithTaskProgress(
      base::Background(), [&](double p, const std::string& m) { reports.emplace_back(p, m); }));
  EXPECT_EQ(call.Invoke(*modules, "reportProgress", {call.Str("0.5"), call.Str("half")}), 0);
  EXPECT_EQ(call.Invoke(*modules, "reportProgress", {0, 0}), 0) << "unreadable texts are empty";
  EXPECT_EQ(reports, (std::vector<std::pair<double, std::string>>{{0.5, "half"}, {0, ""}}));

  // Without a callback in the context the report still answers 0.
  testing::FakeCall plain(base::Background());
  EXPECT_EQ(plain.Invoke(*modules, "reportProgress", {plain.Str("1"), plain.Str("done")}), 0);

  testing::FakeCall throwing(WithTaskProgress(
      base::Background(), [](double, const std::string&) { throw std::runtime_error("boom"); }));
  EXPECT_EQ(throwing.Invoke(*modules, "reportProgress", {throwing.Str("1"), throwing.Str("x")}), 0)
      << "a fault in the callback never ends the gene's call";
}

}  // namespace
}  // namespace genemanager::host
