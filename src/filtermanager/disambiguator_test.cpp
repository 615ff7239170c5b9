/*
 * Runs small hand-built span lists through a disambiguator and compares the ranges and types that
 * remain. Each choice made within a same-range group adds to counts kept per context id, and later
 * scores include those counts. Cases that need unaffected scores therefore build their own
 * SpanDisambiguator, while the fixture's instance serves the checks where counts may build up
 * within one test.
 */
#include "filtermanager/disambiguator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filtermanager/pattern_filters.h"

namespace filtermanager {
namespace {

// The defaults give a score of 100 within a group and a weight of 1 against overlapping spans, so
// a case spells out only what should tip the balance.
Span Make(std::size_t start, std::size_t end, std::string type, int priority = 0,
          double confidence = 1.0, std::vector<std::string> window = {}) {
  Span s;
  s.start = start;
  s.end = end;
  s.filter_type = std::move(type);
  s.priority = priority;
  s.confidence = confidence;
  s.window = std::move(window);
  return s;
}

struct Kept {
  std::size_t start, end;
  std::string type;
  bool operator==(const Kept&) const = default;
};

std::vector<Kept> Summary(const std::vector<Span>& spans) {
  std::vector<Kept> out;
  for (const auto& s : spans)
    out.push_back({s.start, s.end, s.filter_type});
  return out;
}

class DisambiguatorTest : public ::testing::Test {
 protected:
  // Declared before ctx_, because members are initialised in declaration order and ctx_ takes this
  // pointer.
  std::shared_ptr<Policy> policy_ = std::make_shared<Policy>();
  FilterContext ctx_{"ctx", policy_};
  SpanDisambiguator disambiguator_;
};

TEST_F(DisambiguatorTest, KeywordsAroundTheSpanDecideBetweenKinds) {
  struct Case {
    std::vector<std::string> window;
    double routing_bonus, ssn_bonus;
    std::string winner;  // empty: a tie, either may win
  };
  // In the first case the joined lower-case window holds "aba" and no ssn keyword, so routing
  // scores 120 against 100; in the second, "social" and "security" give ssn 140 against 100.
  const Case cases[] = {
      {{"the", "ABA", "number", "123456789"}, 20, 0, "bank-routing"},
      {{"Social", "Security:", "123456789"}, 0, 40, "ssn"},
      {{"routing", "123456789"}, 20, 20, ""},  // "routing" holds "tin"
      {{}, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const Span routing = Make(0, 9, "bank-routing", 0, 1.0, c.window);
    const Span ssn = Make(0, 9, "ssn", 0, 1.0, c.window);
    EXPECT_EQ(detail::scoreSpan(routing, std::nullopt), 100 + c.routing_bonus);
    EXPECT_EQ(detail::scoreSpan(ssn, std::nullopt), 100 + c.ssn_bonus);
    SpanDisambiguator fresh;
    const auto kept = fresh.Disambiguate(ctx_, {routing, ssn});
    ASSERT_EQ(kept.size(), 1u);
    if (!c.winner.empty()) {
      EXPECT_EQ(kept[0].filter_type, c.winner);
    }
    // The choice is counted for the context.
    EXPECT_EQ(fresh.Cache().GetVector("ctx")->at(kept[0].filter_type), 1.0);
  }
  // Earlier choices in a context weigh in: five points per count.
  disambiguator_.Cache().UpdateVector("ctx", "ssn");
  // With empty windows both start at 100, and the one earlier count lifts ssn to 105.
  const auto kept =
      disambiguator_.Disambiguate(ctx_, {Make(0, 9, "bank-routing"), Make(0, 9, "ssn")});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filter_type, "ssn");
  // The call above counted its own choice too, so ssn now stands at 2: 100 * 0.5 + 10 * 2 + 5 * 2
  // = 80.
  EXPECT_EQ(detail::scoreSpan(Make(0, 9, "ssn", 2, 0.5), disambiguator_.Cache().GetVector("ctx")),
            50 + 20 + 10);
  EXPECT_EQ(disambiguator_.Cache().GetVector("other"), std::nullopt);
}

TEST_F(DisambiguatorTest, SameRangeOfOneKindLeavesOneSpan) {
  const auto kept = disambiguator_.Disambiguate(
      ctx_, {Make(4, 20, "credit-card"), Make(4, 20, "credit-card"), Make(30, 40, "email")});
  EXPECT_EQ(Summary(kept), (std::vector<Kept>{{4, 20, "credit-card"}, {30, 40, "email"}}));
  // Only groups of two or more are scored and counted: the pair adds one count, and the lone email
  // adds none.
  const auto counts = disambiguator_.Cache().GetVector("ctx");
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (DisambiguationCache::Vector{{"credit-card", 1}}));
}

TEST_F(DisambiguatorTest, Overlaps) {
  struct Case {
    std::string name;
    std::vector<Span> in;
    std::vector<Kept> want;
  };
  // Overlaps compare 10 * priority + confidence: in the second case 0-10 weighs 1 and 5-12 weighs
  // 10.5, so the later span replaces the earlier one.
  const std::vector<Case> cases = {
      {"the longest at the same start stays",
       {Make(0, 7, "ipv6"), Make(0, 6, "ipv6"), Make(4, 7, "ipv6")},
       {{0, 7, "ipv6"}}},
      {"weight beats confidence",
       {Make(0, 10, "a", 0, 1.0), Make(5, 12, "b", 1, 0.5)},
       {{5, 12, "b"}}},
      {"the weaker later span goes",
       {Make(0, 10, "a", 1, 0.5), Make(5, 12, "b", 0, 1.0)},
       {{0, 10, "a"}}},
      {"equal weight: the strictly longer later span takes over",
       {Make(0, 4, "a"), Make(2, 9, "b")},
       {{2, 9, "b"}}},
      // Spans are walked by start, so the one that took over is the one the
      // next span meets: the kept spans never overlap.
      {"a span that took over holds off the next one",
       {Make(0, 10, "a"), Make(12, 20, "c"), Make(5, 15, "b", 1)},
       {{5, 15, "b"}}},
      {"and yields to a stronger one",
       {Make(0, 10, "a"), Make(12, 20, "c", 2), Make(5, 15, "b", 1)},
       {{12, 20, "c"}}},
      {"an empty span inside another goes", {Make(0, 10, "a"), Make(5, 5, "b")}, {{0, 10, "a"}}},
      {"empty spans between others stay",
       {Make(3, 3, "e"), Make(0, 2, "a"), Make(4, 8, "b", 1), Make(6, 9, "c")},
       {{0, 2, "a"}, {3, 3, "e"}, {4, 8, "b"}}},
      {"touching spans both stay",
       {Make(5, 10, "a"), Make(0, 5, "b")},
       {{0, 5, "b"}, {5, 10, "a"}}},
  };
  for (const auto& c : cases) {
    SpanDisambiguator fresh;
    EXPECT_EQ(Summary(fresh.Disambiguate(ctx_, c.in)), c.want) << c.name;
  }
}

TEST_F(DisambiguatorTest, RealIPv6FindsLeaveTheWholeAddress) {
  auto config = std::make_shared<FilterConfig>();
  policy_->EnableFilter("ipv6", config);
  const auto found = IPv6Filter().Detect(ctx_, "fe80::1").value();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(Summary(disambiguator_.Disambiguate(ctx_, found)), (std::vector<Kept>{{0, 7, "ipv6"}}));
}

TEST_F(DisambiguatorTest, PassesThroughWhenOffOrAlone) {
  // These overlap at byte 9 and are out of order, so either a dropped span or a sort would show in
  // the result.
  const std::vector<Span> two = {Make(9, 12, "b"), Make(0, 10, "a")};
  disambiguator_.enabled = false;
  EXPECT_EQ(Summary(disambiguator_.Disambiguate(ctx_, two)), Summary(two));
  disambiguator_.enabled = true;
  // A single span returns before sorting and overlap checks, so even an end below its start comes
  // back as it was.
  EXPECT_EQ(Summary(disambiguator_.Disambiguate(ctx_, {Make(3, 1, "odd")})),
            (std::vector<Kept>{{3, 1, "odd"}}));
  EXPECT_TRUE(disambiguator_.Disambiguate(ctx_, {}).empty());
}

// Parallel detectors deliver spans in any order, in one list per detector; the
// outcome must depend on neither.
TEST_F(DisambiguatorTest, OutcomeDoesNotDependOnArrivalOrder) {
  // Scores tie inside each group, so the first type in sort order wins: bank-routing, age, ipv4
  // and a. Then age at 3-12, weighing 11, displaces bank-routing and holds off email, and a at
  // 30-34 weighs 1 against 0.9 for c. What remains is 3-12, 15-25 and 30-34.
  std::vector<Span> spans = {
      Make(0, 9, "bank-routing"), Make(0, 9, "ssn"),        Make(0, 9, "phone-number", 0, 1.0),
      Make(3, 12, "date", 1),     Make(3, 12, "age", 1),    Make(10, 20, "email"),
      Make(15, 25, "url"),        Make(15, 25, "ipv4"),     Make(30, 34, "a"),
      Make(30, 34, "b"),          Make(31, 40, "c", 0, 0.9)};
  SpanDisambiguator reference;
  const auto want = Summary(reference.Disambiguate(ctx_, spans));
  for (std::size_t i = 1; i < want.size(); ++i)
    EXPECT_LE(want[i - 1].end, want[i].start);
  std::mt19937 rng(44);
  for (int i = 0; i < 50; ++i) {
    std::shuffle(spans.begin(), spans.end(), rng);
    // A new instance has no counts, so earlier rounds cannot raise any score.
    SpanDisambiguator fresh;
    EXPECT_EQ(Summary(fresh.Disambiguate(ctx_, spans)), want);
    // The same spans cut into lists of random lengths, empty ones among them.
    std::vector<std::vector<Span>> lists(1);
    for (const Span& s : spans) {
      // Each hit starts a new list, so consecutive hits leave empty ones between.
      while (rng() % 3 == 0)
        lists.emplace_back();
      lists.back().push_back(s);
    }
    SpanDisambiguator from_lists;
    EXPECT_EQ(Summary(from_lists.DisambiguateLists(ctx_, std::move(lists))), want);
  }
}

}  // namespace
}  // namespace filtermanager
