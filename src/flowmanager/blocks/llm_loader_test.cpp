// LLM blocks that come from flow files: clients through the provider registry
// and the client cache, tool selections, pin flags, and saving.
#include <gtest/gtest.h>

#include <atomic>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/testing/llm_fixture.h"
#include "flowmanager/loader.h"
#include "providers/registry.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

// Document puts this provider into each flow it builds. Its type "fake" is the one SetUp
// registers, so a block that names "Local" talks to the script.
const char* kProvider =
    R"([{"name": "Local", "base_url": "http://127.0.0.1:9/v1", "api_type": "fake"}])";

// `rest` is raw JSON for further fields, without a leading comma, since one is added here when it
// isn't empty. The default parameters matter too: SavedNumbersAndTheSharedClientComeBack expects
// their 2 and 3 back.
std::string LLMBlock(const std::string& name, const std::string& rest,
                     const std::string& parameters = R"({"retries": 2, "retrywait": 3})") {
  return R"({"name": ")" + name + R"(", "type": "LLM Block", "parameters": )" + parameters +
         (rest.empty() ? "" : ", " + rest) + "}";
}

// Joins texts that are already JSON and escapes nothing, so each block and the connections must be
// valid JSON on their own.
std::string Document(const std::vector<std::string>& blocks,
                     const std::string& connections = "[]") {
  std::string list = "[";
  // The list starts as "[", so a size above 1 means that a block is already in it and a comma is
  // due.
  for (const auto& block : blocks)
    list += (list.size() > 1 ? ", " : "") + block;
  return R"({"name": "F", "description": "", "version": "1", "blocks": )" + list +
         R"(], "connections": )" + connections + R"(, "providers": )" + kProvider + "}";
}

// Gives each test its own registry, tool manager, client cache and script, and loads flows against
// those. What one test registers there doesn't reach the next; only a test that touches the
// process's tool manager has to clean up after itself.
class LLMLoading : public ::testing::Test {
 protected:
  // Runs before any load, because the documents name block kinds and the "fake" API type, which
  // have to be registered by then. The tool added as "load_known" is the one that blocks later
  // pick as "internal_load_known".
  void SetUp() override {
    ASSERT_TRUE(RegisterBlockKinds().ok());
    ASSERT_TRUE(testing::RegisterFakeAPIType(registry, script).ok());
    std::function<base::Result<std::string>(const toolmanager::Metadata&)> known =
        [](const toolmanager::Metadata&) -> base::Result<std::string> { return std::string("ok"); };
    ASSERT_TRUE(AddInternalToolWithOptions(tools, "load_known", "", known, {}, std::nullopt).ok());
  }

  // Records a failed load and returns null, so callers must assert on the result before they use
  // it. The error text is read only when the check fails, since the streamed part of a gtest check
  // runs only then.
  std::shared_ptr<Flow> Load(const std::string& text) {
    auto flow = LoadFlowFromStringWithDir(text, "", {&registry, &tools, &clients});
    EXPECT_TRUE(flow.ok()) << flow.error().message();
    return flow.ok() ? *flow : nullptr;
  }

  // in -> "talk", an LLM block on the scripted model with `more` fields -> out.
  std::shared_ptr<Flow> LoadTalk(const std::string& more = "") {
    // `more` is pasted straight after the model field, so it has to start with its own comma, as
    // in `, "tools": [...]`. The LLM block is second in the list, which is why tests reach it as
    // LLM(*flow, 1).
    return Load(
        Document({R"({"name": "in", "type": "Input Channel Block", "parameters": null})",
                  LLMBlock("talk", R"("client_provider": "Local", "client_model": "m")" + more),
                  R"({"name": "out", "type": "Output Channel Block", "parameters": null})"},
                 R"([{"from_block": "in", "to_blocks": ["talk"], "type": 20007},
            {"from_block": "talk", "to_blocks": ["out"], "type": 20009}])"));
  }

  // The text of the run's one answer; empty when the run fails.
  std::string Ask(Flow& flow, const std::string& text) {
    EXPECT_TRUE(flow.SetTimeout(std::chrono::hours(1)).ok());
    auto answers = flow.Input(Value(text));
    // The ASSERT macros work only in functions that return void, so failures are recorded by hand
    // and an empty text is returned. The size check below also guards the call to front().
    if (!answers.ok()) {
      ADD_FAILURE() << answers.error().message();
      return "";
    }
    if (answers->size() != 1u) {
      ADD_FAILURE() << answers->size() << " answers";
      return "";
    }
    return std::get<const LLMFlowMessagePayload*>(answers->front()->GetPayload())->message;
  }

