#include "base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonText, EscapesHtmlAndLineSeparatorsAndRepairsUtf8) {
  const struct {
    std::string in;
    HtmlEscape html;
    const char* want;
  } cases[] = {
      {"<b>&</b>", HtmlEscape::kYes, R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"<b>&</b>", HtmlEscape::kNo, R"("<b>&</b>")"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", HtmlEscape::kNo, R"("line\u2028sep\u2029")"},
      {"bad\xff", HtmlEscape::kYes, "\"bad\xef\xbf\xbd\""},
      {"tab\t\"q\"\x01", HtmlEscape::kYes, R"("tab\t\"q\"\u0001")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToJsonText(Json(c.in), c.html), c.want) << c.in;
}

TEST(JsonText, CompactWithKeyOrderOfTheRecordKind) {
  OrderedJson ordered;
  ordered["success"] = true;
  ordered["result"] = "ok";
  ordered["data"] = "<x>";
  EXPECT_EQ(ToJsonText(ordered), R"({"success":true,"result":"ok","data":"\u003cx\u003e"})");
  Json sorted = {{"b", 1}, {"a", {1, 2}}};
  EXPECT_EQ(ToJsonText(sorted), R"({"a":[1,2],"b":1})");
  EXPECT_EQ(ToJsonText(Json::parse(R"({"k":"<"})")), R"({"k":"\u003c"})") << "keys stay intact";
}

TEST(JsonParse, ReportsErrorsInsteadOfThrowing) {
  EXPECT_TRUE(ParseJson(R"({"a":1})").ok());
  for (const char* bad : {"", "{", "[1,]", "nul", "{\"a\":1}x"}) {
    auto r = ParseJson(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
}

TEST(JsonFindKey, ExactKeyWinsOverCaseInsensitiveMatch) {
  auto obj = Json::parse(R"({"Name":"upper","name":"exact","OTHER":3})");
  EXPECT_EQ(*FindKey(obj, "name"), "exact");
  EXPECT_EQ(*FindKey(obj, "other"), 3);
  EXPECT_EQ(FindKey(obj, "missing"), nullptr);
  EXPECT_EQ(FindKey(Json::array(), "x"), nullptr);
}

}  // namespace
}  // namespace base
