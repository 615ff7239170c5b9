// The canvas, open and save methods as the Studio page calls them: arguments as a JSON
// array, answers as JSON.
#include <gtest/gtest.h>

#include "serviceStudio/testing/fixture.h"
#include "servicekit/testing/recording_app.h"

namespace serviceStudio {
namespace {

using base::Json;

// Shared base of the tests here. Call reaches a service method by its bound name, so a renamed or
// dropped binding fails a test even when the C++ method behind it still works.
class PageCallsTest : public testing::StudioTest {
 protected:
  base::Result<Json> Call(const std::string& method, Json args) {
    // Binding waits for the first Call and is then kept for the whole test. A test can therefore
    // set fixture members such as flows_dir before anything is bound, and later calls reach the
    // same functions.
    if (!bound) bound = BindStudioService(Service());
    for (const auto& [name, fn] : bound->methods)
      if (name == method) return fn(args);
    // An unbound name is recorded as a failure and also answered as an error, so a test that
    // expects some error cannot pass just because the method is missing.
    ADD_FAILURE() << method << " is not bound";
    return base::Error("not bound");
  }
  std::optional<platform::webview::BoundService> bound;
};

TEST_F(PageCallsTest, OpenEditAndConvertThroughTheBoundMethods) {
  const std::string path = Write("p.orlune.gene.flow", R"({"name": "Page flow", "blocks": [
      {"name": "In", "type": "Input Channel Block"},
      {"name": "Out", "type": "Output Channel Block"}],
    "connections": [{"from_block": "In", "to_blocks": ["Out"], "type": 20007}]})");
  auto opened = Call("OpenFlowFromPath", {path});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ((*opened)["name"], "Page flow");
  ASSERT_EQ((*opened)["nodes"].size(), 2u);
  EXPECT_EQ((*opened)["nodes"][0]["id"], "In");
  // The handle is put together from the source block's name, the direction and the connection's
  // type: "In", "out" and 20007 from the file give this text.
  EXPECT_EQ((*opened)["connections"][0]["sourceHandle"], "In-out-default-connection-20007");
  EXPECT_FALSE(opened->contains("default_tool_permission"));

  // The blanks around the name are there on purpose: the saved text further down must carry
  // "Named", so the name is trimmed, and it replaces the "Page flow" read from the file.
  EXPECT_EQ(*Call("SetFlowMetadata", {" Named ", "About", "3"}), Json(nullptr));
  EXPECT_EQ(*Call("SetFlowDefaultToolPermission", {{{"path_readonly", {"/ro"}}}}), Json(nullptr));
  EXPECT_EQ(*Call("GetFlowDefaultToolPermission", Json::array()),
            Json::parse(R"({"path_readonly": ["/ro"]})"));
  // The page passes only nodes and connections. The name comes from the metadata set above, which
  // the service holds between calls.
  auto text = Call("FlowToSaveFormat", {"default", (*opened)["nodes"], (*opened)["connections"]});
  ASSERT_TRUE(text.ok()) << text.error().message();
  auto stored = flowmanager::ParseFlowDocument(text->get<std::string>());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->name, "Named");
  EXPECT_EQ(stored->connections.size(), 1u);
  // Null takes the permission away again, and the getter then answers null rather than an empty
  // object.
  EXPECT_EQ(*Call("SetFlowDefaultToolPermission", {nullptr}), Json(nullptr));
  EXPECT_EQ(*Call("GetFlowDefaultToolPermission", Json::array()), Json(nullptr));

  EXPECT_EQ(Call("DebugFlow", {"default", (*opened)["nodes"], Json::array()}).error().message(),
            "workbench service is not available");
  // An empty canvas is refused on saving, although FlowToSaveFormat converts one, as the import
  // test below relies on.
  EXPECT_EQ(Call("SaveFlow", {"default", Json::array(), Json::array()}).error().message(),
            "cannot save flow default without nodes");
  EXPECT_EQ(*Call("OpenFlow", {"default"}), Json(nullptr)) << "no window shell, no dialog";
  EXPECT_EQ(*Call("DialogSaveFlow", Json::array()), "");
  EXPECT_EQ(*Call("IsDarwin", Json::array()), false);
  EXPECT_EQ(*Call("ListRegistryFlows", Json::array()), Json::array());
}

