// Opening flows into the Studio: refusals with their dialogs, one notice for what is
// missing, merges into the current flow, and gene flows from the registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "serviceStudio/import.h"
#include "serviceStudio/testing/fixture.h"
#include "servicekit/testing/recording_app.h"

namespace serviceStudio {
namespace {

using base::Json;
using servicekit::testing::RecordingApp;

// A file of LLM blocks by these names; `extra` goes into the document as it is.
std::string FlowOf(std::initializer_list<std::string> blocks, const std::string& extra = "") {
  std::string out =
      R"({"name": "Imported", "description": "From a file", "version": "4", "blocks": [)";
  bool first = true;
  for (const std::string& block : blocks) {
    // Each element is pasted in as raw JSON, so one string may also hold many blocks already
    // joined by commas.
    out += (first ? "" : ",") + block;
    first = false;
  }
  // The extra text lands after the closing bracket of the blocks, so it must be empty or begin
  // with its own comma.
  return out + "]" + extra + "}";
}
// The name is not escaped, so it must not hold quotes or backslashes. As in FlowOf, `more` has to
// bring its leading comma: Block("P") gives {"name": "P", "type": "LLM Block"}, and further
// members follow the type.
std::string Block(const std::string& name, const std::string& more = "") {
  return R"({"name": ")" + name + R"(", "type": "LLM Block")" + more + "}";
}

// Attaches a recording app to the Studio service, so that a test can answer the file dialogs and
// afterwards read what was shown to the person. The service gets a bare pointer to the app; a test
// that puts in one of its own has to take it out again before that one dies.
class OpenTest : public testing::StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    Service().SetApp(&app);
  }
  // Keeps the order of the flow's blocks, so comparisons with it also check that imported blocks
  // come after those already there.
  std::vector<std::string> BlockNamesOf(const flowmanager::Flow& flow) {
    std::vector<std::string> names;
    for (const auto& block : flow.GetBlocks())
      names.push_back(block->GetName());
    return names;
  }

  // Messages are read back by their event name: "modal.error" for refusals, "modal.info" for the
  // notice about missing providers and tools.
  RecordingApp app;
};

// Every case reaches ImportFlow with a readable file and is turned down by one of its three checks
// on names and IDs. The person sees a full sentence with advice, while the caller gets a shorter
// error, so both texts are compared.
TEST_F(OpenTest, RefusalsShowTheirTextAndLeaveTheCurrentFlow) {
  // The block "Input" is what the third case clashes with: its file says "input", and the refusal
  // gives the incoming spelling.
  Service().SetFlow(
      *flowmanager::LoadFlowFromStringWithDir(FlowOf({Block("Input")}), "", Services()));
  const auto before = Service().GetFlow();
  // Five drawn nodes share two IDs, X three times and Y twice. The refusal names each ID once, as
  // "X, Y".
  const std::string legacy_ids = R"(, "studio": {"layout": {"nodes": [
      {"id": "X", "data": {"name": "a"}}, {"id": "Y", "data": {"name": "b"}},
      {"id": "X", "data": {"name": "c"}}, {"id": "X", "data": {"name": "d"}},
      {"id": "Y", "data": {"name": "e"}}]}})";
  struct Case {
    std::string name, text, shown, error;
  } cases[] = {
      {"names that differ in case", FlowOf({Block("Writer"), Block("writer")}),
       "Duplicate node names detected: writer. Ensure every node has a unique name before "
       "loading the flow.",
       "duplicate node names detected: writer"},
      // Refused before the flow is built: the file's provider is not registered.
      {"one block name drawn as two nodes",
       FlowOf({Block("Twin", R"(, "parameters": {"name": "left"})"),
               Block("Twin", R"(, "parameters": {"name": "right"})")},
              R"(, "providers": [{"name": "Refused", "base_url": "http://127.0.0.1:9/v1",
                                  "api_type": "fake"}])"),
       "Duplicate node names detected: Twin. Ensure every node has a unique name before loading "
       "the flow.",
       "duplicate node names detected: Twin"},
      {"a name the current flow has", FlowOf({Block("input"), Block("Other")}),
       "Node names already exist in the current flow: input. Rename them before importing.",
       "node name overlap with existing flow: input"},
      {"ids", FlowOf({Block("Solo")}, legacy_ids),
       "Duplicate node IDs detected: X, Y. Ensure every node has a unique ID before loading the "
       "flow.",
       "duplicate node ids detected: X, Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = Service().OpenFlowFromPath(Write("refused.orlune.gene.flow", c.text));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.error);
    const auto shown = app.Payloads("modal.error");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), Json({{"message", c.shown}, {"source", "studio"}}));
    // Compares pointers: the service must still hold the very same flow object, not an equal one.
    EXPECT_EQ(Service().GetFlow(), before);
  }
  // The loop looks only at the last dialog, so the total is what would reveal a refusal that
  // showed two.
  EXPECT_EQ(app.Payloads("modal.error").size(), std::size(cases));
  EXPECT_FALSE(providers.GetProviderSnapshot("Refused"));
}

