/*
 * Pins how tool permissions merge, when they count as empty, how a loose map is read and how the
 * JSON form round-trips. The merge and loose-map tests run over tables whose row name is printed
 * on failure, so a new case is a new row. Results are compared as whole structs, so a field that a
 * row's expected value leaves out must come back empty. Designated initializers must follow the
 * field order of ToolPermission, or the rows stop compiling.
 */
#include "flowmanager/tool_permission.h"

#include <gtest/gtest.h>

namespace flowmanager {
namespace {

// Each call makes a new shared object, so two permissions with equal fields still have different
// pointers and a test can tell identity from equality.
PermissionPtr Make(ToolPermission p) {
  return std::make_shared<const ToolPermission>(std::move(p));
}

TEST(ToolPermission, MergeWithAnAbsentSideGivesTheOtherItself) {
  auto block = Make({.approval_policy = "allow"});
  // These compare pointers, not fields: a merge that returned an equal copy would fail here.
  EXPECT_EQ(Merge(nullptr, block), block);
  EXPECT_EQ(Merge(block, nullptr), block);
  EXPECT_EQ(Merge(nullptr, nullptr), nullptr);
}

TEST(ToolPermission, MergeTakesSetFieldsWholeFromTheMoreSpecificSide) {
  const struct {
    const char* name;
    ToolPermission base;
    ToolPermission other;
    ToolPermission want;
  } cases[] = {
      {"other list replaces base list",
       {.approval_policy = "deny", .url_allowlist = {"^https://a/"}},
       {.url_allowlist = {"^https://b/"}},
       {.approval_policy = "deny", .url_allowlist = {"^https://b/"}}},
      {"empty policy keeps the base's",
       {.approval_policy = "allow"},
       {.port_denylist = {25}},
       {.approval_policy = "allow", .port_denylist = {25}}},
      {"constraint maps are not combined",
       {.param_constraints = {{"path", {.regex = "^/srv/"}}}},
       {.param_constraints = {{"url", {.min_length = 8}}}},
       {.param_constraints = {{"url", {.min_length = 8}}}}},
      {"empty other keeps everything",
       {.approval_policy = "deny", .path_read_only = {"/x"}, .port_allowlist = {443}},
       {},
       {.approval_policy = "deny", .path_read_only = {"/x"}, .port_allowlist = {443}}},
  };
  for (const auto& c : cases) {
    auto base = Make(c.base);
    // The last row passes a permission that exists but sets nothing, which is a different case
    // from the null sides tested above.
    auto merged = Merge(base, Make(c.other));
    ASSERT_NE(merged, nullptr) << c.name;
    EXPECT_EQ(*merged, c.want) << c.name;
    // Make received a copy of the row's base, so a merge that wrote into the shared object would
    // make the two differ.
    EXPECT_EQ(*base, c.base) << c.name << ": the base must not change";
  }
}

TEST(ToolPermission, Emptiness) {
  EXPECT_TRUE(IsEmpty(nullptr));
  EXPECT_TRUE(ToolPermission{}.IsEmpty());
  ToolPermission only_empty_constraints;
  only_empty_constraints.param_constraints.clear();
  EXPECT_TRUE(only_empty_constraints.IsEmpty());
  EXPECT_FALSE(ToolPermission{.ip_denylist = {"10.0.0.1"}}.IsEmpty());
  ToolPermission one_constraint;
  // The entry holds only default limits, yet its presence under a key is enough to make the
  // permission non-empty.
  one_constraint.param_constraints["p"] = {};
  EXPECT_FALSE(one_constraint.IsEmpty());
}

// In the ports row, 80.0 gives 80, "443" gives 443 and 8080.9 is cut to 8080, while "http" and
// null vanish. In its URL list the blank text and the null vanish, and 7.0 and true become texts.
TEST(ToolPermission, LooseMapReading) {
  const struct {
    const char* name;
    ValueMap in;
    std::optional<ToolPermission> want;  // none: no permission
  } cases[] = {
      {"read-only path under the short key, trimmed",
       {{"path_readonly", ValueList{"  /srv/docs  "}}},
       ToolPermission{.path_read_only = {"/srv/docs"}}},
      {"an empty long key falls back to the short one",
       {{"path_read_only", ValueList{}}, {"path_readonly", ValueList{"/a"}}},
       ToolPermission{.path_read_only = {"/a"}}},
      {"the long key wins when it has entries",
       {{"path_read_only", TextList{"/long"}}, {"path_readonly", ValueList{"/short"}}},
       ToolPermission{.path_read_only = {"/long"}}},
      {"a blank policy alone is no permission", {{"approval_policy", "   "}}, std::nullopt},
      {"nothing set is no permission", {{"unknown", "x"}}, std::nullopt},
      {"a policy that is not a text is ignored", {{"approval_policy", 1.0}}, std::nullopt},
      {"ports from numbers and texts",
       {{"approval_policy", " deny "},
        {"port_allowlist", ValueList{80.0, "443", "http", 8080.9, nullptr}},
        {"url_denylist", ValueList{" ^http:// ", "", 7.0, nullptr, true}}},
       ToolPermission{.approval_policy = "deny",
                      .url_denylist = {"^http://", "7", "true"},
                      .port_allowlist = {80, 443, 8080}}},
      {"constraints are not read from the loose form",
       {{"param_constraints", ValueMap{{"p", ValueMap{{"regex", "x"}}}}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    PermissionPtr got = ParseToolPermissionMap(&c.in);
    // A row without an expected value demands a null pointer, not a permission with empty fields.
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(*got, *c.want) << c.name;
  }
  EXPECT_EQ(ParseToolPermissionMap(nullptr), nullptr);
}

TEST(ToolPermission, JsonFormLeavesEmptyMembersOutAndReadsBack) {
  ToolPermission p{.approval_policy = "deny",
                   .ip_allowlist = {"127.0.0.1"},
                   .port_denylist = {25},
                   .param_constraints = {{"path", {.denylist = {"/etc"}, .max_length = 200}}}};
  // Comparing the text also pins the order of the members, which a comparison of parsed JSON could
  // miss.
  const std::string text = base::ToJsonText(ToJson(p));
  EXPECT_EQ(text, R"({"approval_policy":"deny","ip_allowlist":["127.0.0.1"],"port_denylist":[25],)"
                  R"("param_constraints":{"path":{"denylist":["/etc"],"max_length":200}}})");
  auto back = ToolPermissionFromJson(*base::ParseJson(text));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(base::ToJsonText(ToJson(ToolPermission{})), "{}");

  // A text in place of a list is an error here, whereas ParseStringSlice quietly gives an empty
  // list for it.
  auto wrong = ToolPermissionFromJson(*base::ParseJson(R"({"url_allowlist": "x"})"));
  EXPECT_FALSE(wrong.ok());
}

}  // namespace
}  // namespace flowmanager
