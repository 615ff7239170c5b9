// The layout record: built from a canvas, read from stored maps of every form, merged.
#include "serviceStudio/layout.h"

#include <gtest/gtest.h>

namespace serviceStudio {
namespace {

using base::Json;

// The nodes take the position forms in turn: one coordinate only, "Position" with texts, a lone
// top-level x, and a complete top-level pair. The last node has an empty id and must vanish. Only
// n1 and n2 are in the key map, so n4 is expected under its own id.
TEST(LayoutTest, BuiltFromTheCanvasKeyedByBlockNames) {
  const Json nodes = Json::parse(R"([
    {"id": "n1", "position": {"x": 10}},
    {"id": "n2", "Position": {"x": " 1.5 ", "y": "-2"}},
    {"id": "n3", "x": 5},
    {"id": "n4", "x": 5, "y": 6},
    {"id": "", "position": {"x": 1, "y": 1}}
  ])");
  // The first and third edges share "Writer->Judge": type and animation come from the first, the
  // colour from the third. The second edge has only a blank stroke and a false flag, so
  // "Judge->n4" gets no entry, and the last edge has no target.
  const Json edges = Json::parse(R"([
    {"source": "n1", "target": "n2", "data": {"edgeType": "step"}, "animated": true,
     "style": {"stroke": "#f00"}},
    {"source": "n2", "target": "n4", "animated": false, "style": {"stroke": " "}},
    {"source": "n1", "target": "n2", "style": {"stroke": "#0f0"}},
    {"source": "n1", "target": ""}
  ])");
  const auto state = BuildStudioLayoutState(nodes, edges, {{"n1", "Writer"}, {"n2", "Judge"}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->version, 2);
  EXPECT_EQ(state->node_positions.at("Writer"), (StudioNodePosition{10, 0}));
  EXPECT_EQ(state->node_positions.at("Judge"), (StudioNodePosition{1.5, -2}));
  EXPECT_FALSE(state->node_positions.contains("n3")) << "top-level x without y is no position";
  EXPECT_EQ(state->node_positions.at("n4"), (StudioNodePosition{5, 6}));
  EXPECT_EQ(state->edge_types, (std::map<std::string, std::string>{{"Writer->Judge", "step"}}));
  EXPECT_EQ(state->edge_animated, (std::map<std::string, bool>{{"Writer->Judge", true}}));
  EXPECT_EQ(state->edge_colors.at("Writer->Judge"), "#0f0") << "a later edge overwrites";
  EXPECT_FALSE(state->edge_colors.contains("Judge->n4"));

  EXPECT_FALSE(BuildStudioLayoutState(Json::array(), Json::array()));
  // An id without a position and an edge without styles leave the state without data, so no record
  // is returned.
  EXPECT_FALSE(BuildStudioLayoutState(Json::parse(R"([{"id": "a"}])"),
                                      Json::parse(R"([{"source": "a", "target": "b"}])")))
      << "nothing worth keeping";
}

// The rows show how the version is settled: a given one is kept, cut to an integer and held within
// range, while a missing one follows from what was found. In the older lists the 7 is not an
// object and is dropped, leaving one legacy node. In the last row, true is no coordinate and 3 is
// no position object, so nothing remains.
TEST(LayoutTest, StoredMapsOfEveryForm) {
  struct Case {
    const char* name;
    const char* map;
    std::int64_t version;  // -1: no record
    std::size_t positions, legacy_nodes, legacy_connections;
  } cases[] = {
      {"current", R"({"version": 2, "nodePositions": {"A": {"x": 1, "y": 2}}})", 2, 1, 0, 0},
      {"fractional version", R"({"version": 1.9, "nodePositions": {"A": {"x": 1}}})", 1, 1, 0, 0},
      {"no version, positions", R"({"nodePositions": {"A": {"y": "3"}}})", 2, 1, 0, 0},
      {"version beyond every integer", R"({"version": 1e300, "nodePositions": {"A": {"x": 1}}})",
       INT64_MAX, 1, 0, 0},
      {"older lists with positions",
       R"({"nodes": [{"id": "A", "position": {"x": 4, "y": 5}}, 7], "connections": [{"id": "c"}]})",
       2, 1, 1, 1},
      {"older lists without positions", R"({"nodes": [{"id": "A"}], "connections": []})", 1, 0, 1,
       0},
      {"empty", R"({"version": 2})", -1, 0, 0, 0},
      {"positions that are not", R"({"nodePositions": {"A": {"x": true}, "B": 3}})", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json map = Json::parse(c.map);
    const auto state = LayoutStateFromMap(&map);
    // A row that expects no record has to stop here, because the checks below dereference `state`.
    if (c.version < 0) {
      EXPECT_FALSE(state);
      continue;
    }
    ASSERT_TRUE(state);
    EXPECT_EQ(state->version, c.version);
    EXPECT_EQ(state->node_positions.size(), c.positions);
    EXPECT_EQ(state->legacy_nodes.size(), c.legacy_nodes);
    EXPECT_EQ(state->legacy_connections.size(), c.legacy_connections);
  }
  EXPECT_FALSE(LayoutStateFromMap(nullptr));
}

TEST(LayoutTest, EdgeMapsKeepTextsAndTrueFalseOnly) {
  // The number 3 is kept as "3" and " #fff " is trimmed, but the text "true" is not taken for a
  // boolean. A stored false stays, whereas building from a canvas records only true.
  const Json map = Json::parse(R"({
    "edgeTypes": {"A->B": 3, "B->C": " ", "C->D": "step"},
    "edgeAnimated": {"A->B": "true", "B->C": false, "C->D": true},
    "edgeColors": {"A->B": " #fff "}
  })");
  const auto state = LayoutStateFromMap(&map);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->edge_types,
            (std::map<std::string, std::string>{{"A->B", "3"}, {"C->D", "step"}}));
  EXPECT_EQ(state->edge_animated, (std::map<std::string, bool>{{"B->C", false}, {"C->D", true}}));
  EXPECT_EQ(state->edge_colors.at("A->B"), "#fff");
}

