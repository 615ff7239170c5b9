// Canvas to flow text and back, over canvases drawn at random (fixed seed) from the real
// palette, shaped as the Studio page sends them: the text a canvas gives comes back byte
// for byte through the canvas, and what the person set survives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "flowmanager/block_factory.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/loader.h"
#include "flowmanager/tool_offer.h"
#include "serviceStudio/canvas.h"
#include "serviceStudio/save_format.h"
#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

using base::Json;
using flowmanager::TypeBlock;

// SetUp offers these under the provider "Orlune", so a canvas refers to them as "Orlune_alpha" and
// so on. "Orlune_missing", used below, must stay out of this list.
const std::vector<std::string> kOffered = {"alpha", "beta", "gamma"};

Json Connectors(const std::vector<flowmanager::StudioBlockConnector>& connectors) {
  Json out = Json::array();
  for (const auto& c : connectors)
    out.push_back(
        {{"handleId", c.handle_id}, {"label", c.label}, {"connectionType", Code(c.type)}});
  return out;
}

// What the page does with the nodes it gets: it draws each node's handles from the
// palette entry of its type.
void AddPaletteConnectors(Json& nodes) {
  for (Json& node : nodes) {
    // The type is looked up again from the node's own data, so a reopened node gets its handles
    // from the palette and not from the canvas it was first drawn on.
    const auto type = ResolveStudioNodeType(node["data"]["blockType"].get<std::string>());
    ASSERT_NE(type.definition, nullptr) << node.dump();
    node["data"]["allowedOutputs"] = Connectors(type.definition->allowed_output_connections);
    node["data"]["allowedInputs"] = Connectors(type.definition->allowed_input_connections);
  }
}

// This and UsesModel decide both what the generator writes into a node and what ExpectBlockKept
// looks for afterwards, so a change here alters both sides together.
bool UsesTools(TypeBlock kind) {
  return kind == flowmanager::BlockTypeLLM || kind == flowmanager::BlockTypeLLMLabel;
}
bool UsesModel(TypeBlock kind) {
  return UsesTools(kind) || kind == flowmanager::BlockTypeLLMExtract ||
         kind == flowmanager::BlockTypeGenImage;
}

// Draws canvases from the palette. The first one holds every kind.
class CanvasGenerator {
 public:
  // Pointers to the definitions are kept, so the generator depends on StudioBlockDefinitions
  // returning a table that outlives it.
  explicit CanvasGenerator(std::uint32_t seed) : rng_(seed) {
    for (const auto& [kind, definition] : flowmanager::StudioBlockDefinitions())
      palette_.push_back({kind, &definition});
  }

  // The three lists belong together by position: kinds[i] is the kind of nodes[i], and the checks
  // later expect the stored blocks in that order as well.
  struct Canvas {
    Json nodes = Json::array();
    Json edges = Json::array();
    std::vector<TypeBlock> kinds;
  };

