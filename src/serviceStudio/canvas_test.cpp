// Stored flows drawn as canvases: node ids and types, tool selections, edges and their
// handles, layouts old and new.
#include "serviceStudio/canvas.h"

#include <gtest/gtest.h>

#include "serviceStudio/save_format.h"
#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

using base::Json;

// Drawing starts from the stored text and builds no flow, so a test may use block types the loader
// would refuse.
class CanvasPayloadTest : public testing::StudioTest {
 protected:
  // Checks with EXPECT because ASSERT cannot be used in a function that returns a value.
  CanvasRecords Draw(const std::string& text) {
    auto stored = ParseFlowStorage(text);
    EXPECT_TRUE(stored.ok()) << stored.error().message();
    const auto layout = LayoutStateOf(*stored);
    // A flow stored without a layout is drawn with a null layout, which is a case of its own for
    // the builder.
    return BuildCanvasPayloadFromStorage(*stored, layout ? &*layout : nullptr);
  }
};

// A blank name is replaced by "block-" and the one-based position, so the second block becomes
// "block-2". The type "Input Channel Block" and the text "INPUTBLOCK" both give "inputBlock", but
// the all-lower-case "input channel block" is not recognized and passes through. Unknown types
// come out trimmed and in lower case, and an empty one as "default".
TEST_F(CanvasPayloadTest, NodesAreNamedAndTypedByTheirBlocks) {
  const CanvasRecords canvas = Draw(R"({"name": "f", "blocks": [
    {"name": "A", "type": "Input Channel Block", "parameters": {"name": "Kept"}},
    {"name": " ", "type": "INPUTBLOCK"},
    {"name": "B", "type": "input channel block"},
    {"name": "C", "type": "  Mystery  "},
    {"name": "D", "type": ""}
  ], "connections": []})");
  ASSERT_EQ(canvas.nodes.size(), 5u);
  const std::string ids[] = {"A", "block-2", "B", "C", "D"};
  const std::string types[] = {"inputBlock", "inputBlock", "input channel block", "mystery",
                               "default"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(canvas.nodes[i]["id"], ids[i]);
    EXPECT_EQ(canvas.nodes[i]["type"], types[i]);
    EXPECT_EQ(canvas.nodes[i]["data"]["blockType"], types[i]);
    // The flow has no layout, so each node lands on the origin.
    EXPECT_EQ(canvas.nodes[i]["position"], Json::parse(R"({"x": 0.0, "y": 0.0})"));
  }
  // The parameter "name" keeps its own value in the node's data, while both label fields come from
  // the block's name.
  const Json& a = canvas.nodes[0]["data"];
  EXPECT_EQ(a["name"], "Kept");
  EXPECT_EQ(a["Label"], "A");
  EXPECT_EQ(a["DisplayName"], "A");
  EXPECT_FALSE(a.contains("description"));
}

// The page's pin flag shows what the loader makes of the block: pinned to the tools it
// lists, or to none, unless it lists none and its flag reads false.
TEST_F(CanvasPayloadTest, ThePinFlagShowsWhatTheLoaderOffers) {
  // With exactly these two tools on offer, the case "all" lists everything there is and must still
  // count as pinned. Orlune_ghost and Orlune_c stay unoffered.
  OfferTool("a");
  OfferTool("b");
  struct Case {
    const char* block;
    bool pinned;
    std::size_t tools;
  } cases[] = {
      // Every offered tool listed is still the block's own choice.
      {R"({"name": "all", "type": "LLM Block", "tools": ["Orlune_a", "Orlune_b"]})", true, 2},
      // Tools of a gene that is not loaded keep their block pinned.
      {R"({"name": "gone", "type": "LLM Block", "tools": ["Orlune_ghost"]})", true, 1},
      // Listed tools win over a flag that reads false.
      {R"({"name": "off", "type": "LLM Block", "tools": ["Orlune_a"],
           "parameters": {"toolsPinned": "no"}})",
       true, 1},
      // No flag and no list: the block is offered nothing.
      {R"({"name": "none", "type": "LLM Block"})", true, 0},
      {R"({"name": "sel", "type": "LLM Block", "parameters": {"tool_selection":
           {"pinned": false, "tools": [{"name": "Orlune_a", "settings_variant": "v"}]}}})",
       true, 1},
      {R"({"name": "cfg", "type": "LLM Block", "tools": ["Orlune_b"], "tool_configs": [
           {"name": "Orlune_a", "permission": {"path_read_only": ["/ro"]}},
           {"name": "Orlune_c"}]})",
       true, 2},
      {R"({"name": "every", "type": "LLM Block", "parameters": {"toolSelectionPinned": "off"}})",
       false, 0},
  };
  // Each block is drawn in a flow of its own, so it is node 0 and no case affects another.
  for (const Case& c : cases) {
    const CanvasRecords canvas =
        Draw(std::string(R"({"blocks": [)") + c.block + R"(], "connections": []})");
    const Json& data = canvas.nodes[0]["data"];
    SCOPED_TRACE(data["name"].get<std::string>());
    // The flag stands in three places of the node's data, and all three have to agree.
    EXPECT_EQ(data["toolsPinned"], c.pinned);
    EXPECT_EQ(data["toolSelectionPinned"], c.pinned);
    EXPECT_EQ(data["tool_selection"]["pinned"], c.pinned);
    EXPECT_EQ(data["tools"].size(), c.tools);
    // A pinned block repeats its tools in the selection, so both counts match; an unpinned one
    // must have an empty selection.
    EXPECT_EQ(data["tool_selection"]["tools"].size(), c.pinned ? c.tools : 0u);
  }
  // Case 5 is "cfg", whose list names Orlune_b while its configurations name Orlune_a and
  // Orlune_c. The configurations decide, so Orlune_b does not appear. The stored key
  // "path_read_only" also becomes the canvas key "path_readonly".
  const CanvasRecords configs = Draw(std::string(R"({"blocks": [)") + cases[5].block + "]}");
  EXPECT_EQ(configs.nodes[0]["data"]["tools"], Json::parse(R"([
    {"name": "Orlune_a", "permission": {"path_readonly": ["/ro"]}}, {"name": "Orlune_c"}])"));
}

