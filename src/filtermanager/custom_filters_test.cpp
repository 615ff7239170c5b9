/*
 * Checks the dictionary and identifier filters on their own, then through FilterService, where
 * their spans meet strategies and overlap handling. Small helpers build a dictionary and reduce
 * spans to tuples of start, end, text and confidence, so the expected values can be written as
 * tables. The offsets in them are bytes of the input. The service tests compare whole output
 * texts, and so also fix which strategy applies to a span and which of two overlapping spans wins.
 * The last test uses the built-in e-mail filter rather than a custom one.
 */
#include "filtermanager/custom_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "filtermanager/service.h"

namespace filtermanager {
namespace {

using DictHit = std::tuple<std::size_t, std::size_t, std::string, double>;

// Runs one dictionary over a text in a fresh context and checks the type of each span on the way,
// so the tables needn't repeat it.
std::vector<DictHit> Dict(CustomDictionary d, std::string_view text) {
  auto policy = std::make_shared<Policy>();
  FilterContext ctx("c", policy);
  auto spans = DictionaryFilter(std::make_shared<const CustomDictionary>(std::move(d)))
                   .Filter(ctx, text)
                   .value();
  std::vector<DictHit> out;
  for (const Span& s : spans) {
    EXPECT_EQ(s.filter_type, "custom-dictionary");
    out.emplace_back(s.start, s.end, s.text, s.confidence);
  }
  return out;
}

// Leaving out `fuzzy` gives an empty level, which means automaton mode.
CustomDictionary Terms(std::vector<std::string> terms, std::string fuzzy = {}) {
  CustomDictionary d;
  d.name = "people";
  d.terms = std::move(terms);
  d.fuzzy_sensitivity = std::move(fuzzy);
  return d;
}

TEST(DictionaryFilter, ExactModeTable) {
  // The first hit lies inside "planning" (bytes 2 to 5), which shows that this mode ignores word
  // boundaries. The reported text keeps the letter case of the input.
  EXPECT_EQ(Dict(Terms({"Ann"}), "planning with ANN"),
            (std::vector<DictHit>{{2, 5, "ann", 1.0}, {14, 17, "ANN", 1.0}}));
  auto sensitive = Terms({"Ann"});
  sensitive.case_sensitive = true;
  EXPECT_EQ(Dict(sensitive, "ann ANN Ann"), (std::vector<DictHit>{{8, 11, "Ann", 1.0}}));
  auto capital = Terms({"ann"});
  capital.capitalized = true;
  EXPECT_EQ(Dict(capital, "Ann ann"), (std::vector<DictHit>{{0, 3, "Ann", 1.0}}));
  // Only the lead byte counts: É (0xC3 0x89) and é (0xC3 0xA9) share it.
  auto accented = Terms({"émile"});
  accented.capitalized = true;
  EXPECT_EQ(Dict(accented, "émile").size(), 1u);
  auto ignored = Terms({"Ann", "Bob"});
  // The ignore list is written in capitals here because both sides are lower-cased before they are
  // compared.
  ignored.ignored = {"BOB"};
  EXPECT_EQ(Dict(ignored, "Ann and Bob"), (std::vector<DictHit>{{0, 3, "Ann", 1.0}}));
  EXPECT_EQ(Dict(Terms({}), "anything"), (std::vector<DictHit>{}));
}

TEST(DictionaryFilter, WordModeTable) {
  // One letter is replaced, so the distance is 1, the most "high" allows; the confidence is that
  // of the level, not of the distance.
  EXPECT_EQ(Dict(Terms({"Jonathan"}, "high"), "Jonathon came"),
            (std::vector<DictHit>{{0, 8, "Jonathon", 0.9}}));
  EXPECT_EQ(Dict(Terms({"Smith"}, "medium"), "Mr Smyth"),
            (std::vector<DictHit>{{3, 8, "Smyth", 0.7}}));
  // Turning "smith" into "smithers" takes three insertions: just within "low", and one too many
  // for "medium" in the next case.
  EXPECT_EQ(Dict(Terms({"Smith"}, "low"), "Smithers"),
            (std::vector<DictHit>{{0, 8, "Smithers", 0.5}}));
  EXPECT_EQ(Dict(Terms({"Smith"}, "medium"), "Smithers"), (std::vector<DictHit>{}));
  // The hyphen ends a word, so "Ann" stands alone and matches exactly, while the "ann" inside
  // "planning" is not seen in word mode.
  EXPECT_EQ(Dict(Terms({"Ann"}, "high"), "planning, Ann-Marie"),
            (std::vector<DictHit>{{10, 13, "Ann", 1.0}}));
  // The range covers the three spaces of the input, but the text is the joined gram with one.
  EXPECT_EQ(Dict(Terms({"New York"}, "high"), "in New   York!"),
            (std::vector<DictHit>{{3, 13, "New York", 1.0}}));
  // n-grams hold no punctuation: the hyphenated term is met only as a near match.
  EXPECT_EQ(Dict(Terms({"Jean-Luc Picard"}, "high"), "Jean-Luc Picard"), (std::vector<DictHit>{}));
  // Short n-grams only match exactly.
  EXPECT_EQ(Dict(Terms({"Al"}, "low"), "Al Ax"), (std::vector<DictHit>{{0, 2, "Al", 1.0}}));
  // Levels outside the four: exact whole words only.
  for (const char* level : {"LOW", "hihg"}) {
    // An unknown level has distance 0, so "Smyth" is not reported; "blacksmith" is a single word
    // and its tail is never compared.
    EXPECT_EQ(Dict(Terms({"Smith"}, level), "Smith Smyth blacksmith"),
              (std::vector<DictHit>{{0, 5, "Smith", 1.0}}))
        << level;
  }
  // Word mode compares in lower case whatever CaseSensitive says.
  auto sensitive = Terms({"smith"}, "high");
  sensitive.case_sensitive = true;
  // Terms and grams are both lower-cased in word mode, so "SMITH" counts as exact.
  EXPECT_EQ(Dict(sensitive, "SMITH").size(), 1u);
}

TEST(DictionaryFilter, LevenshteinCountsCodePoints) {
  EXPECT_EQ(levenshteinDistance("smith", "smyth"), 1u);
  EXPECT_EQ(levenshteinDistance("smith", "smithers"), 3u);
  // One replaced character, although "ë" takes two bytes in UTF-8 and "e" one.
  EXPECT_EQ(levenshteinDistance("zoë", "zoe"), 1u);
  EXPECT_EQ(levenshteinDistance("", "é"), 2u);  // the byte length of the other
  EXPECT_EQ(levenshteinDistance("kitten", "sitting"), 3u);
}

TEST(IdentifierFilter, MatchesIgnoresAndFails) {
  auto policy = std::make_shared<Policy>();
  FilterContext ctx("c", policy);
  auto id = std::make_shared<CustomIdentifier>();
  id->pattern = "[A-Z]{2}[0-9]{6}";
  id->priority = 3;
  id->classification = "badge";
  // The lower-case "ab123456" is found by a class of capitals, so an identifier with its default
  // settings matches in any letter case.
  auto spans = IdentifierFilter::New(id).value().Filter(ctx, "ab123456 and CD654321").value();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text, "ab123456");
  EXPECT_EQ(spans[0].filter_type, "custom-identifier");
  EXPECT_EQ(spans[0].priority, 3);
  EXPECT_EQ(spans[0].classification, "badge");
  EXPECT_EQ(spans[0].confidence, 1.0);