  Canvas Next(bool every_kind) {
    Canvas canvas;
    // Later canvases have two to eight blocks and may repeat a kind or lack one, so only the first
    // is sure to cover the whole palette.
    const std::size_t count = every_kind ? palette_.size() : Pick(2, 8);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [kind, definition] = palette_[every_kind ? i : Pick(0, palette_.size() - 1)];
      canvas.kinds.push_back(kind);
      canvas.nodes.push_back(Node(kind, *definition, i));
    }
    for (std::size_t s = 0; s < count; ++s) {
      for (std::size_t t = 0; t < count; ++t) {
        // About one ordered pair in three is tried. A block is never joined to itself, but two
        // blocks may be joined both ways. Each ordered pair gets at most one edge, which matters
        // because the layout stores an edge's look under its two block names.
        if (s == t || Pick(0, 2) != 0) continue;
        if (auto edge = Edge(canvas, s, t)) canvas.edges.push_back(std::move(*edge));
      }
    }
    return canvas;
  }

  Json Permission() {
    Json p = Json::object();
    if (Pick(0, 1)) p["approval_policy"] = Pick(0, 1) ? "allow" : "deny";
    if (Pick(0, 1)) p["url_allowlist"] = {"https://api.example/" + std::to_string(Pick(0, 99))};
    if (Pick(0, 1)) p["path_readonly"] = {"/srv/shared", "/srv/" + std::to_string(Pick(0, 9))};
    if (Pick(0, 1)) p["port_denylist"] = {22, Pick(1000, 2000)};
    // The result is never empty, since a permission that allows and denies nothing could not be
    // told from none in the checks.
    if (p.empty()) p["ip_denylist"] = {"10.0.0.0/8"};
    return p;
  }

 private:
  // Both ends are included. Each choice takes from the same generator, so adding, removing or
  // reordering a draw changes all that follows. The standard fixes the engine's numbers but not
  // how the distribution maps them, so another standard library may draw other canvases.
  std::size_t Pick(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }

  Json Node(TypeBlock kind, const flowmanager::StudioBlockDefinition& definition, std::size_t i) {
    // Ids unlike the names, as the page makes them.
    const std::string id =
        definition.type + "-" + std::to_string(1000 + Pick(0, 8999)) + "-" + std::to_string(i);
    // The index keeps names unique even when a kind occurs twice. Stored connections and the
    // layout refer to blocks by name, so a repeated name would mix two blocks up.
    const std::string name = "Block " + std::to_string(i) + " " + definition.label;
    Json data = {{"blockType", definition.type},
                 {"name", name},
                 {"label", name},
                 {"display_name", definition.display_name},
                 {"description", "Step " + std::to_string(i) + " of the canvas"}};
    bool pinned = false;
    Json tools = Json::array();
    if (UsesTools(kind)) {
      // Three in four of the blocks that can use tools pin their selection; blocks of other kinds
      // stay unpinned.
      pinned = Pick(0, 3) != 0;
      for (const std::string& tool : kOffered) {
        if (Pick(0, 1)) continue;
        Json entry = {{"name", "Orlune_" + tool}};
        if (Pick(0, 1)) entry["permission"] = Permission();
        tools.push_back(entry);
      }
      // A third of the selections also name a tool that is not loaded. Saving has to keep it, so
      // that a choice is not lost while a tool is absent.
      if (Pick(0, 2) == 0) tools.push_back({{"name", "Orlune_missing"}});
      if (Pick(0, 1)) data["default_tool_permission"] = Permission();
      data["systemmessage"] = "You are step " + std::to_string(i);
      data["retries"] = Pick(0, 3);
    }
    // An unpinned block must list no tools, because listed names win over a false flag, as the
    // selection cases further down show.
    if (!pinned) tools = Json::array();
    // The page carries the selection in several copies. They are all written here and agree, so
    // this test does not say which would win if they differed.
    data["tools"] = tools;
    data["toolsPinned"] = pinned;
    data["toolSelectionPinned"] = pinned;
    data["tool_selection"] = {{"pinned", pinned}, {"tools", tools}};
    if (UsesModel(kind)) {
      // One in five model blocks names a provider the checks do not expect to find; such a block
      // is expected back with an empty client provider.
      data["provider"] = Pick(0, 4) == 0 ? "Gone" : "Local";
      data["model"] = Pick(0, 1) ? "model-a" : "model-b";
    }
    // An expression block needs text that parses, or the conversion would refuse the whole canvas.
    if (kind == flowmanager::BlockTypeExpression) data["expression"] = R"("step " + "done")";
    data["allowedOutputs"] = Connectors(definition.allowed_output_connections);
    data["allowedInputs"] = Connectors(definition.allowed_input_connections);
    // Steps of 40 and 12.5 are exact in binary floating point, so the positions can later be
    // compared with plain equality.
    return {{"id", id},
            {"type", definition.type},
            {"position", {{"x", 40.0 * Pick(0, 30)}, {"y", 12.5 * Pick(0, 40)}}},
            {"data", data},
            {"selected", Pick(0, 1) == 0}};
  }

  // Picks an output of the source that some input of the target accepts, and draws the edge as the
  // page would. Nothing is returned when no connection types match, and the pair then stays
  // unconnected.
  std::optional<Json> Edge(const Canvas& canvas, std::size_t s, std::size_t t) {
    const Json& source = canvas.nodes[s];
    const Json& target = canvas.nodes[t];
    const Json& outputs = source["data"]["allowedOutputs"];
    // Holds positions in the output list, not the outputs themselves, since the handle is computed
    // from the position too. An output that fits two inputs is listed twice and so is drawn more
    // often.
    std::vector<std::size_t> fitting;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      for (const Json& input : target["data"]["allowedInputs"])
        if (input["connectionType"] == outputs[i]["connectionType"]) fitting.push_back(i);
    }
    if (fitting.empty()) return std::nullopt;
    const std::size_t at = fitting[Pick(0, fitting.size() - 1)];
    const Json& c = outputs[at];
    const std::string handle =
        ComputeConnectorHandleID(source["id"].get<std::string>(), "out",
                                 c["handleId"].get<std::string>(), c["label"].get<std::string>(),
                                 flowmanager::TypeConnection{c["connectionType"].get<int>()}, at);
    const char* filters[] = {"", "true", R"(message != "")", "1 < 2"};
    const std::string filter = filters[Pick(0, 3)];
    const char* styles[] = {"bezier", "smoothstep", "step", "straight"};
    const char* colors[] = {"#b1b1b7", "#ff0072", "#22aa55"};
    Json edge = {{"id", "e-" + std::to_string(s) + "-" + std::to_string(t)},
                 {"source", source["id"]},
                 {"target", target["id"]},
                 {"sourceHandle", handle},
                 {"type", "studio-edge"},
                 {"data", {{"edgeType", styles[Pick(0, 3)]}}},
                 {"animated", Pick(0, 1) == 0},
                 {"style", {{"stroke", colors[Pick(0, 2)]}}}};
    // With no filter neither place gets a key, and ExpectEdgesKept then expects an empty
    // expression.
    if (!filter.empty()) {
      // The page keeps the filter in either place.
      if (Pick(0, 1)) {
        edge["label"] = filter;
      } else {
        edge["data"]["filter"] = filter;
      }
    }
    return edge;
  }

  std::mt19937 rng_;
  std::vector<std::pair<TypeBlock, const flowmanager::StudioBlockDefinition*>> palette_;
};

