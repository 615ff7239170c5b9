// The canvas conversion's rules and refusals, one canvas at a time.
#include "serviceStudio/save_format.h"

#include <gtest/gtest.h>

#include "flowmanager/loader.h"
#include "serviceStudio/canvas.h"
#include "serviceStudio/testing/fixture.h"
#include "toolmanager/toolmanager.h"

namespace serviceStudio {
namespace {

using base::Json;

// Each test converts a small canvas and reads the text back with the flow manager's parser, so the
// checks are on the stored form and not on the spelling of the file.
class SaveFormatTest : public testing::StudioTest {
 protected:
  // With no header given, the flow takes its name from flow_id, which is why refusals that name
  // the flow say 'default'.
  base::Result<std::string> Convert(const char* nodes, const char* edges = "[]",
                                    std::optional<FlowHeader> header = std::nullopt,
                                    std::string_view flow_id = "default") {
    return CanvasToFlowText(flow_id, Json::parse(nodes), Json::parse(edges), header, providers);
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. A failed conversion or
  // parse is recorded and an empty form comes back, so a caller must assert the number of blocks
  // before it indexes them if it is to stop cleanly.
  flowmanager::FlowStorageFormat Stored(const base::Result<std::string>& text) {
    EXPECT_TRUE(text.ok()) << text.error().message();
    auto stored = ParseFlowStorage(text.ok() ? *text : "");
    EXPECT_TRUE(stored.ok());
    return stored.ok() ? *stored : flowmanager::FlowStorageFormat{};
  }
  static Json Params(const flowmanager::StorageBlockType& block) { return Json(block.parameters); }
};

// The first node's blank blockType counts as absent, so "type" decides the kind, and its numeric
// id 5 becomes the name "5". The second has both an id and a name, and the name wins. The third
// has neither, so its place counted from one gives "node-3", and its prompt serves as the
// description.
TEST_F(SaveFormatTest, NodesBecomeBlocksByTheirKindKeysAndIds) {
  const auto stored = Stored(Convert(R"([
    {"id": 5, "type": "LLM", "data": {"blockType": " "}},
    {"id": 2.5, "data": {"blockType": "Input Channel Block", "name": "In"}},
    {"data": {"blockType": "outputBlock", "prompt": "say it"}}
  ])"));
  ASSERT_EQ(stored.blocks.size(), 3u);
  EXPECT_EQ(stored.blocks[0].name, "5");
  EXPECT_EQ(stored.blocks[0].type, "LLM Block");
  EXPECT_EQ(stored.blocks[0].description, "llm node");
  EXPECT_EQ(stored.blocks[1].name, "In");
  EXPECT_EQ(stored.blocks[1].type, "Input Channel Block");
  EXPECT_EQ(stored.blocks[2].name, "node-3");
  EXPECT_EQ(stored.blocks[2].description, "say it");
  // The flow's inputs are collected from the blocks by kind and listed by block name, not by node
  // id.
  EXPECT_EQ(stored.inputs, flowmanager::TextList{"In"});
  EXPECT_FALSE(stored.studio) << "no positions and no edge styles: no layout record";
}

// Kinds are refused at two points: "Nope" is no known kind and is reported in lower case, while
// "archetype block" gets past that check and fails when the block is to be made. Edges are
// resolved by node id, so "x" is refused on either end.
TEST_F(SaveFormatTest, RefusalsNameTheNodeAndTheCause) {
  // In the last two cases the handle is the node id, "-out-" and a handleId, so "i-out-err" picks
  // connection type 20020 from allowedOutputs. The list only picks the type and does not grant it:
  // block a lists 20020 too, yet is refused because an LLM block does not support that output. In
  // the case before, the source may send it and the target w does not accept it.
  struct Case {
    const char* nodes;
    const char* edges;
    std::string message;  // the start of the error text
  } cases[] = {
      {R"([{"id": "a", "data": {"blockType": "Nope"}}])", "[]",
       R"(unknown block type "nope" for node a)"},
      {R"([{"id": "a", "data": {"blockType": "archetype block"}}])", "[]",
       "create block for node a: unknown block type"},
      {R"([{"id": "a", "type": "llm", "data": {"name": "Same"}},
           {"id": "b", "type": "llm", "data": {"name": "Same"}}])",
       "[]", "add block Same: block with name Same already exists"},
      {R"([{"id": "a", "type": "llm"}])", R"([{"source": "x", "target": "a"}])",
       "connection references unknown source node x"},
      {R"([{"id": "a", "type": "llm"}])", R"([{"source": "a", "target": "x"}])",
       "connection references unknown target node x"},
      {R"([{"id": "a", "type": "llm"}])", R"([{"source": "a", "target": "a"}])",
       "add connection a -> a: cannot connect block a to itself"},
      // Connection kinds are checked as the blocks would check them, none being built.
      {R"([{"id": "i", "type": "generate_image", "data": {"allowedOutputs": [
             {"handleId": "err", "connectionType": 20020}]}}, {"id": "w", "type": "llm"}])",
       R"([{"source": "i", "target": "w", "sourceHandle": "i-out-err"}])",
       "add connection i -> w: to block 'w' does not accept input connections of type "
       "'Error: Image Generation Connection' in flow 'default'"},
      {R"([{"id": "a", "type": "llm", "data": {"allowedOutputs": [
             {"handleId": "img", "connectionType": 20020}]}}, {"id": "b", "type": "outputBlock"}])",
       R"([{"source": "a", "target": "b", "sourceHandle": "a-out-img"}])",
       "add connection a -> b: from block 'a' does not support output connections of type "
       "'Error: Image Generation Connection' in flow 'default'"},
  };
  for (const Case& c : cases) {
    auto text = Convert(c.nodes, c.edges);
    ASSERT_FALSE(text.ok()) << c.nodes;
    // Only the start is compared, cut to the expected length, so a message may carry more detail
    // after it. A message shorter than expected still fails.
    EXPECT_EQ(text.error().message().substr(0, c.message.size()), c.message);
  }
}