  // `at` is the block's place in the document. A place past the end throws, and a block of another
  // kind gives null.
  std::shared_ptr<BlockLLMDefault> LLM(Flow& flow, std::size_t at) {
    return std::dynamic_pointer_cast<BlockLLMDefault>(flow.GetBlocks().at(at));
  }

  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  secretsmanager::testing::FakeKeyring keyring;
  // The vault fetches the keyring through `this`, and the registry is built from the vault. Keep
  // the members in this order: they are constructed from top to bottom and destroyed in reverse.
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry registry{vault};
  toolmanager::ToolManager tools;
  LLMClientCache clients;
};

TEST_F(LLMLoading, SavedNumbersAndTheSharedClientComeBack) {
  const std::string client = R"("client_provider": "Local", "client_model": "m")";
  auto flow = Load(Document({LLMBlock("a", client), LLMBlock("b", client)}));
  ASSERT_NE(flow, nullptr);
  auto a = LLM(*flow, 0);
  auto b = LLM(*flow, 1);
  // The file stores 2 and 3 as floats; they still set the block.
  EXPECT_EQ(a->Retries(), 2);
  EXPECT_EQ(a->RetryWait(), 3);
  // Has to come first, since two missing clients would also compare equal. The next check compares
  // pointers, so it asks for one shared client and not for two alike.
  ASSERT_NE(a->GetBlockClient(), nullptr);
  EXPECT_EQ(a->GetBlockClient(), b->GetBlockClient());

  // Each block with a client lists its provider, so one provider shows twice.
  const std::string saved = SaveToString(*flow, registry).value();
  const auto document = base::Json::parse(saved);
  ASSERT_EQ(document["providers"].size(), 2u);
  EXPECT_EQ(document["providers"][0], document["providers"][1]);
  EXPECT_EQ(document["providers"][0]["api_type"], "fake");
  // Loads the saved text into the same registry, which already knows "Local" and now meets it
  // twice more in the document. The count below shows that neither the repeat nor the second load
  // adds another entry.
  ASSERT_NE(Load(saved), nullptr);
  const auto snapshots = registry.ListProviderSnapshots();
  EXPECT_EQ(std::count_if(snapshots.begin(), snapshots.end(),
                          [](const auto& p) { return p.name == "Local"; }),
            1);
}

// The provider is known but the model is empty, and that alone leaves the block without a client.
// Loading still succeeds; the run then yields a message whose reason names the cause, and the
// empty list of sends shows that the model was never asked.
TEST_F(LLMLoading, AProviderWithoutModelGivesNoClient) {
  auto flow = Load(Document({LLMBlock("a", R"("client_provider": "Local", "client_model": "")")}));
  ASSERT_NE(flow, nullptr);
  auto block = LLM(*flow, 0);
  EXPECT_EQ(block->GetBlockClient(), nullptr);
  ExecuteResult result = block->Execute(NewLLMFlowMessage("", "hi", "", {}));
  EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(result.message->GetPayload())->reason,
            "client_not_configured");
  EXPECT_TRUE(script->Sends().empty());
}

// Built-in providers register in the background at start-up: a flow loaded
// before its provider is there answers as unconfigured, and reaches the model
// at the first run after the provider came.
TEST_F(LLMLoading, ABlockFindsAProviderRegisteredAfterTheLoad) {
  // Written out instead of using LoadTalk, because the block names a provider that the document
  // doesn't carry and its link to "out" has type 20007. Both the unconfigured answer and the later
  // reply arrive over that link.
  auto flow =
      Load(Document({R"({"name": "in", "type": "Input Channel Block", "parameters": null})",
                     LLMBlock("talk", R"("client_provider": "Later", "client_model": "m")"),
                     R"({"name": "out", "type": "Output Channel Block", "parameters": null})"},
                    R"([{"from_block": "in", "to_blocks": ["talk"], "type": 20007},
          {"from_block": "talk", "to_blocks": ["out"], "type": 20007}])"));
  ASSERT_NE(flow, nullptr);
  // A provider that can't be found is no load error: the flow exists, and only the client is
  // missing.
  EXPECT_EQ(LLM(*flow, 1)->GetBlockClient(), nullptr);
  EXPECT_EQ(Ask(*flow, "hi"),
            "LLM client not configured for block talk. Please configure the LLM provider for "
            "this block to use it.");

  // The flow isn't loaded again, so the second run has to find the provider by itself. The checks
  // after it show that the block then holds the client.
  ASSERT_TRUE(registry.RegisterProvider("Later", "http://127.0.0.1:1", "", "", "fake", "").ok());
  script->Add(Reply("now"));
  EXPECT_EQ(Ask(*flow, "hi"), "now");
  ASSERT_NE(LLM(*flow, 1)->GetBlockClient(), nullptr);
  EXPECT_EQ(LLM(*flow, 1)->GetBlockClient()->GetProviderName(), "Later");
}