// The edge from the unknown block Ghost and the blank target are dropped without using up a
// number, so the three edges left are conn-1 to conn-3. A target that names no block still gets
// its edge.
TEST_F(CanvasPayloadTest, EdgesCountOnlyWrittenEdgesAndPickHandlesByKind) {
  const CanvasRecords canvas = Draw(R"({"blocks": [
    {"name": "A", "type": "LLM Block"},
    {"name": "B", "type": "Output Channel Block"},
    {"name": "C", "type": "Output Channel Block"}
  ], "connections": [
    {"from_block": "Ghost", "to_blocks": ["B"], "type": 20007},
    {"from_block": "A", "to_blocks": ["B", " ", "C"], "type": 0, "filter_expression": " ok "},
    {"from_block": "A", "to_blocks": ["Nowhere"], "type": 20013}
  ], "studio": {"layout": {"version": 2, "edgeColors": {"A->B": "", "A->C": "#123"},
                           "edgeTypes": {"A->C": "step"}, "edgeAnimated": {"A->C": true}}}})");
  ASSERT_EQ(canvas.connections.size(), 3u);
  const Json& ab = canvas.connections[0];
  EXPECT_EQ(ab["id"], "conn-1");
  EXPECT_EQ(ab["source"], "A");
  EXPECT_EQ(ab["target"], "B");
  EXPECT_EQ(ab["type"], "studio-edge");
  EXPECT_EQ(ab["label"], "ok");
  // The filter " ok " is trimmed and written under both keys. No edge type is stored for A->B, so
  // it falls back to "bezier".
  EXPECT_EQ(ab["data"],
            Json::parse(R"({"filter": "ok", "filterExpression": "ok", "edgeType": "bezier"})"));
  // An empty stored colour counts as none and gives the default stroke.
  EXPECT_EQ(ab["style"]["stroke"], "#b1b1b7");
  EXPECT_EQ(ab["animated"], false);
  // The stored type 0 is drawn as the default kind, so the handles carry 20007.
  EXPECT_EQ(ab["sourceHandle"], "A-out-default-connection-20007");
  EXPECT_EQ(ab["targetHandle"], "B-in-default-connection-20007");
  const Json& ac = canvas.connections[1];
  EXPECT_EQ(ac["id"], "conn-2");
  EXPECT_EQ(ac["data"]["edgeType"], "step");
  EXPECT_EQ(ac["style"]["stroke"], "#123");
  EXPECT_EQ(ac["animated"], true);
  const Json& an = canvas.connections[2];
  EXPECT_EQ(an["id"], "conn-3");
  // Nowhere is not a block, so it has no connectors to pick a target handle from. The source
  // handle is still chosen by the edge's kind, 20013.
  EXPECT_FALSE(an.contains("targetHandle"));
  EXPECT_FALSE(an.contains("label"));
  EXPECT_NE(an["sourceHandle"].get<std::string>().find("20013"), std::string::npos);
}

// Kind 0 is looked up as the default kind, so it finds "d" although that connector stands second.
// Kind 20010 has no connector and falls back to the first one. That one has no handle id, so its
// label "LLM Message" becomes the key. Without connectors there is no handle at all.
TEST_F(CanvasPayloadTest, HandlesFallBackToTheFirstConnector) {
  const std::vector<StudioConnector> connectors = {
      {"", "LLM Message", flowmanager::TypeConnection{20008}},
      {"d", "Default", flowmanager::ConnectionTypeDefault},
  };
  EXPECT_EQ(ResolveConnectorHandle("n", "out", connectors, flowmanager::TypeConnection{0}),
            "n-out-d");
  EXPECT_EQ(ResolveConnectorHandle("n", "out", connectors, flowmanager::ConnectionTypeDefault),
            "n-out-d");
  EXPECT_EQ(ResolveConnectorHandle("n", "in", connectors, flowmanager::TypeConnection{20008}),
            "n-in-LLM Message");
  EXPECT_EQ(ResolveConnectorHandle("n", "in", connectors, flowmanager::TypeConnection{20010}),
            "n-in-LLM Message");
  EXPECT_EQ(ResolveConnectorHandle("n", "in", {}, flowmanager::TypeConnection{20010}), "");
}

