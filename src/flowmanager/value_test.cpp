/*
 * Checks the loose value type through its conversions, text form, copying and list readers, along
 * with the footprint count and the preview cutter that work beside it. Most tests are tables of
 * input and expected output. Equality of values also compares the kind held, so the literals
 * matter: 1.0 builds a float and 1 an integer, and the two never compare equal.
 */
#include "flowmanager/value.h"

#include <gtest/gtest.h>

#include "flowmanager/footprint.h"
#include "flowmanager/preview.h"
#include "flowmanager/tool_permission.h"

namespace flowmanager {
namespace {

TEST(Value, LooseJsonReadsEveryNumberAsFloat) {
  auto json = base::ParseJson(R"({"i": 1, "big": 12345678901234567890, "f": 2.5,
      "list": [1, "a", null, true], "map": {"k": -3}})");
  ASSERT_TRUE(json.ok());
  ValueMap map = ValueMapFromJson(*json);
  EXPECT_EQ(map["i"], Value(1.0));
  EXPECT_NE(map["i"].get_if<double>(), nullptr);
  // This number is too large for a signed 64-bit integer; it is rounded to the nearest float, as
  // the literal on the right is.
  EXPECT_EQ(map["big"], Value(12345678901234567890.0));
  EXPECT_EQ(map["list"], Value(ValueList{1.0, "a", nullptr, true}));
  EXPECT_EQ(map["map"], Value(ValueMap{{"k", -3.0}}));
}

// The ValueMap row shows byte order, with capitals first: "Alpha", "alpha", "zeta". The written
// row keeps "z" ahead of "a", because written JSON is passed through as it stands.
TEST(Value, JsonFormWritesWholeFloatsWithoutFraction) {
  const struct {
    Value in;
    const char* want;
  } cases[] = {
      {1.0, "1"},
      {-0.0, "0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {std::int64_t{7}, "7"},
      {Bytes{'h', 'i'}, R"("aGk=")"},
      {TextMap{{"b", "2"}, {"a", "1"}}, R"({"a":"1","b":"2"})"},
      {ValueMap{{"zeta", 1.0}, {"Alpha", 2.0}, {"alpha", nullptr}},
       R"({"Alpha":2,"alpha":null,"zeta":1})"},
      {Value(base::ParseOrderedJson(R"({"z":1,"a":[true,{"y":2,"b":null}]})").value()),
       R"({"z":1,"a":[true,{"y":2,"b":null}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::ToJsonText(ValueToJson(c.in)), c.want) << c.in.TypeName();
  }
}

TEST(Value, WrittenJsonReadsBackAsLooseJson) {
  const Value written(base::ParseOrderedJson(R"({"z":[1,"a"],"a":{"k":null}})").value());
  EXPECT_EQ(LooseForm(written),
            Value(ValueMap{{"z", ValueList{1.0, "a"}}, {"a", ValueMap{{"k", nullptr}}}}));
  // The 2 is held as an integer, so the comparison would fail if LooseForm turned numbers into
  // floats in values that are not written JSON.
  const Value plain = ValueList{"kept", 2};
  EXPECT_EQ(LooseForm(plain), plain);
}

TEST(Value, DefaultTextForm) {
  const struct {
    Value in;
    const char* want;
  } cases[] = {
      {"plain text", "plain text"},
      {3.0, "3"},
      {0.25, "0.25"},
      {false, "false"},
      {nullptr, "<nil>"},
      {ValueList{"a", 1.0, ValueList{true}}, "[a 1 [true]]"},
      {ValueMap{{"b", 2.0}, {"a", "x"}}, "map[a:x b:2]"},
      {Bytes{1, 2, 255}, "[1 2 255]"},
      {TextList{}, "[]"},
      {IntList{80, 443}, "[80 443]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatValue(c.in), c.want) << c.in.TypeName();
}

TEST(Value, CopiesAreIndependentButHandlesAreShared) {
  Value source = ValueMap{{"redactionMap", TextMap{{"<<<A>>>", "Alice"}}},
                          {"written", Value(base::OrderedJson{{"approval_policy", "deny"}})}};
  Value copy = source;
  // Writes two levels deep in the copy, to show that nested maps are duplicated and not just the
  // outer one.
  copy.get_if<ValueMap>()->at("redactionMap").get_if<TextMap>()->at("<<<A>>>") = "Bob";
  EXPECT_EQ(source.get_if<ValueMap>()->at("redactionMap").get_if<TextMap>()->at("<<<A>>>"),
            "Alice");
  // Compares addresses: both values must point at the same JSON object, not at equal ones.
  EXPECT_EQ(copy.get_if<ValueMap>()->at("written").written(),
            source.get_if<ValueMap>()->at("written").written());
}

TEST(Value, FootprintCountsTheTextsOfEveryForm) {
  const std::string text(1000, 'x');
  const struct {
    const char* name;
    Value in;
  } cases[] = {
      {"text", text},
      {"list", ValueList{text}},
      {"written text", Value(base::OrderedJson(text))},
      {"written object", Value(base::OrderedJson{{"k", base::OrderedJson::array({text})}})},
  };
  // Only a lower bound is asked for, so the count may include overhead but must reach the 1000
  // bytes of the text, however deep it sits.
  for (const auto& c : cases)
    EXPECT_GE(Footprint(c.in), text.size()) << c.name;
}

TEST(LooseLists, TextListReading) {
  EXPECT_EQ(ParseStringSlice(nullptr), TextList{});
  // The entries give in turn "spaced", nothing, "7", nothing, "true", "2.5" and "[x]".
  Value loose = ValueList{"  spaced  ", "", 7.0, nullptr, true, 2.5, ValueList{"x"}};
  EXPECT_EQ(ParseStringSlice(&loose), (TextList{"spaced", "7", "true", "2.5", "[x]"}));
  Value texts = TextList{" a ", "", "\t", "b"};
  EXPECT_EQ(ParseStringSlice(&texts), (TextList{"a", "b"}));
  // A lone text is not taken as a list of one entry.
  Value text = "not a list";
  EXPECT_TRUE(ParseStringSlice(&text).empty());
}

TEST(LooseLists, IntListReading) {
  // Dropped are "http", null, "1e3", the empty text, the flag and 1e30, which is outside the
  // integer range. Of the rest, -3.7 is cut toward zero to -3 and " +25 " reads as 25.
  Value loose = ValueList{80.0,    "443", "http", 8080.9, nullptr,         -3.7,
                          " +25 ", "1e3", "",     true,   std::int64_t{9}, 1e30};
  EXPECT_EQ(ParseIntSlice(&loose), (IntList{80, 443, 8080, -3, 25, 9}));
  Value ints = IntList{1, 2};
  EXPECT_EQ(ParseIntSlice(&ints), (IntList{1, 2}));
  Value other = ValueMap{};
  EXPECT_TRUE(ParseIntSlice(&other).empty());
  EXPECT_TRUE(ParseIntSlice(nullptr).empty());
}

// Limits count bytes. "ab" plus the euro sign takes five, so limits 3 and 4 fall inside the sign
// and the cut moves back to 2.
TEST(Preview, NeverSplitsACharacter) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const struct {
    std::string in;
    std::size_t max;
    std::string want_cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab" + euro, 3, "ab"},
      {"ab" + euro, 4, "ab"},
      {"ab" + euro, 5, "ab" + euro},
      {euro + euro, 4, euro},
      {"\xFF\xFE"
       "abc",
       3,
       "\xFF\xFE"
       "a"},  // broken bytes count as one-byte characters
      {"", 0, ""},
      {euro, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutUtf8(c.in, c.max), c.want_cut) << c.in << " " << c.max;
  }
  EXPECT_EQ(Preview(std::string(200, 'x'), 200), std::string(200, 'x'));
  // The dots come on top of the limit, so the result is 203 bytes long; a text of exactly 200 gets
  // none.
  EXPECT_EQ(Preview(std::string(201, 'x'), 200), std::string(200, 'x') + "...");
  EXPECT_EQ(Preview(std::string(199, 'x') + euro, 200), std::string(199, 'x') + "...");
}

}  // namespace
}  // namespace flowmanager