// These failures arise before ImportFlow reaches its first call of Refuse: in the checks for blank
// input, in the registry lookup, in reading the file or in parsing it. The caller gets the error
// alone.
TEST_F(OpenTest, WhatCannotBeReadFailsWithoutADialog) {
  // 100 000 blocks in 4 MB: refused on its count before a tree or a canvas is built (it cost
  // seconds and a gigabyte and more).
  std::string wide = Block("b0");
  // b0 is made outside the loop so that every later block can be added with a comma in front; the
  // names run up to b99999.
  for (int i = 1; i < 100000; ++i)
    wide += "," + Block("b" + std::to_string(i));
  wide = FlowOf({wide});
  // Each call is wrapped in a function because the table is built before the pipe, the huge file
  // and the registry entries exist; nothing is opened until the loop runs. The blanks in the
  // inputs matter: a path is trimmed only to see whether it is empty, so "/none " keeps its last
  // blank in the error, while a registry name is looked up trimmed and " Empty " finds "Empty".
  struct Case {
    std::function<base::Result<std::optional<FlowCanvasPayload>>()> open;
    std::string error;  // the start of it
  } cases[] = {
      {[&] { return Service().OpenFlowFromPath("  "); }, "empty file path"},
      {[&] { return Service().OpenFlowFromPath(dir.string() + "/none "); },
       "failed to read flow file " + dir.string() + "/none : open"},
      {[&] { return Service().OpenRegistryFlow(" "); }, "empty flow name"},
      {[&] { return Service().OpenRegistryFlow("planner"); },
       "flow not found in registry: planner"},
      {[&] { return Service().OpenRegistryFlow(" Empty "); },
       "registry flow has empty flow data: Empty"},
      // The line and column of a parse error are of no use without the file they are in.
      {[&] { return Service().OpenFlowFromPath(Write("bad.orlune.gene.flow", "{")); },
       "failed to parse flow file " + dir.string() + "/bad.orlune.gene.flow: "},
      {[&] { return Service().OpenRegistryFlow("Broken"); }, "failed to parse gene flow Broken: "},
      {[&] { return Service().OpenFlowFromPath(Write("wide.orlune.gene.flow", wide)); },
       "failed to parse flow file " + dir.string() +
           "/wide.orlune.gene.flow: flow holds more than 5000 blocks"},
      {[&] { return Service().OpenRegistryFlow("Wide"); },
       "failed to parse gene flow Wide: flow holds more than 5000 blocks"},
      // Refused before reading: a pipe would block the call, a device never end.
      {[&] { return Service().OpenFlowFromPath(dir.string() + "/pipe.orlune.gene.flow"); },
       "failed to read flow file " + dir.string() + "/pipe.orlune.gene.flow: read " + dir.string() +
           "/pipe.orlune.gene.flow: not a regular file"},
      {[&] { return Service().OpenFlowFromPath("/dev/zero"); },
       "failed to read flow file /dev/zero: read /dev/zero: not a regular file"},
      // Refused by its size before a byte is read: 2 GiB would cost as much memory.
      {[&] { return Service().OpenFlowFromPath(dir.string() + "/huge.orlune.gene.flow"); },
       "failed to read flow file " + dir.string() + "/huge.orlune.gene.flow: read " + dir.string() +
           "/huge.orlune.gene.flow: larger than 67108864 bytes"},
  };
  ASSERT_EQ(::mkfifo((dir / "pipe.orlune.gene.flow").c_str(), 0600), 0);
  // Only one byte is written and the file is then extended to 2147483648 bytes, far above the
  // limit of 67108864. The cast to uintmax_t is needed since 2 << 30 does not fit a 32-bit int.
  std::filesystem::resize_file(Write("huge.orlune.gene.flow", "{"), std::uintmax_t{2} << 30);
  // Registered with a capital P, so that the case asking for "planner" shows that the lookup minds
  // case.
  registries.RegisterFlow({.name = "Planner", .flow_data = FlowOf({Block("P")})});
  registries.RegisterFlow({.name = "Empty", .flow_data = " \n"});
  registries.RegisterFlow({.name = "Wide", .flow_data = wide});
  registries.RegisterFlow({.name = "Broken", .flow_data = "{\"blocks\": ["});
  for (const Case& c : cases) {
    auto opened = c.open();
    ASSERT_FALSE(opened.ok()) << c.error;
    // Only the start is compared, which leaves the wording of the system's and the JSON parser's
    // own messages open.
    EXPECT_EQ(opened.error().message().substr(0, c.error.size()), c.error);
  }
  EXPECT_TRUE(app.Payloads("modal.error").empty());
}

