/*
 * Tests the records a run is built from and leaves behind: policy, context, anonymization cache,
 * spans, result and custom identifiers. Many checks compare shared pointers rather than contents,
 * because what matters there is that one object is stored, cached or compiled once and then handed
 * out again.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "filtermanager/context.h"
#include "filtermanager/filter_result.h"
#include "filtermanager/policy.h"
#include "filtermanager/types.h"

namespace filtermanager {
namespace {

TEST(PolicyTest, EnableFilterFillsTheDefaultStrategyAndEnables) {
  Policy policy("p");
  auto config = std::make_shared<FilterConfig>();
  // Starts switched off, so that the later check shows EnableFilter turning it on.
  config->enabled = false;
  policy.EnableFilter("email", config);
  ASSERT_EQ(config->strategies.size(), 1u);
  EXPECT_EQ(config->strategies[0].strategy, "REDACT");
  EXPECT_EQ(config->strategies[0].redaction_format, "<<<REDACTED-%T-%n>>>");
  EXPECT_TRUE(config->enabled);
  EXPECT_TRUE(policy.HasFilter("email"));
  EXPECT_EQ(policy.GetFilter("email"), config);  // the record itself, not a copy

  // Strategies given are kept as they are.
  auto masked = std::make_shared<FilterConfig>();
  masked->strategies.push_back({.strategy = "MASK"});
  policy.EnableFilter("ssn", masked);
  ASSERT_EQ(masked->strategies.size(), 1u);
  EXPECT_EQ(masked->strategies[0].strategy, "MASK");

  // A stored configuration that is switched off stays readable.
  config->enabled = false;
  EXPECT_FALSE(policy.HasFilter("email"));
  EXPECT_EQ(policy.GetFilter("email"), config);
  EXPECT_FALSE(policy.HasFilter("ipv4"));
  EXPECT_EQ(policy.GetFilter("ipv4"), nullptr);
  // The switched-off "email" still counts, and asking for the absent "ipv4" added no entry.
  EXPECT_EQ(policy.GetFilters().size(), 2u);

  auto dictionary = std::make_shared<CustomDictionary>();
  auto identifier = std::make_shared<CustomIdentifier>();
  policy.AddCustomDictionary(dictionary).AddCustomIdentifier(identifier);
  EXPECT_EQ(dictionary->strategies.size(), 1u);
  EXPECT_EQ(identifier->strategies.size(), 1u);
}

TEST(FilterContextTest, RedactionIdsCountPerType) {
  FilterContext ctx("c", std::make_shared<Policy>());
  EXPECT_EQ(ctx.NextRedactionID("email"), "email-1");
  EXPECT_EQ(ctx.NextRedactionID("email"), "email-2");
  // A different type starts at 1 and leaves the "email" count where it was.
  EXPECT_EQ(ctx.NextRedactionID("ipv4"), "ipv4-1");
  EXPECT_EQ(ctx.NextRedactionID("email"), "email-3");

  // Handing out ids records nothing; the map is filled by RecordRedaction alone, and a second
  // value under the same id replaces the first.
  EXPECT_TRUE(ctx.GetRedactionMap().empty());
  ctx.RecordRedaction("email-1", "a@b.co");
  ctx.RecordRedaction("email-1", "c@d.co");
  EXPECT_EQ(ctx.GetRedactionMap(), (RedactionMap{{"email-1", "c@d.co"}}));
}

TEST(FilterContextTest, IgnoredSetIsBuiltOncePerType) {
  auto policy = std::make_shared<Policy>();
  policy->global_ignored = {"N/A", "\u212Aelvin"};
  FilterContext ctx("c", policy);
  const auto first = ctx.GetIgnoredSet("email", {"Test-Value"});
  EXPECT_EQ(*first, (IgnoreSet{"test-value", "n/a", "kelvin"}));
  // The same set comes back although the list differs: the first call for a type decides its
  // contents, and "other" is not added.
  EXPECT_EQ(ctx.GetIgnoredSet("email", {"other"}), first);
  EXPECT_EQ(*ctx.GetIgnoredSet("ipv4", {}), (IgnoreSet{"n/a", "kelvin"}));
}

TEST(FilterContextTest, DetectorsOfARunShareTheWordIndexOfItsText) {
  FilterContext ctx("c", std::make_shared<Policy>());
  const std::string text = "one two three";
  const std::string copy =
      text;  // NOLINT(performance-unnecessary-copy-initialization): another buffer
  {
    // Sharing lasts as long as this object; the check after the block shows that two calls then
    // give two indexes.
    const FilterContext::RunText run(ctx, text);
    const auto first = ctx.WordsOf(text);
    EXPECT_EQ(ctx.WordsOf(text), first);
    // Offset 5 is the "w" of "two", and a window of 0 adds no neighbours.
    EXPECT_EQ(first->GetWindow(5, 0), (std::vector<std::string>{"two"}));
    // Equal contents elsewhere are another text: indexed on their own.
    EXPECT_NE(ctx.WordsOf(copy), first);
    // Offset 9 is the end of this nine-byte text and still yields its last word.
    EXPECT_EQ(ctx.WordsOf("four five")->GetWindow(9, 0), (std::vector<std::string>{"five"}));
  }
  EXPECT_NE(ctx.WordsOf(text), ctx.WordsOf(text));
}

TEST(AnonymizationCacheTest, ScopesAndReplacements) {
  AnonymizationCache cache;
  cache.SetContextReplacement("ctx", "alice", "bob");
  cache.SetDocumentReplacement("doc", "carol", "dave");
  EXPECT_EQ(cache.GetContextReplacement("ctx", "alice"), "bob");
  // The same key and original are unknown in the document scope, since the scopes are kept apart.
  EXPECT_EQ(cache.GetDocumentReplacement("ctx", "alice"), std::nullopt);
  EXPECT_EQ(cache.GetDocumentReplacement("doc", "carol"), "dave");
  // Looks at replacements from both scopes, not at originals: "bob" is found, "alice" is not.
  EXPECT_TRUE(cache.ContainsReplacement("bob"));
  EXPECT_TRUE(cache.ContainsReplacement("dave"));
  EXPECT_FALSE(cache.ContainsReplacement("alice"));
  EXPECT_FALSE(cache.ContainsReplacement("carol"));
}

TEST(SpanTest, OverlapAndIdentity) {
  struct Case {
    Span a, b;
    bool overlaps, identical;
  };
  // Ends are exclusive, so 5..10 and 10..12 touch without overlapping, while 9..12 shares position
  // 9. Each pair is tried both ways round, as overlap must be symmetric.
  const Case cases[] = {
      {{.start = 5, .end = 10}, {.start = 10, .end = 12}, false, false},
      {{.start = 5, .end = 10}, {.start = 9, .end = 12}, true, false},
      {{.start = 5, .end = 10}, {.start = 5, .end = 10}, true, true},
      {{.start = 5, .end = 10}, {.start = 0, .end = 20}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Overlaps(c.b), c.overlaps) << c.a.start << ".." << c.b.start;
    EXPECT_EQ(c.b.Overlaps(c.a), c.overlaps) << c.a.start << ".." << c.b.start;
    EXPECT_EQ(c.a.IsIdentical(c.b), c.identical) << c.a.start << ".." << c.b.start;
  }
}

TEST(FilterResultTest, Unredact) {
  FilterResult result;
  EXPECT_EQ(result.Unredact("<<<REDACTED-EMAIL-1>>>"), "<<<REDACTED-EMAIL-1>>>");

  result.redaction_map = {{"email-1", "a@b.co"}, {"phone-number-2", "555 1234"}};
  struct Case {
    std::string_view text, want;
  };
  // Upper-case ids in tokens are looked up under lower-case keys; a token with a lower-case id, an
  // unknown id or no closing brackets stays as it is. In the nested case the inner token takes
  // three of the four closing brackets, which leaves the outer opening, the value and one ">".
  const Case cases[] = {
      {"<<<REDACTED-EMAIL-1>>> and <<<REDACTED-EMAIL-1>>>", "a@b.co and a@b.co"},
      {"[EMAIL-1] stays", "[EMAIL-1] stays"},
      {"call <<<REDACTED-PHONE-NUMBER-2>>>.", "call 555 1234."},
      {"<<<REDACTED-email-1>>> <<<REDACTED-EMAIL-9>>>",
       "<<<REDACTED-email-1>>> <<<REDACTED-EMAIL-9>>>"},
      {"<<<REDACTED-<<<REDACTED-EMAIL-1>>>>", "<<<REDACTED-a@b.co>"},
      {"<<<REDACTED-EMAIL-1", "<<<REDACTED-EMAIL-1"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(result.Unredact(c.text), c.want) << c.text;

  // A put-back value that looks like a token is not undone a second time.
  result.redaction_map = {{"a-1", "<<<REDACTED-B-1>>>"}, {"b-1", "x"}};
  EXPECT_EQ(result.Unredact("<<<REDACTED-A-1>>>"), "<<<REDACTED-B-1>>>");
}

TEST(CustomIdentifierTest, CompilesOnceAndKeepsTheOutcome) {
  CustomIdentifier broken;
  broken.pattern = "(unclosed";
  const auto first = broken.Compile();
  ASSERT_FALSE(first.ok());
  const auto second = broken.Compile();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(first.error().message(), second.error().message());

  CustomIdentifier id;
  id.pattern = "ab+c";
  std::vector<PatternPtr> seen(8);
  {
    // Each thread writes its own preallocated slot, and the jthreads join at the end of this
    // block, so the slots are complete before they are read. Equal pointers then show that all
    // eight calls got one compiled pattern.
    std::vector<std::jthread> threads;
    for (auto& slot : seen)
      threads.emplace_back([&] { slot = id.Compile().value(); });
  }
  for (const auto& p : seen)
    EXPECT_EQ(p, seen[0]);

  // Case-insensitive unless asked otherwise.
  std::vector<Range> found;
  seen[0]->FindAll("ABBC abc", 0, [&](Submatches m) { found.push_back(*m[0]); });
  ASSERT_EQ(found.size(), 2u);
  // A new identifier, because `id` keeps the pattern it has already compiled. Of "ABBC" at 0 and
  // "abc" at 5, only the second matches now.
  CustomIdentifier exact;
  exact.pattern = "ab+c";
  exact.case_sensitive = true;
  found.clear();
  exact.Compile().value()->FindAll("ABBC abc", 0, [&](Submatches m) { found.push_back(*m[0]); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 5u);
}

}  // namespace
}  // namespace filtermanager
