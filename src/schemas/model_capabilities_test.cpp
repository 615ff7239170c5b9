/*
 * Checks pattern matching, the choice of the best pattern, merging and the JSON form of capability
 * records. Most cases are tables or small records built by a helper, with expected values chosen
 * so that a wrong precedence gives a different number or text. The registry tests go through the
 * public calls and read the outcome back from the exported map.
 */
#include "schemas/model_capabilities.h"

#include <gtest/gtest.h>

#include "schemas/json_fields.h"

namespace schemas {
namespace {

// Limits left at 0 count as not given, so a merge can fill them from the other side.
ModelCapabilitiesPtr Caps(std::string id, std::int64_t context = 0, std::int64_t output = 0) {
  auto m = std::make_shared<ModelCapabilities>();
  m->model_id = std::move(id);
  m->max_context_tokens = context;
  m->max_output_tokens = output;
  return m;
}

// The table pairs each wildcard form with a near miss, such as "*-mini" against "o4-mini-high",
// where the suffix is not at the end.
TEST(ModelPattern, MatchingAndSpecificity) {
  const struct {
    const char* pattern;
    const char* id;
    bool match;
  } cases[] = {
      {"gpt-4", "gpt-4", true},
      {"gpt-4", "gpt-4o", false},
      {"gpt-4o*", "gpt-4o-2024", true},
      {"gpt-4o*", "gpt-4", false},
      {"*", "anything", true},
      {"*", "", true},
      {"*-mini", "o4-mini", true},
      {"*-mini", "o4-mini-high", false},
      {"*mid*", "*mid-x", true},
      {"*mid*", "a-mid-x", false},  // prefix pattern, star included
      {"a*b", "axxb", false},
      {"a*b", "a*b", true},  // an inner star is plain text
      {"", "", true},
      {"", "x", false},
      {"GPT-4*", "gpt-4o", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchModelPattern(c.pattern, c.id), c.match) << c.pattern << " " << c.id;

  // Neither star of "*mid*" counts, although matching treats the leading one as plain text.
  const struct {
    const char* pattern;
    int want;
  } scores[] = {{"*", 0},    {"gpt-4o*", 6}, {"gpt-4o-mini*", 11}, {"*yz", 2}, {"*mid*", 3},
                {"ünï*", 3}, {"", 0}};
  for (const auto& s : scores)
    EXPECT_EQ(PatternSpecificity(s.pattern), s.want) << s.pattern;
}

TEST(ModelPattern, BestMatchIsTheMostSpecificThenTheSmallestPattern) {
  ProviderCapabilities p("openai", "OpenAI");
  for (const char* pattern : {"*", "gpt-4o*", "gpt-4o-mini*", "ab*", "*yz", "gpt-4o-mini-2024"}) {
    // Each record carries its own pattern as model_id, so the loop below can tell that the
    // returned record belongs to the returned pattern.
    p.RegisterModel(pattern, Caps(pattern));
  }
  const struct {
    const char* id;
    const char* want;
  } cases[] = {
      {"gpt-4o-mini-2024", "gpt-4o-mini*"},  // the exact entry is skipped
      {"gpt-4o-2024", "gpt-4o*"},
      {"abyz", "*yz"},  // both score 2; "*yz" sorts first
      {"claude", "*"},
  };
  for (const auto& c : cases) {
    auto [pattern, caps] = p.FindBestPatternMatch(c.id);
    EXPECT_EQ(pattern, c.want) << c.id;
    // Stops the test here on a null record, before the next line dereferences it.
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->model_id, c.want);
  }
  ProviderCapabilities empty("x", "X");
  EXPECT_EQ(empty.FindBestPatternMatch("a"),
            (std::pair<std::string, ModelCapabilitiesPtr>{"", nullptr}));
}

TEST(ModelPattern, AugmentMergesIntoThePatternOnceThenIntoItsOwnEntry) {
  ProviderCapabilities p("openai", "OpenAI");
  auto family = Caps("gpt-4o", 128000, 0);
  // One feature on and one off in the base, with the observation reversing both: only the switch
  // to on may take effect.
  family->features = {{"vision", true}, {"audio_input", false}};
  family->supported_image_formats = {"png", "jpeg"};
  family->metadata = {{"source", "hand"}};
  p.RegisterModel("gpt-4o*", family);

  // The context limit is 0 here and the output limit is 0 in the family record, so the merged
  // entry has to take one number from each side.
  auto observed = Caps("gpt-4o-2024", 0, 16384);
  observed->features = {{"audio_input", true}, {"vision", false}, {"tool_calls", true}};
  observed->supported_image_formats = {"jpeg", "webp"};
  observed->metadata = {{"source", "catalogue"}, {"family", "gpt-4o"}};
  p.AugmentObservedModel("gpt-4o-2024", observed);

  // Holds the record itself. A later observation puts a new record in the map and leaves this one
  // unchanged.
  auto merged = p.ExportModels().at("gpt-4o-2024");
  EXPECT_EQ(merged->model_id, "gpt-4o-2024");
  EXPECT_EQ(merged->max_context_tokens, 128000);
  EXPECT_EQ(merged->max_output_tokens, 16384);
  EXPECT_EQ(merged->features, (std::map<Feature, bool>{
                                  {"vision", true}, {"audio_input", true}, {"tool_calls", true}}));
  EXPECT_EQ(merged->supported_image_formats, (std::vector<std::string>{"png", "jpeg", "webp"}));
  EXPECT_EQ(merged->metadata.at("source"), "hand") << "the base wins on equal keys";
  EXPECT_EQ(merged->metadata.at("family"), "gpt-4o");
  EXPECT_EQ(family->max_output_tokens, 0) << "the pattern's record is left as it was";

  // A second observation merges into the identifier's entry, not the pattern again.
  family->max_output_tokens = 1;
  // The numbers tell the paths apart: starting from the pattern's record again would give 1,
  // letting the observation win would give 99, and keeping the identifier's own entry gives 16384.
  p.AugmentObservedModel("gpt-4o-2024", Caps("", 0, 99));
  EXPECT_EQ(p.ExportModels().at("gpt-4o-2024")->max_output_tokens, 16384);

  // Nothing matches: the observation is stored as it is.
  p.AugmentObservedModel("o1", Caps("o1", 5));
  EXPECT_EQ(p.ExportModels().at("o1")->max_context_tokens, 5);
  // An empty identifier and a null record are both ignored, so the map holds just "gpt-4o*",
  // "gpt-4o-2024" and "o1".
  p.AugmentObservedModel("", Caps("x"));
  p.AugmentObservedModel("y", nullptr);
  EXPECT_EQ(p.ExportModels().size(), 3u);
}

TEST(ModelCapabilitiesMerge, ListsAndAbsentSides) {
  EXPECT_EQ(MergeStringSlices({"png", "jpeg"}, {"jpeg", "webp"}),
            (std::vector<std::string>{"png", "jpeg", "webp"}));
  // The repeated "a" of the first list survives, while the second "b" is dropped because the first
  // was already appended.
  EXPECT_EQ(MergeStringSlices({"a", "a"}, {"a", "b", "b"}),
            (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_TRUE(MergeStringSlices({}, {}).empty());
  EXPECT_EQ(MergeModelCapabilities(nullptr, nullptr), nullptr);
  auto only = Caps("m", 7);
  auto copy = MergeModelCapabilities(nullptr, only);
  ASSERT_NE(copy, nullptr);
  // Compares the pointers, not the contents.
  EXPECT_NE(copy, only) << "a clone, not the same record";
  EXPECT_EQ(copy->max_context_tokens, 7);
}

TEST(ModelCapabilitiesJson, KeysAndOmittedFields) {
  // The two names and the features are written even when empty; the limits, lists and metadata
  // disappear.
  EXPECT_EQ(ToJsonText(ModelCapabilities{}), R"({"model_id":"","model_name":"","features":{}})");
  // Every field gets a non-empty value, so no key is omitted. Designated initialisers must follow
  // the declaration order of the struct.
  ModelCapabilities m{.model_id = "a",
                      .model_name = "A",
                      .features = {{"vision", true}},
                      .max_context_tokens = 1,
                      .max_output_tokens = 2,
                      .max_image_size = 3,
                      .max_images_per_request = 4,
                      .supported_image_formats = {"png"},
                      .supported_audio_formats = {"wav"},
                      .metadata = {{"source", "x"}}};
  EXPECT_EQ(
      ToJsonText(m),
      R"({"model_id":"a","model_name":"A","features":{"vision":true},"max_context_tokens":1,)"
      R"("max_output_tokens":2,"max_image_size":3,"max_images_per_request":4,)"
      R"("supported_image_formats":["png"],"supported_audio_formats":["wav"],"metadata":{"source":"x"}})");
  // The round trip is compared as text because the record defines no equality operator.
  auto back = FromJsonText<ModelCapabilities>(ToJsonText(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(ToJsonText(*back), ToJsonText(m));
  ProviderCapabilities p("id", "Name");
  p.supports_streaming = true;
  // Registers a pattern to show that it does not reach the output.
  p.RegisterModel("x*", Caps("x"));
  EXPECT_EQ(ToJsonText(p),
            R"({"provider_id":"id","provider_name":"Name","supports_streaming":true})");
}

}  // namespace
}  // namespace schemas