// Tools() has just the names that the manager could resolve, while ToolConfigs() keeps the whole
// selection in file order, so the unknown name still stands at index 1.
TEST_F(LLMLoading, ToolConfigsKeepNamesTheToolManagerLacks) {
  auto flow = Load(Document({LLMBlock(
      "a", R"("tool_configs": [{"name": "internal_load_known"}, {"name": "internal_gone"}])")}));
  ASSERT_NE(flow, nullptr);
  auto block = LLM(*flow, 0);
  ASSERT_EQ(block->Tools().size(), 1u);
  EXPECT_EQ(block->Tools()[0].function.name, "internal_load_known");
  ASSERT_EQ(block->ToolConfigs().size(), 2u);
  EXPECT_EQ(block->ToolConfigs()[1].name, "internal_gone");
}

TEST_F(LLMLoading, PinFlagsDecideWhatABlockWithoutNamesGets) {
  struct Case {
    const char* parameters;
    bool every_tool;
  };
  // A false "toolSelectionPinned" gives every tool, and the text "off" counts as false. When both
  // flags are set, "toolSelectionPinned" decides, so the third row gets none. "toolsPinned" counts
  // when it stands alone, with 0 read as false. With neither flag the block gets no tools.
  const std::vector<Case> cases{
      {R"({"toolSelectionPinned": false})", true},
      {R"({"toolSelectionPinned": "off"})", true},
      {R"({"toolSelectionPinned": true, "toolsPinned": false})", false},
      {R"({"toolsPinned": 0})", true},
      {R"({})", false},
  };
  const std::size_t all = tools.GetTools().size();
  // With no tools at all, both kinds of row would expect 0 and the test would prove nothing.
  ASSERT_GT(all, 0u);
  for (const Case& c : cases) {
    auto flow = Load(Document({LLMBlock("a", "", c.parameters)}));
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(LLM(*flow, 0)->Tools().size(), c.every_tool ? all : 0u) << c.parameters;
  }
}

// The scripted turn repeats the question, so getting "Hello" back shows that the text went through
// all three blocks. The turn sets no usage, hence the total of 0.
TEST_F(LLMLoading, AFlowFileReachesTheScriptedModel) {
  FakeTurn echo;
  echo.echo = true;
  script->Add(echo);
  auto flow = LoadTalk();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(Ask(*flow, "Hello"), "Hello");
  EXPECT_EQ(flow->GetTotalTokenUsage().total_tokens, 0);
}

// A provider "loaderonly" whose one tool "lookup" answers `answer` + its key
// and counts its calls.
toolmanager::ProviderParams LookupProvider(std::string answer, std::atomic<int>& calls) {
  auto provider = std::make_shared<toolmanager::InternalMCP>("loaderonly", true);
  // The counter is captured by reference, so the caller must keep it alive for as long as the tool
  // can be called; the answer text is moved in and belongs to the tool.
  std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> lookup =
      [answer = std::move(answer), &calls](
          std::string key, const toolmanager::Metadata&) -> base::Result<std::string> {
    ++calls;
    return answer + key;
  };
  EXPECT_TRUE(
      provider->AddToolWithParams("lookup", "Looks a key up", lookup, {{"key", "the key", {}}})
          .ok());
  return {{"provider", toolmanager::MCPProviderPtr(provider)}};
}

