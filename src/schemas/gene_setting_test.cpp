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
  auto back = base::Json::parse(R"({"NAME":"units","type":"list","Options":["metric","imperial"],)"
                                R"("rangelower":-1.5,"stringValue":"metric","setFromConfig":true,)"
                                R"("unknown":1})")
                  .get<GeneSetting>();
  EXPECT_EQ(back, s);
}

TEST(GeneSetting, IntValueTruncatesAndInRangeIsInclusive) {
  GeneSetting s{.range_lower = 1, .range_upper = 5, .number_value = -2.9};
  EXPECT_EQ(s.IntValue(), -2);
  EXPECT_TRUE(s.InRange(1));
  EXPECT_TRUE(s.InRange(5));
  EXPECT_FALSE(s.InRange(5.0001));
  EXPECT_FALSE(s.InRange(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
}  // namespace schemas