TEST_F(SaveFormatTest, TheFlowIsNamedAfterTheCurrentFlowElseTheId) {
  // The name comes from the header, else from the id, else it is "Studio Flow" for a blank id. An
  // absent description repeats the name that was chosen, and an absent version is "draft". In the
  // last case the header has only a description, so the name falls to "x" while the description
  // stays.
  struct Case {
    std::optional<FlowHeader> header;
    std::string flow_id, name, description, version;
  } cases[] = {
      {std::nullopt, " ", "Studio Flow", "Studio Flow", "draft"},
      {std::nullopt, "default", "default", "default", "draft"},
      {FlowHeader{.name = "Mine", .version = "7"}, "default", "Mine", "Mine", "7"},
      {FlowHeader{.description = "Only words"}, "x", "x", "Only words", "draft"},
  };
  for (const Case& c : cases) {
    // An empty canvas converts without error here; it is SaveFlow and DebugFlow that refuse a flow
    // without nodes.
    const auto stored = Stored(Convert("[]", "[]", c.header, c.flow_id));
    EXPECT_EQ(stored.name, c.name);
    EXPECT_EQ(stored.description, c.description);
    EXPECT_EQ(stored.version, c.version);
  }
}

TEST_F(SaveFormatTest, PinnedToolsAreTheListedOnesAndAreKeptWhenNotOffered) {
  OfferTool("a");
  OfferTool("b");
  // The pin is read from "Yes", true or 1 alike, and the tools from a comma-separated text or a
  // list. Orlune_ghost is not offered, and it has to survive so that saving while a tool is absent
  // does not shorten the block's list.
  const auto stored = Stored(Convert(R"([
    {"id": "p", "type": "llm", "data": {"toolsPinned": "Yes", "tools": "Orlune_a, Orlune_ghost"}},
    {"id": "u", "type": "llm", "data": {"tools": ["Orlune_a"]}},
    {"id": "e", "type": "llm-extract", "data": {"toolsPinned": true, "tools": ["Orlune_a"]}},
    {"id": "x", "type": "expression", "data": {"expression": "  \"hi\"  ", "tools": ["Orlune_a"]}}
  ])"));
  ASSERT_EQ(stored.blocks.size(), 4u);
  EXPECT_EQ(flowmanager::StoredToolSelection(stored.blocks[0]).names,
            (flowmanager::TextList{"Orlune_a", "Orlune_ghost"}));
  EXPECT_EQ(Params(stored.blocks[0])["toolSelectionPinned"], true);
  // Without the pin the listed tools are dropped: an unpinned block stores no names and is given
  // every tool when it is loaded.
  EXPECT_TRUE(stored.blocks[1].tools.empty());
  EXPECT_EQ(Params(stored.blocks[1])["toolSelectionPinned"], false);
  // An extracting block takes no tool selection, so even with toolsPinned true neither the names
  // nor the flag may reach the file.
  EXPECT_TRUE(flowmanager::StoredToolSelection(stored.blocks[2]).names.empty());
  EXPECT_FALSE(Params(stored.blocks[2]).contains("toolSelectionPinned"));
  // Only the blanks outside the quotes are trimmed; the quotes belong to the expression and stay.
  EXPECT_EQ(Params(stored.blocks[3])["expression"], "\"hi\"");
  EXPECT_FALSE(Params(stored.blocks[3]).contains("tools"));

  // The saved flow's blocks offer what is there: the loaded block has Orlune_a only,
  // the unpinned one every tool.
  auto flow = flowmanager::LoadFlowFromStringWithDir(*Convert(R"([
    {"id": "p", "type": "llm", "data": {"toolsPinned": 1, "tools": "Orlune_a, Orlune_ghost"}},
    {"id": "u", "type": "llm", "data": {"toolsPinned": false}}
  ])"),
                                                     "", Services());
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  EXPECT_EQ((*flow)->GetBlocks()[0]->Services().tools.size(), 1u);
  EXPECT_EQ((*flow)->GetBlocks()[1]->Services().tools.size(), tools.GetTools().size());
}

