/*
 * Checks NameFilter in pattern, list and classifier mode against small hand-made name sets, so the
 * expected spans do not depend on the real lists. Most tests go through Spans, which builds a
 * policy and context, runs Detect and checks the fields common to every span; Expect then compares
 * text, start and confidence in order. The last test instead takes its filters from the registry.
 */
#include "filtermanager/name_filter.h"

#include <gtest/gtest.h>

#include <map>

#include "filtermanager/registry.h"

namespace filtermanager {
namespace {

// One expected span. The start is a byte offset, and the text includes any punctuation attached to
// the word.
struct Want {
  std::string text;
  std::size_t start;
  double confidence;
};

// Both sets are filled whatever the type, so a list-only filter that looked in the wrong set would
// give an extra span. The names are in lower case because DetectWords looks them up that way.
std::shared_ptr<NameFilter> MiniFilter(std::string_view type, bool patterns) {
  return std::make_shared<NameFilter>(std::string(type), NameSet{"john", "mary"},
                                      NameSet{"smith", "jansen"},
                                      patterns ? NamePatterns() : std::vector<PatternPtr>{});
}

// Runs the filter under a policy that enables just its own type. Besides returning the spans, it
// checks that each one's text is exactly the slice of the input between its offsets.
std::vector<Span> Spans(const Filter& filter, std::string_view text,
                        std::vector<std::string> ignored = {}, int window = 0) {
  auto policy = std::make_shared<Policy>();
  auto config = std::make_shared<FilterConfig>();
  config->ignored = std::move(ignored);
  // The loop below expects these two values back in every span, which shows that Detect copies
  // them from the configuration.
  config->priority = 3;
  config->classification = "pii";
  policy->EnableFilter(filter.Type(), config);
  FilterContext ctx("c", policy, "", window);
  auto spans = filter.Detect(ctx, text);
  EXPECT_TRUE(spans.ok());
  for (const Span& s : *spans) {
    EXPECT_EQ(s.filter_type, filter.Type());
    EXPECT_EQ(s.text, text.substr(s.start, s.end - s.start));
    EXPECT_EQ(s.priority, 3);
    EXPECT_EQ(s.classification, "pii");
  }
  return std::move(spans).value();
}

void Expect(const std::vector<Span>& got, const std::vector<Want>& want, std::string_view what) {
  // Stops this helper on a length mismatch, before the loop could index past the shorter list. The
  // calling test goes on, since ASSERT leaves only the function it stands in.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << what;
    EXPECT_EQ(got[i].start, want[i].start) << what;
    EXPECT_DOUBLE_EQ(got[i].confidence, want[i].confidence) << what;
  }
}

TEST(NameFilterTest, NoEnabledConfigurationGivesNoSpans) {
  const auto filter = MiniFilter(kTypePersonName, true);
  auto policy = std::make_shared<Policy>();
  FilterContext none("c", policy);
  // Has to run before EnableFilter below, because the context shares this policy and would then
  // find a configuration.
  EXPECT_TRUE(filter->Detect(none, "Dr John Smith")->empty());
  auto config = std::make_shared<FilterConfig>();
  policy->EnableFilter(std::string(kTypePersonName), config);
  // Changed after the configuration was handed over, so the test also relies on the policy sharing
  // this object instead of holding a copy.
  config->enabled = false;
  FilterContext disabled("c", policy);
  EXPECT_TRUE(filter->Detect(disabled, "Dr John Smith")->empty());
}

TEST(NameFilterTest, PatternAndListMode) {
  const auto person = MiniFilter(kTypePersonName, true);
  const auto first = MiniFilter(kTypeFirstName, false);
  const auto surname = MiniFilter(kTypeSurname, false);
  // Expected spans are listed in the order Detect makes them: pattern matches first, then words.
  // "Santa Rosa Beach" shows that the pattern for three capitalised words also takes phrases that
  // are not names, and the surname filter gives nothing for the same text.
  const struct {
    const NameFilter& filter;
    std::string text;
    std::vector<std::string> ignored;
    std::vector<Want> want;
  } cases[] = {
      // A title and two names: pattern 1, and pattern 13 for three capitalised words,
      // then each listed word; the service settles the overlaps.
      {*person,
       "Dr John Smith",
       {},
       {{"Dr John Smith", 0, 0.9}, {"Dr John Smith", 0, 0.9}, {"John", 3, 0.7}, {"Smith", 8, 0.7}}},
      {*person, "Hello John, how are you", {}, {{"John,", 6, 0.7}}},
      {*person, "(mary) and \"Smith!\"", {}, {{"(mary)", 0, 0.7}, {"\"Smith!\"", 11, 0.7}}},
      // Ignored words give no span; the word after them is still found where it stands.
      {*person, "Mary and Mary Smith", {"MARY"}, {{"Smith", 14, 0.7}}},
      {*person, "Santa Rosa Beach", {}, {{"Santa Rosa Beach", 0, 0.9}}},
      {*person, "Piet van der Berg", {}, {{"Piet van der Berg", 0, 0.9}}},
      {*person,
       "Herr Müller Schmidt",
       {},
       {{"Herr Müller Schmidt", 0, 0.9}, {"Herr Müller Schmidt", 0, 0.9}}},
      {*person, "Jean-Luc Picard", {}, {{"Jean-Luc Picard", 0, 0.9}}},
      {*person, "Herr Müller Schmidt", {"herr müller schmidt"}, {}},
      // The list-only filters: their own set, 0.8, never patterns.
      {*first, "Dr John Smith", {}, {{"John", 3, 0.8}}},
      {*surname, "Dr John Smith", {}, {{"Smith", 8, 0.8}}},
      {*surname, "Santa Rosa Beach", {}, {}},
      {*person, "", {}, {}},
  };
  for (const auto& tc : cases)
    Expect(Spans(tc.filter, tc.text, tc.ignored), tc.want, tc.text);
}

TEST(NameFilterTest, WindowsOnlyWithAWindowSize) {
  const auto filter = MiniFilter(kTypePersonName, false);
  // The window size defaults to 0 here, so Detect fetches no word index and leaves the window
  // empty.
  const auto without = Spans(*filter, "we met John yesterday");
  ASSERT_EQ(without.size(), 1u);
  EXPECT_TRUE(without[0].window.empty());
  const auto with = Spans(*filter, "we met John yesterday", {}, 1);
  ASSERT_EQ(with.size(), 1u);
  // A size of 1 gives one word on each side of the name, with the name itself in the middle.
  EXPECT_EQ(with[0].window, (std::vector<std::string>{"met", "John", "yesterday"}));
}

// Stands in for the classifier's list reader. Other paths give an empty text rather than an error,
// so these two names are all it learns. Neither is in MiniFilter's sets, so finding them proves
// the classifier ran. The transparent std::less<> lets find take a string_view directly.
base::Result<std::string> Lists(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> lists = {
      {"resources/entities/firstnames_en.txt", "Xavier\n"},
      {"resources/entities/surnames_common.txt", "Quix\n"},
  };
  const auto it = lists.find(path);
  if (it == lists.end()) return std::string();
  return it->second;
}

TEST(NameFilterTest, ClassifierModeOnlyForPersonName) {
  auto classifier = std::make_shared<EntityClassifier>(Lists);
  auto person = MiniFilter(kTypePersonName, true);
  person->WithClassifier(classifier).WithLanguage("en");
  // The classifier knows Xavier Quix; the name sets and patterns are not used.
  Expect(Spans(*person, "Dr John Smith met Xavier Quix"), {{"Xavier Quix", 18, 0.95}}, "ner");
  // The ignored entry is matched against the whole entity text in lower case.
  Expect(Spans(*person, "Xavier Quix", {"xavier quix"}), {}, "ner ignored");
  // The classifier stays attached but unused. Two capitalised words without a title or particle
  // match no pattern, so only the listed "john" remains.
  person->WithNER(false);
  Expect(Spans(*person, "Xavier Quix john"), {{"john", 12, 0.7}}, "ner off");

  auto first = MiniFilter(kTypeFirstName, false);
  // Accepted without effect: Detect uses the classifier for "person-name" only, hence the list
  // confidence of 0.8.
  first->WithClassifier(classifier);
  Expect(Spans(*first, "Xavier Quix john"), {{"john", 12, 0.8}}, "first-name stays in list mode");
}

TEST(NameFilterTest, TheRegistryHoldsTheThreeNameDetectors) {
  FilterRegistry registry;
  RegisterBuiltinFilters(registry);
  for (std::string_view type : {kTypePersonName, kTypeFirstName, kTypeSurname}) {
    const FilterPtr filter = registry.Get(std::string(type));
    ASSERT_NE(filter, nullptr) << type;
    EXPECT_EQ(filter->Type(), type);
  }
  const auto spans = Spans(*registry.Get(std::string(kTypePersonName)), "Mr Alan Turing");
  ASSERT_FALSE(spans.empty());
  // Pattern spans come before word spans, so the title pattern's match is first even if the lists
  // hold "Alan" or "Turing".
  EXPECT_EQ(spans[0].text, "Mr Alan Turing");
  EXPECT_TRUE(NewPersonNameFilterWithNER() != nullptr);
}

}  // namespace
}  // namespace filtermanager