class RoundTripTest : public testing::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    // Tools are offered after the base class has set up, and before any canvas is converted or
    // loaded.
    for (const std::string& tool : kOffered)
      OfferTool(tool);
  }

  std::string Convert(const Json& nodes, const Json& edges,
                      const std::optional<FlowHeader>& header) {
    auto text = CanvasToFlowText("default", nodes, edges, header, providers);
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // here and an empty text returned, which the caller has to check before going on.
    EXPECT_TRUE(text.ok()) << text.error().message();
    return text.ok() ? *text : "";
  }

  // The canvas the page would draw for a text: the payload and the palette's handles.
  CanvasRecords Reopen(const std::string& text) {
    auto stored = ParseFlowStorage(text);
    EXPECT_TRUE(stored.ok());
    const auto layout = LayoutStateOf(*stored);
    // A text without layout data is passed on as a null pointer, leaving the payload to be built
    // without stored positions.
    CanvasRecords canvas = BuildCanvasPayloadFromStorage(*stored, layout ? &*layout : nullptr);
    AddPaletteConnectors(canvas.nodes);
    return canvas;
  }
};

// What the person set on one node, checked against the stored block.
void ExpectBlockKept(const Json& node, TypeBlock kind, const flowmanager::StorageBlockType& block,
                     const StudioLayoutState& layout) {
  const Json& data = node["data"];
  const std::string name = data["name"].get<std::string>();
  SCOPED_TRACE(name);
  EXPECT_EQ(block.name, name);
  EXPECT_EQ(block.type, flowmanager::String(kind));
  EXPECT_EQ(block.description, data["description"].get<std::string>());
  if (kind == flowmanager::BlockTypeGenImage) {
    // The image kind finds its client by the names in its parameters.
    EXPECT_EQ(Json(block.parameters)["provider"], data["provider"]);
    EXPECT_EQ(Json(block.parameters)["model"], data["model"]);
  } else if (UsesModel(kind) && data["provider"] == "Local") {
    EXPECT_EQ(block.client_provider, "Local");
    EXPECT_EQ(block.client_model, data["model"].get<std::string>());
  } else {
    // Reached by kinds that use no model and by model blocks whose provider is "Gone": neither may
    // store a client.
    EXPECT_EQ(block.client_provider, "");
  }
  // The layout knows blocks by name, not by the id the page gave the node.
  EXPECT_EQ(layout.PositionFor(name).x, node["position"]["x"].get<double>());
  EXPECT_EQ(layout.PositionFor(name).y, node["position"]["y"].get<double>());
  if (!UsesTools(kind)) return;

  const bool pinned = data["toolsPinned"].get<bool>();
  EXPECT_EQ(Json(block.parameters)["toolSelectionPinned"], pinned);
  const auto selection = flowmanager::StoredToolSelection(block);
  flowmanager::TextList names;
  for (const Json& entry : data["tools"])
    names.push_back(entry["name"].get<std::string>());
  // Compared as lists, so the order in which the person picked the tools has to survive as well.
  EXPECT_EQ(selection.names, names) << "every listed tool, offered or not";
  for (const Json& entry : data["tools"]) {
    const std::string tool = entry["name"].get<std::string>();
    // Each listed tool needs a config of its own, even one without a permission, and also the tool
    // that is not loaded.
    const auto config = std::find_if(selection.configs.begin(), selection.configs.end(),
                                     [&](const auto& c) { return c.name == tool; });
    ASSERT_NE(config, selection.configs.end());
    if (entry.contains("permission")) {
      // Both sides are compared in the page's JSON form, since the stored permission is a
      // structure of its own.
      EXPECT_EQ(ToolPermissionToMap(config->permission), entry["permission"]) << tool;
    } else {
      EXPECT_TRUE(flowmanager::IsEmpty(config->permission)) << tool;
    }
  }
  if (data.contains("default_tool_permission")) {
    EXPECT_EQ(ToolPermissionToMap(block.default_tool_permission), data["default_tool_permission"]);
  } else {
    // A default that was never set has to stay null; an empty permission object in its place would
    // fail here.
    EXPECT_EQ(block.default_tool_permission, nullptr);
  }
}