TEST_F(SaveFormatTest, EdgesTakeTheirKindFromTheSourceHandleAndTheirFilterInOrder) {
  // The outputs are written in both key spellings, and the types as text and as a fraction:
  // "20009" reads as 20009 and 20013.4 as 20013.
  const char* nodes = R"([
    {"id": "a", "type": "llm", "data": {"allowedOutputs": [
      {"handleId": "done", "connectionType": "20009"},
      {"handle_id": "err", "connection_type": 20013.4}]}},
    {"id": "b", "type": "outputBlock"}
  ])";
  // Each case puts the filter under a different key, and " x " shows that it is trimmed. An edge
  // whose handle matches no output, or that has no handle, falls back to type 20007.
  struct Case {
    const char* edge;
    std::int64_t kind;
    std::string filter;
  } cases[] = {
      {R"({"source": "a", "target": "b", "sourceHandle": "a-out-done", "label": " x "})", 20009,
       "x"},
      {R"({"source": "a", "target": "b", "sourceHandle": "a-out-err", "Filter": "y"})", 20013, "y"},
      {R"({"source": "a", "target": "b", "sourceHandle": "nope", "data": {"filter": "z"}})", 20007,
       "z"},
      {R"({"source": "a", "target": "b", "data": {"filterExpression": "w"}})", 20007, "w"},
  };
  for (const Case& c : cases) {
    // Every canvas gets a second edge with an empty target. It is skipped without an error, so one
    // connection is left, whereas a target that names a node not on the canvas is refused.
    const auto stored = Stored(Convert(
        nodes, ("[" + std::string(c.edge) + R"(, {"source": "a", "target": ""}])").c_str()));
    ASSERT_EQ(stored.connections.size(), 1u) << c.edge;
    EXPECT_EQ(Code(stored.connections[0].type), c.kind) << c.edge;
    EXPECT_EQ(stored.connections[0].filter_expression, c.filter) << c.edge;
  }
}

