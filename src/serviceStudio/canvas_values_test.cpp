// The readers of canvas values, case by case.
#include "serviceStudio/canvas_values.h"

#include <gtest/gtest.h>

namespace serviceStudio {
namespace {

using base::Json;
using flowmanager::TextList;
using flowmanager::TypeConnection;

// The largest unsigned value must not pass through a signed type, and 1e21 and -1.5e-7 must come
// out without an exponent. The table also fixes that 3.0 loses its point while a list becomes
// compact JSON text.
TEST(CanvasValuesTest, TextFormsOfCanvasValues) {
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {Json(), ""},
      {Json("  padded  "), "padded"},
      {Json(5), "5"},
      {Json(-7), "-7"},
      {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Json(3.0), "3"},
      {Json(2.5), "2.5"},
      {Json(0.25), "0.25"},
      {Json(0.1), "0.1"},
      {Json(1e21), "1" + std::string(21, '0')},
      {Json(-1.5e-7), "-0.00000015"},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json::array({1, "a"}), R"([1,"a"])"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToText(c.value), c.text) << c.value.dump();
  // nullptr selects the pointer overload, because a pointer conversion ranks above building a Json
  // value from it.
  EXPECT_EQ(ToText(nullptr), "");
}

// Blank means only white space, so the third text is the first that counts; it is returned trimmed
// and "c" does not matter.
TEST(CanvasValuesTest, FirstNonEmptySkipsBlanksAndTrims) {
  EXPECT_EQ(FirstNonEmpty({"", "  ", " b ", "c"}), "b");
  EXPECT_EQ(FirstNonEmpty({" ", ""}), "");
}

TEST(CanvasValuesTest, FlagsReadAsThePageWritesThem) {
  // Numbers are true whenever they are not zero, negative and fractional ones included, while
  // texts must be one of four words. That is why "2" stands in the other list.
  const Json truthy[] = {true, 1, -2, 0.5, "1", " on ", "Yes", "TRUE"};
  const Json falsy[] = {false, 0,  0.0,    "0",           "no",          "off",
                        "2",   "", Json(), Json::array(), Json::object()};
  for (const Json& v : truthy)
    EXPECT_TRUE(ParseBoolFlag(&v)) << v.dump();
  for (const Json& v : falsy)
    EXPECT_FALSE(ParseBoolFlag(&v)) << v.dump();
  EXPECT_FALSE(ParseBoolFlag(nullptr));
}

// 20009.7 is cut, not rounded. A text has to be a whole number from end to end, so "x20009" and
// "2.5" both give 0, and a boolean gives 0 as well.
TEST(CanvasValuesTest, ConnectionKindsFromNumbersAndTexts) {
  struct Case {
    Json value;
    std::int64_t kind;
  } cases[] = {
      {Json(20009), 20009}, {Json(20009.7), 20009}, {Json(" 20009 "), 20009},
      {Json("x20009"), 0},  {Json("2.5"), 0},       {Json(true), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Code(ToConnectionType(&c.value)), c.kind) << c.value.dump();
  EXPECT_EQ(Code(ToConnectionType(nullptr)), 0);
}

// The first four rows each take away one more source of the key: handle id, then label, then kind,
// then only the index is left. The row "sideways" also shows that an unknown direction means "in",
// and the last row that a blank node id becomes "node".
TEST(CanvasValuesTest, HandleIdsJoinNodeDirectionAndKey) {
  struct Case {
    std::string node, direction, handle, label;
    std::int64_t kind;
    std::size_t index;
    std::string id;
  } cases[] = {
      {" llm-1 ", "OUT", " default-20007 ", "Default", 20007, 0, "llm-1-out-default-20007"},
      {"llm-1", "out", "", " Complete ", 20009, 1, "llm-1-out-Complete"},
      {"llm-1", "in", "", "", 20009, 1, "llm-1-in-20009"},
      {"llm-1", "sideways", "", "", 0, 3, "llm-1-in-3"},
      {"  ", "out", "h", "", 0, 0, "node-out-h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeConnectorHandleID(c.node, c.direction, c.handle, c.label,
                                       TypeConnection{c.kind}, c.index),
              c.id);
  }
}

TEST(CanvasValuesTest, ConnectorEntriesGiveHandlesAndKinds) {
  // Three of the five entries have a usable handle. They cover a kind given as text, the other key
  // spelling with a fractional kind, and a blank handleId that falls back to handle_id. The last
  // of them has no kind and gets 20007.
  const Json entries = Json::parse(R"([
    {"handleId": "a", "label": "A", "connectionType": "20009"},
    {"handle_id": "b", "connection_type": 20008.9},
    {"handleId": " ", "handle_id": "c"},
    {"label": "no handle"},
    "not an object"
  ])");
  const auto connectors = ParseConnectorList(&entries);
  ASSERT_EQ(connectors.size(), 3u);
  EXPECT_EQ(connectors[0].handle_id, "a");
  EXPECT_EQ(Code(connectors[0].connection_type), 20009);
  EXPECT_EQ(Code(connectors[1].connection_type), 20008);
  EXPECT_EQ(connectors[2].handle_id, "c");
  EXPECT_EQ(Code(connectors[2].connection_type), 20007);

  // The map's keys are the full handle ids, built from node, direction and handle, and not the
  // bare "a" or "c".
  const auto handles = BuildConnectorHandleMap("n", "out", connectors);
  EXPECT_EQ(Code(handles.at("n-out-a")), 20009);
  EXPECT_EQ(Code(handles.at("n-out-c")), 20007);
}

