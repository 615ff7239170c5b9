/*
 * Pins the exact text a gene receives for a setting, error messages included. The first test runs
 * marshalGeneSettingValue over pairs of requested and stored types and over saved and merely
 * declared settings. The other two test its number helpers alone, one for writing and one for
 * parsing.
 */
#include "genemanager/host/setting_value.h"

#include <gtest/gtest.h>

namespace genemanager::host {
namespace {

using schemas::GeneSetting;

// `saved` decides whether a default may be used at all; the value fields are left for each case to
// fill.
GeneSetting Setting(const std::string& type, bool saved) {
  GeneSetting s;
  s.name = "s";
  s.type = type;
  s.set_from_config = saved;
  return s;
}

TEST(SettingAnswer, TheRequestedTypeReadsTheStoredTypesItMay) {
  GeneSetting range = Setting("range", true);
  range.number_value = 0.5;
  GeneSetting list = Setting("list", true);
  list.string_value = "b";
  GeneSetting declared_number = Setting("number", false);
  declared_number.default_value = "2.5";
  // Keeps the default "2.5" and differs only in being saved, so the expected 0 shows that a saved
  // zero is not replaced.
  GeneSetting saved_zero = declared_number;
  saved_zero.set_from_config = true;
  GeneSetting unreadable_default = declared_number;
  unreadable_default.default_value = "abc";
  // Parses as a number and fails only when written, unlike "abc", which falls back to 0.
  GeneSetting nan_default = declared_number;
  nan_default.default_value = "NaN";
  GeneSetting declared_flag = Setting("boolean", false);
  declared_flag.default_value = "TRUE";
  // The stored true loses to a default that is not "true", so false is expected.
  GeneSetting yes_flag = declared_flag;
  yes_flag.default_value = "yes";
  yes_flag.boolean_value = true;
  // The reverse case: once saved, the stored true wins over the default "false".
  GeneSetting saved_flag = Setting("boolean", true);
  saved_flag.boolean_value = true;
  saved_flag.default_value = "false";
  GeneSetting text = Setting("text", false);
  text.default_value = "<hello> & \"you\"";
  GeneSetting big = Setting("number", true);
  big.number_value = 1e21;

  const struct {
    const char* requested;
    GeneSetting setting;
    const char* want;
  } cases[] = {
      {"number", range, R"({"type":"number","value":0.5})"},
      {"string", list, R"({"type":"string","value":"b"})"},
      {"number", Setting("text", true), "setting type mismatch: expected number/range, got text"},
      {"string", Setting("number", true),
       "setting type mismatch: expected string/text/list, got number"},
      {"boolean", Setting("string", true), "setting type mismatch: expected boolean, got string"},
      {"number", declared_number, R"({"type":"number","value":2.5})"},
      {"number", saved_zero, R"({"type":"number","value":0})"},
      {"number", unreadable_default, R"({"type":"number","value":0})"},
      {"number", nan_default, "failed to serialize setting to JSON: json: unsupported value: NaN"},
      {"number", big, R"({"type":"number","value":1e+21})"},
      {"boolean", declared_flag, R"({"type":"boolean","value":true})"},
      {"boolean", yes_flag, R"({"type":"boolean","value":false})"},
      {"boolean", saved_flag, R"({"type":"boolean","value":true})"},
      {"string", text, R"({"type":"string","value":"\u003chello\u003e \u0026 \"you\""})"},
      {"text", text, "invalid setting type: text"},
      {"list", list, "invalid setting type: list"},
  };
  for (const auto& c : cases) {
    auto answer = marshalGeneSettingValue(c.requested, c.setting);
    EXPECT_EQ(answer.ok() ? *answer : answer.error().message(), c.want)
        << c.requested << " of " << c.setting.type;
  }
}

// The rows sit on both sides of each switch of form: 1e20 is plain and 1e21 has an exponent, 1e-6
// is plain and 1e-7 has one. Negative zero keeps its sign.
TEST(SettingAnswer, NumbersInTheirShortestJsonForm) {
  const struct {
    double x;
    const char* want;
  } cases[] = {{2, "2"},
               {0.1, "0.1"},
               {-0.0, "-0"},
               {100000, "100000"},
               {1e20, "100000000000000000000"},
               {1e21, "1e+21"},
               {1e-6, "0.000001"},
               {1e-7, "1e-7"},
               {1.5e-10, "1.5e-10"},
               {-2.25, "-2.25"},
               {1.0 / 3, "0.3333333333333333"}};
  for (const auto& c : cases)
    EXPECT_EQ(JsonNumber(c.x).value_or("error"), c.want) << c.x;
  // Dividing by zero gives positive infinity here, which JSON cannot carry.
  EXPECT_FALSE(JsonNumber(1.0 / 0.0).ok());
}

// "0x1p-2" is 1 times 2 to the power -2, so 0.25. A leading space, a second sign and a lone sign
// each make the text no number.
TEST(SettingAnswer, DefaultsReadOnlyWhenTheWholeTextIsANumber) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {{"2.5", 2.5},         {"+1", 1.0},          {"-1e3", -1000.0},
               {"0x1p-2", 0.25},     {"inf", INFINITY},    {"", std::nullopt},
               {" 1", std::nullopt}, {"1x", std::nullopt}, {"+-1", std::nullopt},
               {"-", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(ParseWholeFloat(c.text), c.want) << c.text;
  // Tested apart from the table because NaN does not equal itself. Falling back to 0 makes a
  // missing result fail the check.
  EXPECT_TRUE(std::isnan(ParseWholeFloat("NaN").value_or(0)));
}

}  // namespace
}  // namespace genemanager::host