TEST_F(SaveFormatTest, PermissionsReachTheBlockAndTheFile) {
  const auto stored = Stored(Convert(R"([
    {"id": "a", "type": "llm", "data": {
      "default_tool_permission": {"path_readonly": ["/ro"], "approval_policy": "deny"},
      "tool_selection": {"pinned": true, "tools": [
        {"name": "Orlune_a", "settings_variant": "work", "secrets_variant": "team"}]}}},
    {"id": "b", "type": "llm", "data": {"default_tool_permission": {}}}
  ])"));
  // The permission is a pointer that is null when none is set, so it is asserted before it is
  // read. Block b's empty object must leave it null and not store a permission with nothing in it.
  ASSERT_NE(stored.blocks[0].default_tool_permission, nullptr);
  EXPECT_EQ(stored.blocks[0].default_tool_permission->path_read_only, flowmanager::TextList{"/ro"});
  EXPECT_EQ(stored.blocks[1].default_tool_permission, nullptr);
  // The tool_selection object is the other way to pin tools, and it can give each tool its own
  // settings and secrets variant, which the plain name list cannot.
  const auto selection = flowmanager::StoredToolSelection(stored.blocks[0]);
  ASSERT_EQ(selection.configs.size(), 1u);
  EXPECT_EQ(selection.configs[0].settings_variant, "work");
  EXPECT_EQ(selection.configs[0].secrets_variant, "team");
}

// A save writes text and nothing else: no block is built, so no kind registers its tools
// with the process's tool manager, and a file names a model without a client being made.
TEST_F(SaveFormatTest, SavingBuildsNoBlockAndRegistersNoTool) {
  // Looks in the process-wide tool manager and not in the fixture's own, since that is where a
  // built block would register its tools.
  const auto names_with = [](const std::string& part) {
    std::vector<std::string> found;
    for (const auto& tool : toolmanager::DefaultToolManager().GetTools())
      if (tool.function.name.find(part) != std::string::npos) found.push_back(tool.function.name);
    return found;
  };
  // The shared "SaveOnly" prefix keeps tools that other tests registered in this process out of
  // the search. The label list mixes an entry that has an unknown key with a bare text: the key
  // "other" and the entry "loose" are both dropped, and the missing description and enum_values
  // are filled in as empty.
  const auto stored = Stored(Convert(R"([
    {"id": "l", "type": "llm-label", "data": {"name": "SaveOnlyLabeller", "provider": "Local",
      "model": "m", "labels": [{"label": "route", "other": 1}, "loose"]}},
    {"id": "x", "type": "llm-extract", "data": {"name": "SaveOnlyExtractor",
      "extraction_classes": [{"class_name": "due"}]}}
  ])"));
  EXPECT_TRUE(names_with("SaveOnly").empty());
  ASSERT_EQ(stored.blocks.size(), 2u);
  EXPECT_EQ(stored.blocks[0].client_provider, "Local");
  EXPECT_EQ(stored.blocks[0].client_model, "m");
  // Each kind's own reading still shapes what it stores.
  EXPECT_EQ(Params(stored.blocks[0])["labels"],
            Json::parse(R"([{"label":"route","description":"","enum_values":[]}])"));
  EXPECT_EQ(Params(stored.blocks[1])["extraction_classes"],
            Json::parse(R"([{"class_name":"due","description":""}])"));
}

// The page speaks of nodes by id, but the layout record uses block names: the edge from n-1 to n-2
// is found again as "Writer->Out".
TEST_F(SaveFormatTest, TheLayoutIsKeyedByBlockNames) {
  const auto stored = Stored(Convert(
      R"([{"id": "n-1", "type": "llm", "position": {"x": 1, "y": 2}, "data": {"name": "Writer"}},
          {"id": "n-2", "type": "outputBlock", "position": {"x": 3, "y": 4}, "data": {"name": "Out"}}])",
      R"([{"source": "n-1", "target": "n-2", "style": {"stroke": "#f00"}}])"));
  const auto layout = LayoutStateOf(stored);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->PositionFor("Writer"), (StudioNodePosition{1, 2}));
  EXPECT_EQ(layout->PositionFor("Out"), (StudioNodePosition{3, 4}));
  EXPECT_EQ(layout->edge_colors.at("Writer->Out"), "#f00");
}

}  // namespace
}  // namespace serviceStudio