TEST_F(OpenTest, MissingProvidersAndToolsMakeOneNoticeAndTheImportGoesOn) {
  // At least one tool has to be on offer for missing ones to be reported at all; the next test
  // shows the other side. This one is named "Orlune_known" in the block and draws no warning.
  OfferTool("known");
  auto opened = Service().OpenFlowFromPath(
      Write("warn.orlune.gene.flow",
            FlowOf({
                Block("Asker", R"(, "client_provider": "Nowhere", "client_model": "m",
                         "tools": ["Orlune_known", "Orlune_ghost", "Orlune_spirit"])"),
                Block("Local one", R"(, "client_provider": "Local", "client_model": "m")"),
            })));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // Two levels are checked: the result is no error, and the optional inside it holds a payload,
  // which it would not after a cancelled dialog.
  ASSERT_TRUE(*opened);
  const auto notices = app.Payloads("modal.info");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["source"], "studio");
  // Providers come first and tools second, with an empty line between the two parts. "Local one"
  // gets no line, since its provider is registered.
  EXPECT_EQ(notices[0]["message"],
            "Provider availability issues:\n"
            " - Node \"Asker\" references unavailable provider \"Nowhere\".\n\n"
            "Tool availability issues:\n"
            " - Node \"Asker\" references unavailable tool \"Orlune_ghost\".\n"
            " - Node \"Asker\" references unavailable tool \"Orlune_spirit\".");
  EXPECT_EQ(BlockNamesOf(*Service().GetFlow()), (std::vector<std::string>{"Asker", "Local one"}));
}

// With no tools on offer the unknown "Orlune_x" is passed over in silence. The tool part is then
// empty, so the notice must also end without the empty line that would separate the parts.
TEST_F(OpenTest, WithoutAnyToolOfferedOnlyProvidersAreReported) {
  auto opened = Service().OpenFlowFromPath(Write(
      "warn.orlune.gene.flow",
      FlowOf({
          Block("Asker",
                R"(, "client_provider": "Nowhere", "client_model": "m", "tools": ["Orlune_x"])"),
      })));
  ASSERT_TRUE(opened.ok());
  const auto notices = app.Payloads("modal.info");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["message"],
            "Provider availability issues:\n"
            " - Node \"Asker\" references unavailable provider \"Nowhere\".");
}

// Imports twice in a row, first into the flow left by a reset and then into the result. The
// payload returned to the page describes the file, while the flow held by the service keeps its
// own name and version and gathers the blocks, inputs and positions of both files.
TEST_F(OpenTest, AnOpenedFlowJoinsTheEmptyOrTheCurrentFlow) {
  Service().ResetFlowState();
  // The colour belongs to an edge from A to a B that this file does not hold. The second import
  // brings a B but no such edge, and the last check wants no colour left over.
  auto first = Service().OpenFlowFromPath(Write(
      "a.orlune.gene.flow",
      FlowOf({Block("A")},
             R"(, "inputs": ["In"], "studio": {"layout": {"nodePositions": {"A": {"x": 5, "y": 6}},
          "edgeColors": {"A->B": "#f00"}}})")));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->name, "Imported") << "the page shows the file's own name";
  EXPECT_EQ((*first)->version, "4");
  auto current = Service().GetFlow();
  EXPECT_EQ(current->GetName(), "Studio Default Flow");
  EXPECT_EQ(current->GetVersion(), "draft");
  EXPECT_EQ(BlockNamesOf(*current), std::vector<std::string>{"A"});

  auto second = Service().OpenFlowFromPath(Write(
      "b.orlune.gene.flow",
      FlowOf(
          {Block("B")},
          R"(, "inputs": [" In ", "Other "], "studio": {"layout": {"nodePositions": {"B": {"x": 7, "y": 8}}}})")));
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_EQ((*second)->nodes.size(), 1u) << "the page adds the imported nodes alone";
  current = Service().GetFlow();
  EXPECT_EQ(current->GetName(), "Studio Default Flow");
  EXPECT_EQ(BlockNamesOf(*current), (std::vector<std::string>{"A", "B"}));
  // " In " equals the existing "In" once trimmed and is dropped, while "Other " is new and is
  // added without its blank.
  EXPECT_EQ(current->GetStoredForm().inputs, (flowmanager::TextList{"In", "Other"}));
  const auto layout = LayoutStateOf(*current);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->PositionFor("A"), (StudioNodePosition{5, 6}));
  EXPECT_EQ(layout->PositionFor("B"), (StudioNodePosition{7, 8}));
  EXPECT_TRUE(layout->edge_colors.empty());
}