// This layout holds whole nodes and connections. They are returned as they stand, with fields such
// as "extra" that nothing here reads, and both block A and its entry in nodePositions are passed
// over.
TEST_F(CanvasPayloadTest, AnOlderLayoutSnapshotIsTheCanvas) {
  const CanvasRecords canvas = Draw(R"({"blocks": [{"name": "A", "type": "LLM Block"}],
    "studio": {"layout": {"nodePositions": {"A": {"x": 1, "y": 1}},
      "nodes": [{"id": "old", "position": {"x": 9, "y": 9}, "extra": [1]}],
      "connections": [{"id": "c", "source": "old", "target": "x"}]}}})");
  EXPECT_EQ(canvas.nodes,
            Json::parse(R"([{"id": "old", "position": {"x": 9, "y": 9}, "extra": [1]}])"));
  // The flow itself stores no connections, so this one can only come from the snapshot.
  EXPECT_EQ(canvas.connections.size(), 1u);
}

// Three stages refuse with messages of their own: empty text, text that is not JSON, and a block
// type missing from the registry. The last shows only when the flow is built; drawing accepts
// unknown types.
TEST_F(CanvasPayloadTest, LoadingRefusesWhatIsNoFlow) {
  EXPECT_EQ(ReadFlowStorage("").error().message(), "flow data is empty");
  // Finding the prefix at position 0 checks how the message starts and leaves the parser's own
  // wording open.
  EXPECT_EQ(ReadFlowStorage("{").error().message().rfind("failed to parse flow storage: ", 0), 0u);
  EXPECT_EQ(
      BuildFlow(R"({"blocks": [{"name": "A", "type": "Nope"}]})", Services()).error().message(),
      "failed to load flow from storage: block type Nope not found in registry");
}

// A block whose tools belong to a gene that is not loaded comes back to the same file:
// with its list, and without the pin flag it never had.
TEST_F(CanvasPayloadTest, AFlowWithUnavailableToolsSavesStillPinned) {
  // Neither tool is offered in this test. One has a permission and the other only a name, so the
  // round trip has to keep both forms.
  const std::string text = R"({"name": "f", "blocks": [
    {"name": "Agent", "type": "LLM Block", "tools": ["Orlune_ghost", "Orlune_spirit"],
     "tool_configs": [{"name": "Orlune_ghost", "permission": {"url_allowlist": ["https://x.example"]}},
                      {"name": "Orlune_spirit"}]}], "connections": []})";
  auto storage = ReadFlowStorage(text);
  auto flow = BuildFlow(text, Services());
  ASSERT_TRUE(storage.ok() && flow.ok());
  CanvasRecords canvas = BuildCanvasPayloadFromStorage(*storage, nullptr);
  // The node's data holds the tools twice. The second round removes "tool_selection" to show that
  // "tools" alone carries the names and permissions.
  for (bool page_copy : {true, false}) {
    SCOPED_TRACE(page_copy ? "with the page's copy" : "tools alone");
    // A fresh copy for each round, so the erase below does not touch the drawn canvas.
    Json nodes = canvas.nodes;
    if (!page_copy) nodes[0]["data"].erase("tool_selection");
    auto saved =
        CanvasToFlowText("default", nodes, Json::array(), HeaderOf(flow->get()), providers);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    auto stored = ParseFlowStorage(*saved);
    ASSERT_TRUE(stored.ok());
    const auto& block = stored->blocks.at(0);
    // Writing the flag would change the stored file, since the original block has a tool list and
    // no flag.
    EXPECT_FALSE(Json(block.parameters).contains("toolSelectionPinned"));
    const auto selection = flowmanager::StoredToolSelection(block);
    EXPECT_EQ(selection.names, (flowmanager::TextList{"Orlune_ghost", "Orlune_spirit"}));
    // The order of the configurations is kept as well, so index 0 is Orlune_ghost with its
    // permission.
    ASSERT_EQ(selection.configs.size(), 2u);
    ASSERT_NE(selection.configs[0].permission, nullptr);
    EXPECT_EQ(selection.configs[0].permission->url_allowlist,
              flowmanager::TextList{"https://x.example"});

    // Loaded again while the tools are still missing, the block offers none of them
    // and hands out no others.
    auto again = flowmanager::LoadFlowFromStringWithDir(*saved, "", Services());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE((*again)->GetBlocks()[0]->Services().tools.empty());
  }
}

}  // namespace
}  // namespace serviceStudio