void ExpectEdgesKept(const Json& nodes, const Json& edges,
                     const flowmanager::FlowStorageFormat& stored,
                     const StudioLayoutState& layout) {
  // Edges on the canvas point to node ids while stored connections use block names, so ids are
  // translated first.
  std::map<std::string, std::string> name_of;
  for (const Json& node : nodes)
    name_of[node["id"]] = node["data"]["name"];
  // Fatal, because the loop reads the stored connections by the index of the edge. It also shows
  // that edges from one source are not merged: each keeps a group with a single target.
  ASSERT_EQ(stored.connections.size(), edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Json& edge = edges[i];
    const auto& group = stored.connections[i];
    const std::string from = name_of.at(edge["source"]);
    const std::string to = name_of.at(edge["target"]);
    SCOPED_TRACE(from + " -> " + to);
    EXPECT_EQ(group.from_block, from);
    EXPECT_EQ(group.to_blocks, flowmanager::TextList{to});
    // The handle the page drew decides the kind.
    const std::string handle = edge["sourceHandle"];
    // The type code is the part after the last "-": "In-out-default-connection-20007" gives
    // "20007".
    const std::string kind_text = handle.substr(handle.rfind('-') + 1);
    EXPECT_EQ(std::to_string(Code(group.type)), kind_text);
    // The generator writes a filter to the label or to the data, never to both, so the order of
    // looking does not matter here.
    EXPECT_EQ(group.filter_expression, edge.contains("label") ? edge["label"].get<std::string>()
                                                              : edge["data"].value("filter", ""));
    const std::string key = EdgeKey(from, to);
    // A missing key makes at() throw, which ends the test as failed instead of comparing with a
    // default.
    EXPECT_EQ(layout.edge_types.at(key), edge["data"]["edgeType"]);
    EXPECT_EQ(layout.edge_colors.at(key), edge["style"]["stroke"]);
    // Only animated edges are recorded, so being absent from the set is how a still edge is
    // stored.
    EXPECT_EQ(layout.edge_animated.contains(key), edge["animated"].get<bool>());
  }
}

