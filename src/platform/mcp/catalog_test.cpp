/*
 * Checks that paging through a Catalog holds up while entries change, and that URI templates match
 * and extract as expected. The catalog tests walk List from cursor to cursor or read one large
 * page; the template test runs a table through Parse and then Match.
 */
#include "platform/mcp/catalog.h"

#include <gtest/gtest.h>

namespace platform::mcp {
namespace {

using base::Json;

std::vector<std::string> Names(const std::vector<std::string>& items) {
  return items;
}

TEST(CatalogTest, PagesStayConsistentWhileItemsComeAndGo) {
  Catalog<std::string> c;
  for (const char* n : {"a", "b", "c", "d", "e"})
    c.Put(n, n);
  auto first = c.List("", 2);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(Names(first->items), (std::vector<std::string>{"a", "b"}));
  ASSERT_FALSE(first->next_cursor.empty());

  // Between pages: a seen item goes, an unseen one goes, a new one comes.
  c.Remove("a");
  c.Remove("c");
  c.Put("f", "f");
  // The first cursor is "p2", the place of "b". With "c" at 3 gone, the page takes "d" at 4 and
  // "e" at 5 and ends with "p5"; "f" was added at 6 and is left for the third page.
  auto second = c.List(first->next_cursor, 2);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(Names(second->items), (std::vector<std::string>{"d", "e"}));
  auto third = c.List(second->next_cursor, 2);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(Names(third->items), (std::vector<std::string>{"f"}));
  EXPECT_TRUE(third->next_cursor.empty());
}

TEST(CatalogTest, ReplacingKeepsThePlaceAndBadCursorsAreRefused) {
  Catalog<std::string> c;
  c.Put("x", "old");
  c.Put("y", "y");
  // The second Put of "x" keeps position 1, so the new value still comes before "y".
  c.Put("x", "new");
  auto all = c.List("", 10);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(Names(all->items), (std::vector<std::string>{"new", "y"}));
  EXPECT_TRUE(all->next_cursor.empty());
  // In turn: no leading "p", no digits, text after the digits, and a number without the prefix.
  for (const char* bad : {"zzz", "p", "p1x", "1"})
    EXPECT_FALSE(c.List(bad, 10).ok()) << bad;
  EXPECT_EQ(*c.Find("x"), "new");
  EXPECT_EQ(c.Find("nope"), nullptr);
}

TEST(UriTemplateTest, MatchesAndExtractsVariables) {
  struct Case {
    const char* tmpl;
    const char* uri;
    // None means the URI must not match; an empty object means a match without variables.
    std::optional<Json> vars;
  };
  const Case cases[] = {
      {"greeting://{name}", "greeting://world", Json{{"name", "world"}}},
      {"greeting://{name}", "greeting://a%20b", Json{{"name", "a b"}}},
      {"greeting://{name}", "greeting://a/b", std::nullopt},
      {"file:///{dir}/{name}", "file:///docs/x.txt", Json{{"dir", "docs"}, {"name", "x.txt"}}},
      {"file://{+path}", "file:///a/b/c", Json{{"path", "/a/b/c"}}},
      {"items{/id}", "items/42", Json{{"id", "42"}}},
      {"x://a.b/{v}", "x://aXb/1", std::nullopt},
      {"plain://fixed", "plain://fixed", Json::object()},
  };
  for (const auto& c : cases) {
    auto t = UriTemplate::Parse(c.tmpl);
    ASSERT_TRUE(t.ok()) << c.tmpl;
    EXPECT_EQ(t->Match(c.uri), c.vars) << c.tmpl << " " << c.uri;
  }
  EXPECT_FALSE(UriTemplate::Parse("q://{?a,b}").ok());
  EXPECT_FALSE(UriTemplate::Parse("q://{a").ok());
}

}  // namespace
}  // namespace platform::mcp