// Calls the merge directly, because ImportFlow would refuse the repeated "Painter" by its name
// check before any merge. What is tested here is that the loader's own reason survives under the
// prefix "load merged flow".
TEST_F(OpenTest, AMergeThatDoesNotLoadNamesItsCause) {
  auto current = flowmanager::LoadFlowFromStringWithDir(
      R"({"name": "c", "blocks": [{"name": "Painter", "type": "Generate Image Block"}]})", "",
      Services());
  ASSERT_TRUE(current.ok()) << current.error().message();
  struct Case {
    std::string name, incoming, error;  // the start of it
  } cases[] = {
      {"an edge of a kind the image block refuses",
       FlowOf({Block("Writer")}, R"(, "connections": [{"from_block": "Writer",
                                    "to_blocks": ["Painter"], "type": 20009}])"),
       "load merged flow: failed to create connection from Writer to [Painter]"},
      {"a block named as one of the current flow's", FlowOf({Block("Writer"), Block("Painter")}),
       "load merged flow: failed to add block Painter: block with name Painter already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = MergeFlowDefinitions(current->get(), c.incoming, Services());
    ASSERT_FALSE(merged.ok());
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(merged.error().message().rfind(c.error, 0), 0u) << merged.error().message();
  }
  EXPECT_EQ(MergeFlowDefinitions(current->get(), "", Services()).error().message(),
            "incoming flow data is empty");
  // Entries are compared trimmed: " b" stays as the first list spells it, " b " is dropped as its
  // duplicate, "c " is added as "c", and the empty entry vanishes.
  EXPECT_EQ(MergeStringSets({"a", " b"}, {" b ", "c ", ""}),
            (flowmanager::TextList{"a", " b", "c"}));
}

// Listing sorts by a lowered key but returns each name as it was registered. Opening trims the
// name and then needs the exact spelling: " Alpha " is found and "alpha" is not.
TEST_F(OpenTest, GeneFlowsAreListedWithoutRegardToCaseAndOpenedByExactName) {
  EXPECT_TRUE(Service().ListRegistryFlows().empty());
  for (const char* name : {"beta", "Alpha", "gamma"})
    registries.RegisterFlow({.name = name,
                             .description = std::string(name) + " flow",
                             .flow_data = FlowOf({Block(std::string(name) + " block")})});
  std::vector<std::string> listed;
  for (const auto& item : Service().ListRegistryFlows())
    listed.push_back(item.name);
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(Service().ListRegistryFlows()[0].ToJson(),
            base::OrderedJson({{"name", "Alpha"}, {"description", "Alpha flow"}}));

  Service().ResetFlowState();
  auto opened = Service().OpenRegistryFlow(" Alpha ");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(BlockNamesOf(*Service().GetFlow()), std::vector<std::string>{"Alpha block"});
  EXPECT_FALSE(Service().OpenRegistryFlow("alpha").ok());
}

TEST_F(OpenTest, TheOpenDialogOffersFlowFilesInTheFlowsFolder) {
  // Set before the dialog opens, as the folder is where the dialog must start; the checks below
  // also want it to have been created by then.
  flows_dir = (dir / "Flows").string();
  // No answer has been prepared, so the dialog yields no path. OpenFlow treats that as a success
  // without a payload, not as an error.
  EXPECT_FALSE(Service().OpenFlow("default").value()) << "cancelled: nothing opened";
  const auto requests = app.OpenRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Open flow file");
  EXPECT_EQ(requests[0].directory, flows_dir);
  EXPECT_TRUE(std::filesystem::is_directory(flows_dir)) << "made for the dialog";
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].display_name, "Orlune Flows");
  EXPECT_EQ(requests[0].filters[0].patterns, std::vector<std::string>{"*.orlune.gene.flow"});
  EXPECT_FALSE(requests[0].multiple);
  EXPECT_FALSE(requests[0].folders);

  Service().ResetFlowState();
  app.AnswerOpenDialog(
      std::vector<std::string>{Write("Flows/x.orlune.gene.flow", FlowOf({Block("X")}))});
  auto opened = Service().OpenFlow("default");
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(*opened);
  EXPECT_EQ(BlockNamesOf(*Service().GetFlow()), std::vector<std::string>{"X"});
}

