/*
 * Checks the JSON form of gene settings, the narrowing to an integer and the range test. Exact
 * strings fix key order and number format, and one case reads back text with altered key case.
 */
#include "schemas/gene_setting.h"

#include <gtest/gtest.h>

#include <limits>

namespace schemas {
namespace {

TEST(GeneSetting, JsonLeavesEmptyFieldsOutAndReadsKeysInAnyCase) {
  GeneSetting s{.name = "units", .type = "list"};
  EXPECT_EQ(base::ToJsonText(base::OrderedJson(s)), R"({"name":"units","type":"list"})");
  s.list_options = {"metric", "imperial"};
  s.string_value = "metric";
  s.range_lower = -1.5;
  s.set_from_config = true;
  EXPECT_EQ(base::ToJsonText(base::OrderedJson(s)),
            R"({"name":"units","type":"list","options":["metric","imperial"],"rangeLower":-1.5,)"
            R"("stringValue":"metric","setFromConfig":true})");
  // "NAME", "Options" and "rangelower" differ from the written keys only in case and must still
  // match; "unknown" has no member and is skipped.
  auto back = base::Json::parse(R"({"NAME":"units","type":"list","Options":["metric","imperial"],)"
                                R"("rangelower":-1.5,"stringValue":"metric","setFromConfig":true,)"
                                R"("unknown":1})")
                  .get<GeneSetting>();
  EXPECT_EQ(back, s);
}

TEST(GeneSetting, IntValueTruncatesAndInRangeIsInclusive) {
  // -2.9 tells truncation from rounding down: the answer is -2, not -3.
  GeneSetting s{.range_lower = 1, .range_upper = 5, .number_value = -2.9};
  EXPECT_EQ(s.IntValue(), -2);
  EXPECT_TRUE(s.InRange(1));
  EXPECT_TRUE(s.InRange(5));
  EXPECT_FALSE(s.InRange(5.0001));
  EXPECT_FALSE(s.InRange(std::numeric_limits<double>::quiet_NaN()));
  // The three inputs that a plain cast cannot handle: NaN gives 0, and 1e300 and -1e300 stop at
  // the ends of the range.
  for (auto [value, want] : {std::pair{std::numeric_limits<double>::quiet_NaN(), std::int64_t{0}},
                             std::pair{1e300, std::numeric_limits<std::int64_t>::max()},
                             std::pair{-1e300, std::numeric_limits<std::int64_t>::min()}}) {
    s.number_value = value;
    EXPECT_EQ(s.IntValue(), want) << value;
  }
}

TEST(GeneSetting, WholeNumbersAreWrittenWithoutFraction) {
  // 10 and 3 are doubles, yet must not appear as 10.0 and 3.0, while 0.5 keeps its fraction.
  GeneSetting s{
      .name = "n", .type = "range", .range_upper = 10, .range_step = 0.5, .number_value = 3};
  EXPECT_EQ(base::ToJsonText(base::OrderedJson(s)),
            R"({"name":"n","type":"range","rangeUpper":10,"rangeStep":0.5,"numberValue":3})");
}

}  // namespace
}  // namespace schemas