// A flow loaded with a tool manager that is not the process's runs the model's
// tool calls on that manager: the tool lives only there, and a tool of the
// same name in the process's manager is never called.
TEST_F(LLMLoading, LoadedBlocksCallToolsWhereTheyPickedThem) {
  std::atomic<int> own_calls{0};
  std::atomic<int> process_calls{0};
  ASSERT_TRUE(
      tools.RegisterProvider("internal", "loaderonly", LookupProvider("found ", own_calls)).ok());
  toolmanager::ToolManager& process = toolmanager::DefaultToolManager();
  ASSERT_TRUE(
      process.RegisterProvider("internal", "loaderonly", LookupProvider("wrong ", process_calls))
          .ok());
  // The process's manager outlives this test, so the provider is removed in a destructor, which
  // also runs when an ASSERT returns early. Being declared after the counters, it is destroyed
  // before them, while the counter that the tool refers to still exists.
  struct Unregister {
    toolmanager::ToolManager& tools;
    ~Unregister() { (void)tools.DeleteProvider("loaderonly"); }
  } unregister{process};

  // The first turn asks for the tool, under its provider's name and its own joined by an
  // underscore; the second ends the run. Both must be queued before Ask.
  script->Add(Calls({{"loaderonly_lookup", R"({"key":"k1"})"}}));
  script->Add(Reply("done"));
  auto flow = LoadTalk(R"(, "tools": ["loaderonly_lookup"])");
  ASSERT_NE(flow, nullptr);
  ASSERT_EQ(LLM(*flow, 1)->Tools().size(), 1u);
  EXPECT_EQ(Ask(*flow, "Look k1 up"), "done");

  const auto sends = script->Sends();
  // The second send carries the tool's result back to the model. The prefix tells which manager
  // ran the call: the fixture's gives "found " + "k1", while the process's would have given "wrong
  // k1".
  ASSERT_EQ(sends.size(), 2u);
  ASSERT_EQ(sends[1].tool_results.size(), 1u);
  EXPECT_EQ(sends[1].tool_results[0].result["result"], "found k1");
  EXPECT_EQ(own_calls.load(), 1);
  EXPECT_EQ(process_calls.load(), 0);
}

}  // namespace
}  // namespace flowmanager::blocks

namespace flowmanager::blocks {
namespace {

// Feeds both block kinds loosely typed numbers and stray entries. The label's unknown key "other"
// does no harm, and 30.0 is read as the whole number 30.
TEST_F(LLMLoading, LabelAndExtractBlocksFromAFlowFile) {
  auto flow =
      Load(Document({R"({"name": "Sort", "type": "LLM Label Block", "parameters": {"timeout": 30.0,
          "labels": [{"label": "route", "description": "where to", "enum_values": ["a", "b"],
                      "other": 1}]}})",
                     R"({"name": "Pull", "type": "LLM Extract Block", "parameters": {"timeout": 5,
          "retries": 2.0, "chunk_size": 4500.7, "extraction_classes": [{"class_name": "due date",
          "description": "A deadline", "attributes": [{"name": "kind", "enum_values": ["hard"]}],
          "examples": [{"text": "By May.", "extracted": "May"}]}, 7]}})"}));
  ASSERT_NE(flow, nullptr);
  auto label = std::dynamic_pointer_cast<BlockLLMLabel>(flow->GetBlocks().at(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Timeout(), 30);
  ASSERT_EQ(label->LabelOptions().size(), 1u);
  EXPECT_EQ(label->LabelOptions()[0].enum_values, (TextList{"a", "b"}));
  // The tool's name is made from the block's name and the label's, so renaming either one changes
  // what the model is offered.
  EXPECT_EQ(label->LabelTools(), TextList{"label_Sort_route"});

  auto extract = std::dynamic_pointer_cast<BlockLLMExtract>(flow->GetBlocks().at(1));
  ASSERT_NE(extract, nullptr);
  // The file says 5, yet the block reports 300, unlike the label block above, which keeps its 30.
  EXPECT_EQ(extract->Timeout(), 300);
  EXPECT_EQ(extract->Retries(), 2);
  // The fraction is cut off and not rounded: 4500.7 becomes 4500.
  EXPECT_EQ(extract->ChunkSize(), 4500);
  // The list in the file has two entries, but the bare 7 is no class and is dropped without
  // failing the load.
  ASSERT_EQ(extract->ExtractionClasses().size(), 1u);
  const auto& cls = extract->ExtractionClasses()[0];
  EXPECT_EQ(cls.attributes[0].enum_values, TextList{"hard"});
  EXPECT_EQ(cls.examples[0].extracted, "May");
  // The space in "due date" becomes an underscore in the tool's name. The tool for reading chunks
  // follows the class's own, and this comparison depends on that order.
  EXPECT_EQ(extract->ExtractTools(), (TextList{"extract_Pull_due_date", "read_chunk_Pull"}));
}

}  // namespace
}  // namespace flowmanager::blocks
