#include "toolmanager/suggest.h"

#include <gtest/gtest.h>

#include "toolmanager/similarity.h"

namespace toolmanager {
namespace {

TEST(JaroWinkler, FollowsTheWideWindowTwoSidedVariant) {
  struct Case {
    const char* a;
    const char* b;
    double want;
  };
  const Case cases[] = {
      {"", "", 1},
      {"", "a", 0},
      {"a", "", 0},
      {"martha", "marhta", 0.961111},
      {"dixon", "dicksonx", 0.813333},
      // Half the length, not half minus one: the usual window of 0 finds nothing here.
      {"abc", "cab", 0.777778},
      // The prefix bonus applies below 0.7 as well.
      {"abcdefgh", "abzzzzzz", 0.6},
      {"find", "my_tools_find", 0},
      // Case-sensitive, compared by code point (ä is one unit, not two bytes).
      {"Search", "search", 0.888889},
      {"ä", "ä", 1},
      {"äb", "bä", 0.833333},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(JaroWinkler(c.a, c.b), c.want, 1e-6) << c.a << " / " << c.b;
  }
}

TEST(SplitPrefixedToolName, NeedsBothSides) {
  std::string provider, rest;
  ASSERT_TRUE(splitPrefixedToolName("Orlune_a_b", provider, rest));
  EXPECT_EQ(provider, "Orlune");
  EXPECT_EQ(rest, "a_b");
  for (const char* name : {"_a", "a_", "a", ""}) {
    EXPECT_FALSE(splitPrefixedToolName(name, provider, rest)) << name;
  }
}

struct Want {
  std::string name;
  std::string reason;
  double score;
};

TEST(SuggestTools, Table) {
  const std::vector<std::string_view> search = {"Orlune_search", "Orlune_search_web"};
  const std::string prefix = "missing provider prefix 'Orlune_'";
  const std::string kCase = "case mismatch: tool names are case-sensitive";
  struct Case {
    std::vector<std::string_view> keys;
    std::string name;
    int limit;
    std::vector<Want> want;
  };
  const Case cases[] = {
      // Orlune_search_web is only 0.73 like "search": no similarity hit.
      {search, "search", 5, {{"Orlune_search", prefix, 1}}},
      {search, "Search", 5, {{"Orlune_search", prefix, 1}}},
      {search, "  search\t", 5, {{"Orlune_search", prefix, 1}}},
      {search,
       "orlune_SEARCH",
       5,
       {{"Orlune_search", kCase, 1},
        {"Orlune_search_web", "closest match by similarity (score 0.95)", 0.952941}}},
      // The exact name is no case mismatch, but it is its own closest match.
      {search,
       "Orlune_search",
       5,
       {{"Orlune_search", "closest match by similarity (score 1.00)", 1},
        {"Orlune_search_web", "closest match by similarity (score 0.95)", 0.952941}}},
      {search,
       "Orlune_serch",
       5,
       {{"Orlune_search", "closest match by similarity (score 0.98)", 0.984615},
        {"Orlune_search_web", "closest match by similarity (score 0.94)", 0.941176}}},
      // A provider name with "_" splits at its first one: my + tools_find.
      {{"my_tools_find"}, "find", 5, {}},
      {{"my_tools_find"}, "tools_find", 5, {{"my_tools_find", "missing provider prefix 'my_'", 1}}},
      // Equal scores come in byte order of the name.
      {{"Orlune_b1", "Orlune_a1"},
       "Orlune_c1",
       5,
       {{"Orlune_a1", "closest match by similarity (score 0.96)", 0.955556},
        {"Orlune_b1", "closest match by similarity (score 0.96)", 0.955556}}},
      // Limit 1 ends at the first hit; 0 and below mean 3.
      {search, "orlune_SEARCH", 1, {{"Orlune_search", kCase, 1}}},
      {{"a_x", "b_x", "c_x", "d_x"},
       "x",
       0,
       {{"a_x", "missing provider prefix 'a_'", 1},
        {"b_x", "missing provider prefix 'b_'", 1},
        {"c_x", "missing provider prefix 'c_'", 1}}},
      {{"a_x", "b_x", "c_x", "d_x"},
       "X",
       -2,
       {{"a_x", "missing provider prefix 'a_'", 1},
        {"b_x", "missing provider prefix 'b_'", 1},
        {"c_x", "missing provider prefix 'c_'", 1}}},
      // Case folding beyond ASCII.
      {{"Orlune_ÄPFEL"}, "äpfel", 5, {{"Orlune_ÄPFEL", prefix, 1}}},
      {search, "zzz", 5, {}},
      {search, "   ", 5, {}},
      {{}, "search", 5, {}},
  };
  for (const Case& c : cases) {
    const auto got = SuggestFrom(c.keys, c.name, c.limit);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Name, c.want[i].name) << c.name;
      EXPECT_EQ(got[i].Reason, c.want[i].reason) << c.name;
      EXPECT_NEAR(got[i].Score, c.want[i].score, 1e-6) << c.name;
    }
  }
}

TEST(SuggestTools, JsonForm) {
  base::Json j = ToolSuggestion{"Orlune_a", "r", 0.5};
  EXPECT_EQ(j, (base::Json{{"name", "Orlune_a"}, {"reason", "r"}, {"score", 0.5}}));
}

}  // namespace
}  // namespace toolmanager