TEST_F(RoundTripTest, CanvasesFromThePaletteComeBackByteForByte) {
  // A fixed seed draws the same series on each run, so the canvas number in the trace is enough to
  // find a failing one again.
  CanvasGenerator generator(20261215);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("canvas " + std::to_string(round));
    const auto canvas = generator.Next(round == 0);
    // The header varies with the round: the version runs through 1, 2 and 3, and even rounds carry
    // a default permission while odd rounds have none.
    const FlowHeader header{.name = "Round trip " + std::to_string(round),
                            .description = "Drawn from the palette",
                            .version = std::to_string(round % 3 + 1),
                            .default_tool_permission = round % 2 ? nullptr : [&] {
                              const Json p = generator.Permission();
                              return ParseToolPermission(&p);
                            }()};
    const std::string first = Convert(canvas.nodes, canvas.edges, header);
    // Convert answers an empty text on failure, and there would be nothing to reopen.
    ASSERT_FALSE(first.empty());

    const CanvasRecords reopened = Reopen(first);
    // From here on the nodes come from the stored text and no longer from the generator, so
    // whatever the first save dropped is missing for good.
    const std::string second = Convert(reopened.nodes, reopened.connections, header);
    EXPECT_EQ(second, first);
    const CanvasRecords again = Reopen(second);
    // A third pass tells a text that settles after one change from one that keeps changing, should
    // the comparison above fail.
    EXPECT_EQ(Convert(again.nodes, again.connections, header), second);

    // The second text is checked against the canvas as first drawn. Equal texts alone would not
    // reveal a value that was already lost in the first save.
    auto stored = ParseFlowStorage(second);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->name, header.name);
    EXPECT_EQ(stored->description, header.description);
    EXPECT_EQ(stored->version, header.version);
    EXPECT_EQ(ToolPermissionToMap(stored->default_tool_permission),
              ToolPermissionToMap(header.default_tool_permission));
    const auto layout = LayoutStateOf(*stored);
    ASSERT_TRUE(layout);
    // The loop pairs blocks and nodes by index, so the counts must agree before it starts.
    ASSERT_EQ(stored->blocks.size(), canvas.nodes.size());
    for (std::size_t i = 0; i < canvas.nodes.size(); ++i)
      ExpectBlockKept(canvas.nodes[i], canvas.kinds[i], stored->blocks[i], *layout);
    ExpectEdgesKept(canvas.nodes, canvas.edges, *stored, *layout);

    // The text loads as a saved file would, the way a debug run takes it.
    auto loaded = flowmanager::LoadFlowFromStringWithDir(second, "", Services());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ((*loaded)->GetBlocks().size(), canvas.nodes.size());
  }
}

// Every flow file kept as a fixture in the tree, by its path from the source root.
std::vector<std::string> FlowFixtures() {
  std::vector<std::string> out;
  const std::filesystem::path root = testing::SourcePath("");
  for (const char* top : {"src", "tests"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      const std::string path = entry.path().string();
      // Installed packages may bring files of their own, so paths through node_modules are left
      // out, even if their names would fit.
      if (entry.is_regular_file() && path.find("/node_modules/") == std::string::npos &&
          flowmanager::IsFlowFileName(path)) {
        out.push_back(std::filesystem::relative(entry.path(), root).string());
      }
    }
  }
  // Directories are listed in no fixed order; sorting gives each run the same sequence of
  // fixtures.
  std::sort(out.begin(), out.end());
  return out;
}

// Opens a flow file in the Studio and saves it as the page would, touching nothing.
class OpenAndSaveTest : public RoundTripTest {
 protected:
  base::Result<std::string> OpenAndSave(const std::string& path) {
    // A fresh service for each file. One that still held the previous flow would treat this file
    // as an import and refuse it when block names overlap.
    service.reset();
    auto payload = TRY(Service().OpenFlowFromPath(path));
    // Opening can succeed and still give no payload, so that case is turned into an error before
    // the nodes are used.
    if (!payload) return base::Error("nothing opened");
    AddPaletteConnectors(payload->nodes);
    // Copied after the handles were added, so a test can pass the service a node just as the page
    // would hold it.
    nodes = payload->nodes;
    return Service().FlowToSaveFormat("default", payload->nodes, payload->connections);
  }

  // The names of the tools the loader hands each LLM block, sorted, by block name.
  using Handed = std::map<std::string, std::vector<std::string>>;
  base::Result<Handed> HandedTools(const std::string& text) {
    // As the Studio opens a file: a provider it cannot register leaves its blocks clientless.
    flowmanager::LoadServices services = Services();
    // The flag matters for fixtures that name providers this test setup cannot register: without
    // it the load would fail before a tool list could be read.
    services.skip_unregistrable_providers = true;
    const auto flow = TRY(flowmanager::LoadFlowFromStringWithDir(text, "", services));
    Handed out;
    for (const auto& block : flow->GetBlocks()) {
      if (block->GetType() != flowmanager::BlockTypeLLM) continue;
      // Naming the entry before looking at the tools creates it even for a block that gets none,
      // so callers can look the block up and compare with an empty list.
      auto& names = out[block->GetName()];
      for (const auto& tool : block->Services().tools)
        names.push_back(tool.function.name);
      std::sort(names.begin(), names.end());
    }
    return out;
  }