// Another call replaces the current flow while the person picks a file: the import must
// not throw that flow away, and says so.
TEST_F(OpenTest, AFlowReplacedDuringTheImportFailsIt) {
  // Runs a callback while the file dialog is open. OpenFlow has by then taken its snapshot of the
  // current flow but has not read the file, so a change made here has to be caught by the revision
  // check at the end of ImportFlow.
  class Interrupting : public RecordingApp {
   public:
    std::function<void()> meanwhile;
    base::Result<std::vector<std::string>> OpenFileDialog(
        platform::webview::OpenDialogOptions o) override {
      meanwhile();
      return RecordingApp::OpenFileDialog(std::move(o));
    }
  } interrupting;
  const auto replacement = flowmanager::NewFlow("Set meanwhile", "", "1");
  interrupting.meanwhile = [&] { Service().SetFlow(replacement); };
  interrupting.AnswerOpenDialog(
      std::vector<std::string>{Write("x.orlune.gene.flow", FlowOf({Block("X")}))});
  Service().SetApp(&interrupting);
  auto opened = Service().OpenFlow("default");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "current flow changed during import");
  // The flow set during the dialog must remain, and the imported block X must not have found its
  // way into the service.
  EXPECT_EQ(Service().GetFlow(), replacement);
  ASSERT_EQ(interrupting.Payloads("modal.error").size(), 1u);
  // The app is a local of this test and dies before the fixture does, so the service must not keep
  // a pointer to it.
  Service().SetApp(nullptr);
}

// The flow settings change the current flow in place; a rename that lands while the
// import builds the merged flow must not be undone by it. The merged flow's first client
// for "Hook" is made while the merge loads, which is where the rename lands here.
TEST_F(OpenTest, SettingsChangedDuringTheMergeFailTheImport) {
  // Empty for now, so that loading the first flow below makes its client without setting anything
  // off. The provider's factory holds it by reference and sees the callback assigned later.
  std::function<void()> meanwhile;
  ASSERT_TRUE(
      providers
          .RegisterAPIType(
              "hook",
              [&](const std::string& provider, const std::string&, const std::string&,
                  const std::string& model, const std::string&, const std::string&,
                  const clients::ClientConfig&) -> base::Result<providers::LLMProviderPtr> {
                // The callback is taken out before it runs, so it fires once even if the merge
                // asks for more clients of this provider.
                if (meanwhile) std::exchange(meanwhile, nullptr)();
                return providers::LLMProviderPtr(
                    std::make_shared<flowmanager::testing::FakeClient>(script, provider, model));
              },
              {})
          .ok());
  ASSERT_TRUE(providers.RegisterProvider("Hook", "http://127.0.0.1:9/v1", "", "", "hook", "").ok());
  // A separate cache for the first load. Had that client gone into the service's cache, the merge
  // could reuse it and the factory, where the rename is triggered, would not be called.
  flowmanager::LLMClientCache elsewhere;
  auto current = flowmanager::LoadFlowFromStringWithDir(
      FlowOf({Block("Painter", R"(, "client_provider": "Hook", "client_model": "m")")}), "",
      {&providers, &tools, &elsewhere});
  ASSERT_TRUE(current.ok()) << current.error().message();
  Service().SetFlow(*current);
  ASSERT_TRUE(Service().SetFlowMetadata("Before", "", "1").ok());

  // Armed only after the current flow has been loaded, set and given its first name, so the next
  // client made for "Hook" is the one the merge needs.
  meanwhile = [&] { ASSERT_TRUE(Service().SetFlowMetadata("Renamed meanwhile", "", "2").ok()); };
  auto opened = Service().OpenFlowFromPath(Write("x.orlune.gene.flow", FlowOf({Block("X")})));
  // An emptied callback proves that the rename happened inside the import; without this check a
  // failure for some other reason would be harder to tell apart.
  EXPECT_FALSE(meanwhile) << "the rename ran during the merge";
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "current flow changed during import");
  // The rename changed the same object in place, so comparing flow pointers could not have told
  // the import about it; the revision number does. Name and version then show that the later
  // settings were kept.
  EXPECT_EQ(Service().GetFlow(), *current);
  EXPECT_EQ(Service().GetFlow()->GetName(), "Renamed meanwhile");
  EXPECT_EQ(Service().GetFlow()->GetVersion(), "2");
}

}  // namespace
}  // namespace serviceStudio