TEST(LayoutTest, WritingDropsTheOlderListsAndAlwaysSaysVersionTwo) {
  // The empty object in "connections" still counts as a legacy connection, so both older lists are
  // filled. The position of A comes from the node list, as there is no "nodePositions".
  const Json older = Json::parse(
      R"({"version": 1, "nodes": [{"id": "A", "position": {"x": 4, "y": 5}}], "connections": [{}]})");
  const auto state = LayoutStateFromMap(&older);
  ASSERT_TRUE(state);
  // Comparing the whole map also shows that no "nodes" or "connections" member was written.
  EXPECT_EQ(state->ToMap(),
            Json::parse(R"({"version": 2, "nodePositions": {"A": {"x": 4.0, "y": 5.0}}})"));

  const Json lists_only = Json::parse(R"({"nodes": [{"id": "A"}]})");
  const auto legacy = LayoutStateFromMap(&lists_only);
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->HasLegacySnapshot());
  // Passing this result to SetFlowLayout would remove the stored layout, older lists included.
  EXPECT_FALSE(legacy->ToMap()) << "nothing but legacy lists gives no map";
}

TEST(LayoutTest, MergeTakesIncomingPositionsOverCurrentAndDropsEdgeStyles) {
  auto flow = flowmanager::NewFlow("f", "", "");
  SetFlowLayout(*flow, Json::parse(R"({"version": 2,
      "nodePositions": {"A": {"x": 1, "y": 1}, "B": {"x": 2, "y": 2}},
      "edgeColors": {"A->B": "#f00"}})"));
  // B is on both sides and must take the incoming (20, 20); A is only in the flow and C only here.
  // The edge type is set to show that incoming styles are dropped as well as the flow's own
  // colour.
  StudioLayoutState incoming;
  incoming.node_positions = {{"B", {20, 20}}, {"C", {30, 30}}};
  incoming.edge_types = {{"B->C", "step"}};
  MergeStudioLayout(*flow, incoming);
  const auto merged = LayoutStateOf(*flow);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->node_positions, (std::map<std::string, StudioNodePosition>{
                                        {"A", {1, 1}}, {"B", {20, 20}}, {"C", {30, 30}}}));
  EXPECT_TRUE(merged->edge_colors.empty());
  EXPECT_TRUE(merged->edge_types.empty());

  // This layout holds only a colour. Merging an empty state leaves no positions, so ToMap gives
  // none and the whole layout goes, the colour with it.
  auto bare = flowmanager::NewFlow("g", "", "");
  SetFlowLayout(*bare, Json::parse(R"({"version": 2, "edgeColors": {"A->B": "#f00"}})"));
  MergeStudioLayout(*bare, StudioLayoutState{});
  EXPECT_EQ(bare->GetStudioLayout(), nullptr) << "no positions on either side";
}

}  // namespace
}  // namespace serviceStudio