// The number 5 is a name inside a list but gives nothing as the whole value, since only texts and
// lists are read there. In the mixed list the second "x" repeats the trimmed " x " and is dropped.
TEST(CanvasValuesTest, ToolNamesFromTextsListsAndEntries) {
  struct Case {
    Json value;
    TextList names;
  } cases[] = {
      {Json("a, b"), {"a", "b"}},
      {Json(" a "), {"a"}},
      {Json("a,,b, a"), {"a", "b"}},
      {Json(""), {}},
      {Json::parse(R"([{"name": " x "}, " y ", 5, "x", {"name": ""}])"), {"x", "y", "5"}},
      {Json(5), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseToolNames(&c.value), c.names) << c.value.dump();
  // Repeats are found after trimming but with case kept, so "a " goes and "A" stays.
  EXPECT_EQ(NormalizeToolNameList({" a", "A", "a ", ""}), (TextList{"a", "A"}));
}

// The two entries for "t" disagree, and the result must be "deny" from the first, with nothing
// merged in from the second. A bare text such as "v" is a configuration with only a name.
TEST(CanvasValuesTest, ToolConfigsKeepTheFirstEntryOfAName) {
  const Json tools = Json::parse(R"([
    {"name": "t", "permission": {"approval_policy": "deny"}},
    {"name": "t", "permission": {"approval_policy": "allow"}},
    {"name": "u", "permission": {"url_allowlist": []}},
    "v"
  ])");
  const auto configs = ParseToolConfigs(&tools);
  ASSERT_EQ(configs.size(), 3u);
  ASSERT_NE(configs[0].permission, nullptr);
  EXPECT_EQ(configs[0].permission->approval_policy, "deny");
  EXPECT_EQ(configs[1].name, "u");
  EXPECT_EQ(configs[1].permission, nullptr) << "a permission of empty lists sets nothing";
  EXPECT_EQ(configs[2].name, "v");
}

TEST(CanvasValuesTest, PermissionObjectsReadAndWriteTheCanvasKeys) {
  // Each list mixes usable and unusable elements. The number 7 becomes the text "7" in a list of
  // texts, but the text "22" does not become a port. A list with nothing usable, such as
  // port_denylist, leaves its field empty.
  const Json object = Json::parse(R"({
    "approval_policy": " allow ",
    "url_allowlist": [" https://a.example ", "", 7],
    "path_readonly": ["/srv/ro"],
    "port_allowlist": [443, 8080.9, "22", true],
    "port_denylist": ["x"]
  })");
  const auto permission = ParseToolPermission(&object);
  ASSERT_NE(permission, nullptr);
  EXPECT_EQ(permission->approval_policy, " allow ") << "taken as written";
  EXPECT_EQ(permission->url_allowlist, (TextList{"https://a.example", "7"}));
  EXPECT_EQ(permission->path_read_only, (TextList{"/srv/ro"}));
  EXPECT_EQ(permission->port_allowlist, (flowmanager::IntList{443, 8080}));
  EXPECT_TRUE(permission->port_denylist.empty());

  // Writing back uses the canvas spelling "path_readonly" and leaves out empty lists, so reading
  // the result again gives the same fields.
  const auto written = ToolPermissionToMap(permission);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["path_readonly"], Json::array({"/srv/ro"}));
  EXPECT_FALSE(written->contains("path_read_only"));
  EXPECT_FALSE(written->contains("port_denylist"));

  // A policy that is not text and a list of blanks both count as unset, so no permission object is
  // made.
  const Json empty = Json::parse(R"({"approval_policy": 1, "url_allowlist": [" "]})");
  EXPECT_EQ(ParseToolPermission(&empty), nullptr);
  // This permission is not null, yet none of its content has a canvas key, so the result is none
  // and not an empty object.
  auto constraints_only = std::make_shared<flowmanager::ToolPermission>();
  constraints_only->param_constraints["q"].max_length = 3;
  EXPECT_FALSE(ToolPermissionToMap(constraints_only));
}

// Repeated suffixes shrink to the first one, whatever the case of the others, while a single
// upper-case suffix is kept as written. Another ending such as ".json" is not replaced but stays
// in front of the suffix. A blank path stays empty and does not turn into a bare suffix.
TEST(CanvasValuesTest, TheFlowFileSuffixStandsExactlyOnce) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/d/x", "/d/x.orlune.gene.flow"},
      {"/d/x.orlune.gene", "/d/x.orlune.gene.flow"},
      {"/d/x.flow", "/d/x.orlune.gene.flow"},
      {"/d/a..flow", "/d/a.orlune.gene.flow"},
      {"/d/x.orlune.gene.flow", "/d/x.orlune.gene.flow"},
      {"/d/x.orlune.gene.flow.orlune.gene.flow", "/d/x.orlune.gene.flow"},
      {"/d/x.orlune.gene.flow.orlune.gene.flow.ORLUNE.GENE.FLOW", "/d/x.orlune.gene.flow"},
      {"/d/X.ORLUNE.GENE.FLOW", "/d/X.ORLUNE.GENE.FLOW"},
      {"  /d/x  ", "/d/x.orlune.gene.flow"},
      {".flow", ".orlune.gene.flow"},
      {"x.json", "x.json.orlune.gene.flow"},
      {"   ", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EnsureOrluneFlowSuffix(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace serviceStudio