  // What the pages show for a flow text, against what its LLM blocks are handed.
  void ExpectOfferCounts(const std::string& text, const Handed& handed) {
    auto stored = flowmanager::ParseFlowDocument(text);
    ASSERT_TRUE(stored.ok()) << stored.error().message();
    const auto offer = flowmanager::FlowToolOffer(*stored, tools);
    // A flow's offer counts each tool once, however many blocks use it: blocks with {alpha, beta}
    // and {beta} give 2. The set also puts the names in order for the comparison.
    std::set<std::string> union_of;
    for (const auto& [block, names] : handed)
      union_of.insert(names.begin(), names.end());
    EXPECT_EQ(offer.count, static_cast<std::int64_t>(union_of.size()));
    // When the offer stands for every tool, only its count is checked and its list of names is
    // left alone.
    if (!offer.every_tool) {
      EXPECT_EQ(offer.names, std::vector<std::string>(union_of.begin(), union_of.end()));
    }
  }

  Json nodes;  // of the last flow opened
};

// Each fixture opened in the Studio and saved as the page would: it opens, opening and
// saving the saved text again gives the same bytes, and no LLM block is handed other tools
// than the file gave it, which is what every page counts.
TEST_F(OpenAndSaveTest, EveryFlowFixtureOpensAndSavesToItsOwnText) {
  const auto open_and_save = [this](const std::string& path) { return OpenAndSave(path); };
  const auto fixtures = FlowFixtures();
  // Guards against a search that looks in the wrong place: with few or no fixtures found, the loop
  // would pass without testing much.
  ASSERT_GE(fixtures.size(), 20u);
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture);
    auto saved = open_and_save(testing::SourcePath(fixture));
    EXPECT_TRUE(saved.ok()) << saved.error().message();
    // Goes on to the next fixture instead of ending the test, so one run reports each file that
    // does not open.
    if (!saved.ok()) continue;
    auto again = open_and_save(Write("again.orlune.gene.flow", *saved));
    EXPECT_TRUE(again.ok()) << again.error().message();
    if (again.ok()) EXPECT_EQ(*again, *saved);

    // Read in binary mode, so the text handed to the loader is exactly what the file holds.
    std::ifstream in(testing::SourcePath(fixture), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), {});
    // Taken from the file's own text, not from the opened flow, so a tool gained or lost on
    // opening shows up as a difference.
    const auto before = HandedTools(original);
    const auto after = HandedTools(*saved);
    ASSERT_TRUE(before.ok()) << before.error().message();
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(*after, *before);
    ExpectOfferCounts(original, *before);
    ExpectOfferCounts(*saved, *after);
  }
}

// One model block between an input and an output, with these members; it talks to the
// scripted model.
std::string ModelFlow(const std::string& members) {
  // The members are pasted in as raw JSON after a comma, so they must be one or more complete
  // members with no comma at the end. The model block stays second in the list, and the checks
  // below read it as blocks[1].
  return R"({"name": "Tools", "blocks": [
    {"name": "ask", "type": "Input Channel Block"},
    {"name": "model", "type": "LLM Block", "client_provider": "Local", "client_model": "m", )" +
         members + R"(},
    {"name": "tell", "type": "Output Channel Block"}],
   "connections": [{"from_block": "ask", "to_blocks": ["model"], "type": 20007},
                   {"from_block": "model", "to_blocks": ["tell"], "type": 20009}],
   "providers": [{"name": "Local", "base_url": "http://127.0.0.1:9/v1", "api_type": "fake"}]})";
}