  auto ignored = std::make_shared<CustomIdentifier>();
  ignored->pattern = id->pattern;
  // Written in capitals, it still drops the lower-case "ab123456", as both are lower-cased first.
  ignored->ignored = {"AB123456"};
  spans = IdentifierFilter::New(ignored).value().Filter(ctx, "ab123456 and CD654321").value();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text, "CD654321");

  auto empty = std::make_shared<CustomIdentifier>();
  empty->pattern = "x*";
  spans = IdentifierFilter::New(empty).value().Filter(ctx, "axxb").value();
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const Span& s : spans)
    ranges.emplace_back(s.start, s.end);
  // At 0 the pattern matches nothing before "a", then "xx" from 1 to 3. No empty match is reported
  // at 3, where the last one ended, but there is one at the end of the text.
  EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 3}, {4, 4}}));

  auto broken = std::make_shared<CustomIdentifier>();
  broken->pattern = "([a-z";
  EXPECT_FALSE(IdentifierFilter::New(broken).ok());
}

TEST(ServiceWithCustomFilters, DictionariesIdentifiersAndConditions) {
  auto policy = std::make_shared<Policy>("custom");
  auto exact = std::make_shared<CustomDictionary>(Terms({"Acme"}));
  exact->classification = "company";
  FilterStrategy fixed;
  fixed.strategy = "STATIC_REPLACE";
  fixed.static_replacement = "[COMPANY]";
  exact->strategies = {fixed};
  auto medium = std::make_shared<CustomDictionary>(Terms({"Smith"}, "medium"));
  medium->name = "surnames";
  medium->classification = "surname";
  // Exact hits are redacted, near misses masked.
  FilterStrategy redact_exact;
  redact_exact.strategy = "REDACT";
  // Strategies are tried in order, so the exact "Smith" (1.0) takes this one, and "Smyth" (0.7)
  // fails the condition and falls to the mask, which has none.
  redact_exact.condition = "confidence >= 1";
  FilterStrategy mask;
  mask.strategy = "MASK";
  medium->strategies = {redact_exact, mask};
  auto badge = std::make_shared<CustomIdentifier>();
  badge->name = "badge";
  badge->classification = "badge";
  badge->pattern = "(B-[0-9]+)?";  // matches nothing at every other place
  FilterStrategy hash;
  // Keeps the last four characters: "B-1234567" has nine, so five stars and "4567" remain.
  hash.strategy = "LAST_4";
  badge->strategies = {hash};
  policy->AddCustomDictionary(exact).AddCustomDictionary(medium).AddCustomIdentifier(badge);

  // The same dictionaries without the identifier show what happens to "Smyth" when nothing
  // competes with its near match.
  auto without_badge = std::make_shared<Policy>("dictionaries only");
  without_badge->AddCustomDictionary(exact).AddCustomDictionary(medium);

  FilterService service;
  // The final "B-" has no digits, so the optional group matches nothing there and the text must
  // come out unchanged.
  const std::string text = "Acme hired Smith and Smyth, badge B-1234567 B-";
  EXPECT_EQ(service.FilterWithDocument(without_badge, "ctx", "doc", text).value().filtered_text,
            "[COMPANY] hired <<<REDACTED-CUSTOM-DICTIONARY-1>>> and *****, badge B-1234567 B-");
  const auto result = service.FilterWithDocument(policy, "ctx", "doc", text).value();
  // The identifier's empty matches inside Smyth overlap it and outweigh the
  // near match (confidence 1.0 against 0.7), so Smyth stays.
  EXPECT_EQ(result.filtered_text,
            "[COMPANY] hired <<<REDACTED-CUSTOM-DICTIONARY-1>>> and Smyth, badge *****4567 B-");
  // The redaction map leads from the label in the output, in lower case, back to the original
  // value.
  EXPECT_EQ(result.redaction_map.at("custom-dictionary-1"), "Smith");
  const auto empty = std::count_if(result.spans.begin(), result.spans.end(), [](const Span& s) {
    return s.filter_type == "custom-identifier" && s.start == s.end;
  });
  // The empty matches stay in the reported spans although they change nothing in the output text.
  EXPECT_GT(empty, 10);
}

