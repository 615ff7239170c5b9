/*
 * Pins down how JSON text is written and read. Output cases compare ToJsonText with exact strings,
 * covering escapes, UTF-8 repair and key order. Input cases check that malformed or too deeply
 * nested text comes back as a failed result, and that FindKey prefers an exact key to one
 * differing in case.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Under kNo the characters <, > and & pass as they stand, yet U+2028 and U+2029 are still escaped.
// The byte 0xFF, which valid UTF-8 never contains, becomes U+FFFD, the three bytes EF BF BD.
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
  // Without a second argument HTML is escaped; OrderedJson keeps insertion order, while Json below
  // sorts its keys.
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

// Every operation on a parsed value recurses per level; a text from outside that nests
// deeper than the limit is refused before it becomes a value at all.
TEST(JsonParse, RefusesNestingPastTheLimit) {
  constexpr std::size_t kMaxJsonDepth = 256;
  const auto nested = [](std::size_t depth, char open, char close, std::string inner) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(kMaxJsonDepth, '[', ']', "1"), true},
      {nested(kMaxJsonDepth + 1, '[', ']', "1"), false},
      {nested(150000, '[', ']', ""), false},
      {"{\"id\":" + nested(150000, '[', ']', "") + "}", false},
      // Brackets inside strings, escaped quotes among them, do not count.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
  };
  for (const auto& c : cases) {
    auto r = ParseJson(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text.substr(0, 40);
    // Only the 150000-deep texts get their message checked: the one at 257 levels is 515
    // characters long.
    if (!c.ok && c.text.size() > 1000) {
      EXPECT_NE(r.error().message().find("nesting deeper than 256 levels"), std::string::npos);
    }
    EXPECT_EQ(ParseOrderedJson(c.text).ok(), c.ok);
  }
  // Depth counts arrays and objects alike.
  for (std::size_t depth : {kMaxJsonDepth, kMaxJsonDepth + 1}) {
    std::string open, close;
    // Even levels open an object, odd ones an array; closers go in at the front to mirror them, so
    // depth 2 gives {"k":[0]}.
    for (std::size_t i = 0; i < depth; ++i) {
      open += i % 2 ? "[" : "{\"k\":";
      close.insert(0, i % 2 ? "]" : "}");
    }
    EXPECT_EQ(ParseJson(open + "0" + close).ok(), depth == kMaxJsonDepth) << depth;
  }
}

TEST(JsonFindKey, ExactKeyWinsOverCaseInsensitiveMatch) {
  auto obj = Json::parse(R"({"Name":"upper","name":"exact","OTHER":3})");
  // "Name" sorts before "name", so taking the first match regardless of case would return "upper".
  EXPECT_EQ(*FindKey(obj, "name"), "exact");
  EXPECT_EQ(*FindKey(obj, "other"), 3);
  EXPECT_EQ(FindKey(obj, "missing"), nullptr);
  EXPECT_EQ(FindKey(Json::array(), "x"), nullptr);
}

}  // namespace
}  // namespace base