// The page counts a save as one only when a file was written.
TEST_F(PageCallsTest, ASaveAnswersTheFileWrittenAndACancelNothing) {
  auto opened = Call("OpenFlowFromPath", {Write("p.orlune.gene.flow", R"({"name": "Page flow",
      "blocks": [{"name": "In", "type": "Input Channel Block"}]})")});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const Json args = {"default", (*opened)["nodes"], (*opened)["connections"]};
  servicekit::testing::RecordingApp app;
  Service().SetApp(&app);
  // No dialog answer has been scripted yet, which stands for a person who cancels: the call
  // succeeds with null, not with an error or an empty path.
  EXPECT_EQ(*Call("SaveFlow", args), Json(nullptr));
  const std::string path = (dir / "saved").string();
  // The scripted path has no suffix, so the answer below also shows that the flow suffix is added:
  // "saved" becomes "saved.orlune.gene.flow".
  app.AnswerSaveDialog(path);
  EXPECT_EQ(*Call("SaveFlow", args), path + ".orlune.gene.flow");
  // The app is a local of this test while the service belongs to the fixture, so the pointer is
  // taken back before the app is destroyed.
  Service().SetApp(nullptr);
}

// The import as the page makes it: the canvas set as the current flow first, so that the
// service's refusal of clashing names judges the file against the canvas, not against the
// flow last opened, and a refused import leaves the canvas's flow as it was.
TEST_F(PageCallsTest, TheCanvasSetAsTheCurrentFlowDecidesWhichImportedNamesClash) {
  const std::string opened = Write("p.orlune.gene.flow", R"({"name": "Page flow", "blocks": [
      {"name": "In", "type": "Input Channel Block"},
      {"name": "Out", "type": "Output Channel Block"}]})");
  // Names clash whatever their case. "out" would clash with the "Out" of the file opened first,
  // and "done" with the "Done" of the canvas, so the name in the refusal tells which flow was used
  // for the judgement.
  const std::string incoming = Write("q.orlune.gene.flow", R"({"name": "Incoming", "blocks": [
      {"name": "out", "type": "Input Channel Block"},
      {"name": "done", "type": "Output Channel Block"}]})");
  ASSERT_TRUE(Call("OpenFlowFromPath", {opened}).ok());
  auto block_names = [&] {
    std::vector<std::string> names;
    for (const auto& block : Service().GetFlow()->GetBlocks())
      names.push_back(block->GetName());
    return names;
  };
  // A canvas becomes the current flow in two steps, as text and then through SetFlow. The ASSERTs
  // leave only this lambda, which is why its callers wrap it in ASSERT_NO_FATAL_FAILURE.
  auto set_canvas = [&](const Json& nodes) {
    auto text = Call("FlowToSaveFormat", {"default", nodes, Json::array()});
    ASSERT_TRUE(text.ok()) << text.error().message();
    ASSERT_TRUE(Call("SetFlow", {*text}).ok());
  };

  // "Out" was renamed "Done" on the canvas.
  ASSERT_NO_FATAL_FAILURE(set_canvas(Json::parse(R"([
      {"id": "In", "type": "inputBlock", "data": {"blockType": "inputBlock", "name": "In"}},
      {"id": "Done", "type": "outputBlock", "data": {"blockType": "outputBlock", "name": "Done"}}])")));
  EXPECT_EQ(Call("OpenFlowFromPath", {incoming}).error().message(),
            "node name overlap with existing flow: done");
  // Read from the service after the refusal: neither of the incoming blocks was added and neither
  // canvas block was lost.
  EXPECT_EQ(block_names(), (std::vector<std::string>{"In", "Done"}));

  // An empty canvas clashes with nothing.
  ASSERT_NO_FATAL_FAILURE(set_canvas(Json::array()));
  ASSERT_TRUE(Call("OpenFlowFromPath", {incoming}).ok());
  EXPECT_EQ(block_names(), (std::vector<std::string>{"out", "done"}));

  // A block that does not build yet leaves no flow to set, and says which.
  auto half_built = Call("FlowToSaveFormat", {"default", Json::parse(R"([{"id": "Calc",
      "data": {"blockType": "Expression Block", "name": "Calc", "expression": "1 +"}}])"),
                                              Json::array()});
  // The expression "1 +" lacks its right operand, so the conversion itself fails and there is no
  // text that could be passed to SetFlow.
  ASSERT_FALSE(half_built.ok());
  EXPECT_TRUE(half_built.error().message().starts_with("create block for node Calc: "))
      << half_built.error().message();
}