TEST(ServiceWithCustomFilters, IdentifierThatDoesNotCompileFailsTheRun) {
  auto policy = std::make_shared<Policy>();
  auto broken = std::make_shared<CustomIdentifier>();
  broken->pattern = "([a-z";
  policy->AddCustomIdentifier(broken);
  FilterService service;
  const auto result = service.FilterWithDocument(policy, "c", "d", "text");
  ASSERT_FALSE(result.ok());
  // The run fails with the compile error's own message, with nothing put before or after it.
  EXPECT_EQ(result.error().message(), broken->Compile().error().message());
}

// One address appears twice and another once, so the output shows both that equal values share a
// fake and that different values don't.
TEST(ServiceWithCustomFilters, RandomReplaceOneFakePerValueInBothScopes) {
  for (const std::string scope : {"document", "context"}) {
    auto policy = std::make_shared<Policy>("fakes");
    auto config = std::make_shared<FilterConfig>();
    FilterStrategy random;
    random.strategy = "RANDOM_REPLACE";
    random.replacement_scope = scope;
    config->strategies = {random};
    policy->EnableFilter("email", config);
    FilterService service;
    const auto result =
        service.FilterWithDocument(policy, "ctx", "doc", "a@b.io, c@d.io and a@b.io").value();
    // The match results point into `result.filtered_text`, so `result` has to live as long as `m`.
    std::smatch m;
    const std::regex shape(
        "([0-9a-z]{8}@[0-9a-z]{6}\\.com), ([0-9a-z]{8}@[0-9a-z]{6}\\.com) and "
        "([0-9a-z]{8}@[0-9a-z]{6}\\.com)");
    ASSERT_TRUE(std::regex_match(result.filtered_text, m, shape)) << result.filtered_text;
    // The first and third addresses are the same input value and must get the same fake, whichever
    // scope is set.
    EXPECT_EQ(m[1], m[3]) << scope;
    EXPECT_NE(m[1], m[2]) << scope;
  }
}

}  // namespace
}  // namespace filtermanager