// The tool selections a file may hold, each opened and saved untouched: the block is handed
// the same tools before and after, the Studio's inspector, the flow pages and the model's
// request all count those, and a block that came without a pin flag is saved without one.
TEST_F(OpenAndSaveTest, ASelectionMeansTheSameBeforeAndAfterASave) {
  // The expected names are written in sorted order, because the lists they are compared with are
  // sorted first.
  struct Case {
    std::string why, members;
    std::vector<std::string> handed;
  } cases[] = {
      {"no flag and no names: no tool", R"("parameters": {})", {}},
      {"no flag, no parameters at all: no tool", R"("parameters": null)", {}},
      {"no flag, names: those tools",
       R"("tools": ["Orlune_gamma"], "parameters": {})",
       {"Orlune_gamma"}},
      {"flag false and no names: every tool",
       R"("parameters": {"toolSelectionPinned": false})",
       {"Orlune_alpha", "Orlune_beta", "Orlune_gamma"}},
      {"flag false with names: the names win",
       R"("tools": ["Orlune_beta"], "parameters": {"toolsPinned": "no"})",
       {"Orlune_beta"}},
      {"flag true with names",
       R"("tools": ["Orlune_beta", "Orlune_alpha"],
         "parameters": {"toolSelectionPinned": true})",
       {"Orlune_alpha", "Orlune_beta"}},
      {"a null flag keeps the block pinned", R"("parameters": {"toolSelectionPinned": null})", {}},
      {"names with blanks around them match no tool",
       R"("tools": [" Orlune_alpha ", "Orlune_beta"], "parameters": {"toolSelectionPinned": true})",
       {"Orlune_beta"}},
      {"names in the page's own copy are read trimmed",
       R"("parameters": {"tool_selection": {"pinned": true, "tools": [" Orlune_beta "]}})",
       {"Orlune_beta"}},
      {"a picked tool that is not loaded is missing",
       R"("tool_configs": [{"name": "Orlune_alpha", "settings_variant": "work"},
                          {"name": "Orlune_gone"}], "parameters": {})",
       {"Orlune_alpha"}},
      {"names as a parameter list",
       R"("parameters": {"tools": ["Orlune_gamma"]})",
       {"Orlune_gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = Write("case.orlune.gene.flow", ModelFlow(c.members));
    auto saved = OpenAndSave(path);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    const auto before = HandedTools(ModelFlow(c.members));
    const auto after = HandedTools(*saved);
    ASSERT_TRUE(before.ok() && after.ok());
    // Checked for the original text too, so a case whose expectation is wrong is not blamed on the
    // save.
    EXPECT_EQ(before->at("model"), c.handed);
    EXPECT_EQ(after->at("model"), c.handed);
    ExpectOfferCounts(*saved, *after);

    const auto stored = flowmanager::ParseFlowDocument(*saved);
    ASSERT_TRUE(stored.ok());
    const auto original = flowmanager::ParseFlowDocument(ModelFlow(c.members));
    // Only the presence of each flag is compared, not its value. Parameters may be null in the
    // file, so they are tested for being an object first.
    for (const char* flag : {"toolSelectionPinned", "toolsPinned"}) {
      const auto& was = original->blocks[1].parameters;
      const auto& is = stored->blocks[1].parameters;
      EXPECT_EQ(is.is_object() && is.contains(flag), was.is_object() && was.contains(flag)) << flag;
    }

    // The inspector of the reopened block asks the service, which counts as the pages do.
    const Json* model = nullptr;
    // The pointer leads into the fixture's nodes, which the next OpenAndSave replaces, so it is
    // used only within this round.
    for (const Json& node : nodes)
      if (node["id"] == "model") model = &node;
    ASSERT_NE(model, nullptr);
    const auto inspected = Service().GetNodeToolOffer(*model);
    ASSERT_TRUE(inspected.ok()) << inspected.error().message();
    EXPECT_EQ(inspected->count, static_cast<std::int64_t>(c.handed.size()));

    // And the model is sent exactly those.
    flowmanager::testing::FakeTurn reply;
    reply.text = "fine";
    // The reply has to be queued before the flow gets its input, because the model is asked while
    // that input is being handled.
    script->Add(reply);
    auto flow = flowmanager::LoadFlowFromStringWithDir(*saved, "", Services());
    ASSERT_TRUE(flow.ok()) << flow.error().message();
    // Bounds the run, so a flow that never finishes does not hold up the whole test program.
    ASSERT_TRUE((*flow)->SetTimeout(std::chrono::minutes(1)).ok());
    // The script is shared by all the cases and keeps earlier requests, so the new ones are
    // counted from here.
    const std::size_t sent = script->SendCount();
    ASSERT_TRUE((*flow)->Input(flowmanager::Value(std::string("hi"))).ok());
    const auto sends = script->Sends();
    // Exactly one request is expected: the scripted reply is plain text and calls no tool, so the
    // model is not asked again.
    ASSERT_EQ(sends.size(), sent + 1);
    std::vector<std::string> requested;
    for (const auto& tool : sends.back().tools)
      requested.push_back(tool.function.name);
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, c.handed);
  }
}

}  // namespace
}  // namespace serviceStudio