// The lists, inventories and checks as the page calls them; "nothing found" is null where
// the page expects null.
TEST_F(PageCallsTest, ListsInventoriesAndChecksThroughTheBoundMethods) {
  flows_dir = dir.string();
  data_dir = "";
  Write("a.orlune.gene.flow", R"({"name": "A flow"})");
  EXPECT_EQ((*Call("ListRecentFlows", {1}))[0]["name"], "a.orlune.gene.flow");
  // A limit that is no number is not an error. Only one file exists at this point, so the size
  // says nothing yet about the default.
  EXPECT_EQ((*Call("ListRecentFlows", {"not a number"})).size(), 1u);
  for (int i = 0; i < 6; ++i)
    Write("more" + std::to_string(i) + ".orlune.gene.flow", "{}");
  // Seven files exist now. 2.9 is cut to 2, while null and numbers far outside the integer range
  // give the default of 5. Converting such a double straight to an integer would be undefined in
  // C++.
  for (const auto& [limit, listed] : std::vector<std::pair<Json, std::size_t>>{
           {2.9, 2u}, {1e300, 5u}, {-1e300, 5u}, {Json(nullptr), 5u}}) {
    EXPECT_EQ((*Call("ListRecentFlows", {limit})).size(), listed) << limit;
  }
  EXPECT_EQ((*Call("ListAllFlows", Json::array())).size(), 7u);
  // The same file goes by its flow's own name here, but by its file name in ListRecentFlows above.
  EXPECT_EQ((*Call("GetAvailableFlowFiles", Json::array()))[0]["name"], "A flow");
  EXPECT_EQ(*Call("GetToolInventory", Json::array()), Json(nullptr));
  EXPECT_EQ(*Call("GetDataspaceInventory", Json::array()), Json(nullptr));
  EXPECT_EQ(*Call("GetAvailableIcons", Json::array()), Json::array());
  EXPECT_EQ(*Call("GetToolVariants", {"gene"}),
            Json::parse(R"({"settings_variants": [""], "secrets_variants": [""]})"));
  EXPECT_EQ((*Call("GetBlockPalette", Json::array())).size(), 9u);

  EXPECT_EQ(*Call("LintConnectionFilter", {"messageSize > 1"}), Json::array());
  EXPECT_EQ((*Call("LintConnectionFilter", {"nope"}))[0],
            Json({{"line", 1},
                  {"column", 1},
                  {"message", "unknown name nope (1:1)"},
                  {"severity", "error"}}));
  // The text the filter check has just refused passes here: an unknown name is an error in a
  // filter but not in an expression.
  EXPECT_EQ(*Call("LintExpression", {"nope"}), Json::array());
  EXPECT_EQ(
      *Call("ValidateRegexPatterns", Json::array({Json::array({"", "("})})),
      Json({{"valid", false}, {"error", "Invalid regex pattern on line 2: \"(\"\nmissing ): ("}}));
  // The file holds a name and no blocks, so it is a readable flow that still cannot serve as an
  // agent.
  EXPECT_EQ((*Call("ValidateAgentReference", {"a.orlune.gene.flow"}))["error"],
            "Flow has no Input block");

  // The short kind "LLM" comes back as the full type name, just as "undo" does below.
  EXPECT_EQ(*Call("NewNodeInFlow", {"LLM", {{"x", 1}, {"y", 2}}}), "created new LLM Block node");
  EXPECT_EQ(*Call("SaveNodeEdits", {{{"node_id", "n"}, {"block_type", "undo"}}}),
            "saved Undo Block for node n");
  EXPECT_EQ(Call("SaveNodeEdits", {{{"block_type", "undo"}}}).error().message(), "missing node id");
  EXPECT_EQ(*Call("UpdateNodePosition", {"n", {{"x", 1}, {"y", 2}}}), Json(nullptr));
  // Too few arguments must come back as an error the page can show, not as a read past the end of
  // the array.
  EXPECT_EQ(Call("DeleteNode", Json::array()).error().message(), "missing node id");
  EXPECT_EQ(Call("NewConnection", {"e", "a"}).error().message(), "missing connection parameters");
  EXPECT_EQ(*Call("DeleteConnection", {"e", true}), Json(nullptr));
  EXPECT_EQ(Call("SetConnectionFilter", {"", "x"}).error().message(), "missing connection id");
}

}  // namespace
}  // namespace serviceStudio
