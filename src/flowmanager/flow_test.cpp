/*
 * Drives the flow graph through its public calls: adding and removing blocks, connecting them,
 * changing settings and summing token usage. TestBlock can pose as any block kind, with its
 * connection rules, parameters and services chosen per test, while TracedFlow collects progress
 * reports and Edges turns the connections into short strings that compare easily. The refusal
 * tests build a fresh flow for each case and check that the refused call left nothing behind.
 */
#include "flowmanager/flow.h"

#include <gtest/gtest.h>

#include <set>

#include "flowmanager/testing/test_client.h"

namespace flowmanager {
namespace {

using testing::NamedClient;

// A block of any kind, with chosen connection rules and parameters.
class TestBlock : public BlockType {
 public:
  struct Options {
    TypeBlock kind = BlockTypeEmit;
    // Shared with the caller, not copied by the block: a test that keeps its own pointer sees the
    // keys AddBlock erases. Set it to null for a block that has no parameter table.
    ParamsPtr params = std::make_shared<ValueMap>();
    // An empty set is not the same as none: it refuses every kind, because contains then fails for
    // each code.
    std::optional<std::set<std::int64_t>> outputs;  // none: every kind
    std::optional<std::set<std::int64_t>> inputs;
    ClientPtr client;
    BlockServices services;
    bool is_input_channel = false;
  };
  TestBlock(std::string name, Options o) : name_(std::move(name)), o_(std::move(o)) {}

  ExecuteResult Execute(const MessagePtr& m) override { return {m, ConnectionTypeDefault, {}}; }
  // These two lists are fixed and do not follow the options. The answers a test can steer come
  // from ValidInputConnection and ValidOutputConnection below.
  std::vector<TypeConnection> GetAllowedInputConnections() const override { return {}; }
  std::vector<TypeConnection> GetAllowedOutputConnections() const override {
    return {ConnectionTypeDefault};
  }
  std::string GetAvatar() const override { return ""; }
  ClientPtr GetBlockClient() const override { return o_.client; }
  const BlockDefinitionType& GetBlockDefinition() const override { return definition_; }
  std::string GetDescription() const override { return "about " + name_; }
  std::string GetIcon() const override { return "<svg/>"; }
  std::string GetName() const override { return name_; }
  TypeBlock GetType() const override { return o_.kind; }
  bool IsTriggerBlock() const override { return false; }
  base::Result<std::string> Serialize() const override {
    return base::ToJsonText(base::OrderedJson{{"name", name_}});
  }
  void SetAvatar(std::string) override {}
  void SetCallback(BlockCallback) override {}
  bool ValidInputConnection(TypeConnection k) const override {
    return !o_.inputs || o_.inputs->contains(Code(k));
  }
  bool ValidOutputConnection(TypeConnection k) const override {
    return !o_.outputs || o_.outputs->contains(Code(k));
  }
  const BlockServices& Services() const override { return o_.services; }
  // Depends on the flag alone and not on the kind, so a test can build an input-kind block that
  // has no record, which AddBlock must refuse.
  std::optional<InputChannelRecord> InputChannel() const override {
    if (!o_.is_input_channel) return std::nullopt;
    InputChannelRecord r;
    r.name = name_;
    r.input_data_type = "text";
    r.input_data_max_size = 1048576;
    return r;
  }

 private:
  std::string name_;
  Options o_;
  // Must stay declared after o_: members are initialised in the order of declaration, and this one
  // is built from o_.params.
  BlockDefinitionType definition_{o_.params};
};

BlockPtr Block(std::string name, TestBlock::Options o = {}) {
  return std::make_shared<TestBlock>(std::move(name), std::move(o));
}

// A flow whose progress reports are collected.
struct TracedFlow {
  std::shared_ptr<Flow> flow = NewFlow("F", "a flow", "1.0");
  std::vector<std::string> reports;
  TracedFlow() {
    // The tracer captures this, so a TracedFlow has to stay where it was built. After a copy or a
    // move the flow would still report into the vector of the first object.
    flow->SetTracer([this](Clock::time_point, std::string_view source, const std::string& text) {
      reports.push_back(std::string(source) + ": " + text);
    });
  }
};

// Writes each edge as from>to:code, in the order GetConnections gives them. A single call with two
// targets shows up as two entries, such as A>B:20009 and A>C:20009.
std::vector<std::string> Edges(const Flow& flow) {
  std::vector<std::string> out;
  for (const auto& c : flow.GetConnections()) {
    out.push_back(c->GetFromBlock() + ">" + c->GetToBlock() + ":" +
                  std::to_string(Code(c->GetType())));
  }
  return out;
}

TEST(Flow, NewFlowIsEmptyAndItsStoredFormSerialisesLists) {
  auto flow = NewFlow("F", "d", "2");
  EXPECT_EQ(flow->GetName(), "F");
  EXPECT_TRUE(flow->GetBlocks().empty());
  EXPECT_FALSE(flow->IsCanceled());
  EXPECT_EQ(flow->GetStudioLayout(), nullptr);
  EXPECT_EQ(flow->GetDefaultToolPermission(), nullptr);
  EXPECT_EQ(flow->GetTimeout(), std::chrono::nanoseconds(0));
  // The two written forms have different shapes. The document is indented and has connections,
  // outputs and a null providers entry; Serialize is compact and has input_connections instead.
  // The zero timeout and the missing layout and permission appear in neither.
  EXPECT_EQ(WriteFlowDocument(flow->GetStoredForm()),
            "{\n  \"name\": \"F\",\n  \"description\": \"d\",\n  \"version\": \"2\",\n"
            "  \"blocks\": [],\n  \"connections\": [],\n  \"inputs\": [],\n  \"outputs\": [],\n"
            "  \"providers\": null\n}");
  EXPECT_EQ(*flow->Serialize(),
            R"({"name":"F","description":"d","version":"2","blocks":[],"input_connections":[],)"
            R"("inputs":[]})");
  // A null flow counts as not cancelled, so callers without a flow may ask too.
  EXPECT_FALSE(IsCanceled(nullptr));
  flow->CancelExecution();
  EXPECT_TRUE(IsCanceled(flow.get()));
}

// The picked tools, their settings and the permission come from the block's
// services; keys of the table that are never the file's go.
TEST(Flow, AddBlockStoresTheBlockAndCleansItsSharedParameters) {
  TracedFlow t;
  // Only systemmessage is expected to survive in this table. The test keeps the pointer so that it
  // can look at the table again after AddBlock has erased the other three keys.
  auto params = std::make_shared<ValueMap>(ValueMap{
      {"client", "Local"},
      {"_parent_flow_dir", "/flows"},
      {"default_tool_permission", "allow"},
      {"systemmessage", "Be brief."},
  });
  // The tool names cover three situations: one with spaces around it, which is stored trimmed; one
  // that is blank, which is dropped; and a plain one, which is stored as it is.
  const BlockServices services{
      .tools = {{"function", {" Orlune_fetch ", "", {}}, ""},
                {"function", {"  ", "", {}}, ""},
                {"function", {"Orlune_note", "", {}}, ""}},
      .tool_configs =
          {{"Orlune_fetch",
            std::make_shared<const ToolPermission>(ToolPermission{.approval_policy = "deny"}),
            "work", ""},
           {"Orlune_note", nullptr, "", ""},
           {" ", std::make_shared<const ToolPermission>(ToolPermission{.approval_policy = "deny"}),
            "", ""}},
      .default_tool_permission =
          std::make_shared<const ToolPermission>(ToolPermission{.ip_denylist = {"::1"}})};
  auto client = std::make_shared<NamedClient>();
  ASSERT_TRUE(
      t.flow
          ->AddBlock(Block(
              "llm",
              {.kind = BlockTypeLLM, .params = params, .client = client, .services = services}))
          .ok());

  FlowStorageFormat stored = t.flow->GetStoredForm();
  ASSERT_EQ(stored.blocks.size(), 1u);
  const StorageBlockType& b = stored.blocks[0];
  EXPECT_EQ(b.name, "llm");
  EXPECT_EQ(b.description, "about llm");
  EXPECT_EQ(b.type, "LLM Block");
  EXPECT_EQ(b.client_provider, "Local");
  EXPECT_EQ(b.client_model, "tiny");
  EXPECT_EQ(b.tools, (TextList{"Orlune_fetch", "Orlune_note"}));
  // Three settings go in and one comes out. Orlune_note has nothing beyond its name, and the blank
  // name is dropped even though it carries a permission.
  ASSERT_EQ(b.tool_configs.size(), 1u);
  EXPECT_EQ(b.tool_configs[0].name, "Orlune_fetch");
  EXPECT_EQ(b.tool_configs[0].settings_variant, "work");
  // This is the permission from the services. The text "allow" under the same key in the parameter
  // table has no say in it.
  ASSERT_NE(b.default_tool_permission, nullptr);
  EXPECT_EQ(b.default_tool_permission->ip_denylist, TextList{"::1"});
  // The stored parameters are what the block kept, and the block lost the keys too.
  EXPECT_EQ(b.parameters, ParametersJson(params));
  EXPECT_EQ(*params, (ValueMap{{"systemmessage", "Be brief."}}));
  // A successful call reports twice, once before the work and once after it.
  EXPECT_EQ(t.reports, (std::vector<std::string>{"AddBlock: Adding block llm to flow F",
                                                 "AddBlock: Added block llm to flow F"}));
}

TEST(Flow, AddBlockKindRules) {
  auto flow = NewFlow("F", "", "");
  // Label and Extract blocks make their own tools; whatever "tools" held goes.
  for (TypeBlock kind : {BlockTypeLLMLabel, BlockTypeLLMExtract}) {
    // The value of "tools" is text on purpose: for these two kinds it is erased without a look at
    // its type, whereas RefusedBlocksChangeNothing shows an LLM block being refused over the same
    // key. The neighbouring "tool_configs" must stay.
    auto params = std::make_shared<ValueMap>(
        ValueMap{{"tools", "not even a list"}, {"tool_configs", ValueList{}}});
    // Both blocks go into the same flow, so the name of the kind also serves as a unique block
    // name.
    ASSERT_TRUE(flow->AddBlock(Block(String(kind), {.kind = kind, .params = params})).ok());
    EXPECT_FALSE(params->contains("tools"));
    EXPECT_TRUE(params->contains("tool_configs"));
  }
  // With a tool selection the names are the selection's business.
  auto selected = std::make_shared<ValueMap>(ValueMap{{"tool_selection", "all"}});
  ASSERT_TRUE(
      flow->AddBlock(
              Block("sel", {.kind = BlockTypeLLM,
                            .params = selected,
                            .services = {.tools = {{"function", {"Orlune_x", "", {}}, ""}}}}))
          .ok());
  // The services offer Orlune_x, yet no tool name is stored. The tool_selection key itself stays
  // in the table, unlike the keys that AddBlock erases.
  EXPECT_TRUE(flow->GetStoredForm().blocks.back().tools.empty());
  EXPECT_EQ(*selected, (ValueMap{{"tool_selection", "all"}}));
  // A permission entry that is not a permission is dropped and stores none.
  auto odd = std::make_shared<ValueMap>(ValueMap{{"default_tool_permission", "allow"}});
  ASSERT_TRUE(flow->AddBlock(Block("odd", {.params = odd})).ok());
  EXPECT_TRUE(odd->empty());
  EXPECT_EQ(flow->GetStoredForm().blocks.back().default_tool_permission, nullptr);
  // A block without a table stores null parameters.
  ASSERT_TRUE(flow->AddBlock(Block("bare", {.params = nullptr})).ok());
  EXPECT_TRUE(flow->GetStoredForm().blocks.back().parameters.is_null());
  EXPECT_EQ(flow->GetStoredForm().blocks.back().type, "Emit Block");
  // A kind code without a name of its own is still accepted; only the stored type text falls back.
  ASSERT_TRUE(flow->AddBlock(Block("odd kind", {.kind = TypeBlock{4242}})).ok());
  EXPECT_EQ(flow->GetStoredForm().blocks.back().type, "Unknown Block Type");

  ASSERT_TRUE(flow->AddBlock(Block("in", {.kind = BlockTypeInput, .is_input_channel = true})).ok());
  // The blocks added earlier to this flow gave no input, so the count is one. GetInputs has the
  // whole record from InputChannel, while the stored form keeps just its name.
  ASSERT_EQ(flow->GetInputs().size(), 1u);
  EXPECT_EQ(flow->GetInputs()[0].name, "in");
  EXPECT_EQ(flow->GetStoredForm().inputs, TextList{"in"});
}

// A refused block leaves every list, index and stored form as it was.
TEST(Flow, RefusedBlocksChangeNothing) {
  const struct {
    const char* name;
    BlockPtr block;
    // Compared with the whole message, not just its start. One message holds the full class name
    // of TestBlock, so renaming the class or moving it to another namespace changes the expected
    // text. The last word of the tools messages is the type that was found: a ValueList gives list
    // and 1.0 gives float.
    const char* want_error_prefix;
  } cases[] = {
      {"taken name", Block("A"), "block with name A already exists in flow F"},
      {"input kind without the input record", Block("in", {.kind = BlockTypeInput}),
       "invalid block type for input channel: flowmanager::(anonymous namespace)::TestBlock"},
      // The tools a block offers come beside its table, never in it.
      {"tools in the table",
       Block("llm", {.kind = BlockTypeLLM,
                     .params = std::make_shared<ValueMap>(
                         ValueMap{{"tools", ValueList{"Orlune_x"}}, {"client", "x"}})}),
       "invalid tools parameter type for block llm: list"},
      {"an input block with bad tools",
       Block("in2", {.kind = BlockTypeInput,
                     .params = std::make_shared<ValueMap>(ValueMap{{"tools", 1.0}}),
                     .is_input_channel = true}),
       "invalid tools parameter type for block in2: float"},
  };
  for (const auto& c : cases) {
    auto flow = NewFlow("F", "", "");
    ASSERT_TRUE(flow->AddBlock(Block("A")).ok());
    // Taken as text, so one comparison covers the stored blocks, connections and inputs together.
    const std::string before = WriteFlowDocument(flow->GetStoredForm());
    auto params = c.block->GetBlockDefinition().GetParametersDefinition();
    // Has to be a copy, since AddBlock erases keys in the shared table itself. The case with a
    // tools list also holds a client key: if that key were erased before the tools were checked,
    // the refused block would come back changed and the comparison below would fail.
    const ValueMap params_before = params ? *params : ValueMap{};

    base::Status status = flow->AddBlock(c.block);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message(), c.want_error_prefix) << c.name;
    EXPECT_EQ(flow->GetBlocks().size(), 1u) << c.name;
    EXPECT_TRUE(flow->GetInputs().empty()) << c.name;
    EXPECT_EQ(WriteFlowDocument(flow->GetStoredForm()), before) << c.name;
    if (params) {
      EXPECT_EQ(*params, params_before) << c.name;
    }
    // The name is still free for a valid block.
    if (c.block->GetName() != "A") {
      // Fails if a refused block left its name in the index. The taken-name case is left out
      // because A really is in use there.
      EXPECT_TRUE(flow->AddBlock(Block(c.block->GetName())).ok()) << c.name;
    }
  }
}

TEST(Flow, ConnectionsAndTheirStoredGroups) {
  auto flow = NewFlow("F", "", "");
  for (const char* name : {"A", "B", "C"})
    ASSERT_TRUE(flow->AddBlock(Block(name)).ok());

  // A call without targets succeeds: it makes no edge, but it is still recorded as a stored group,
  // which is checked further down.
  ASSERT_TRUE(flow->AddConnection("A", {}, "", ConnectionTypeDefault).ok());
  EXPECT_TRUE(Edges(*flow).empty());
  ASSERT_TRUE(
      flow->AddConnection("A", {"B", "C"}, "Label[\"x\"] == \"1\"", ConnectionTypeLLMComplete)
          .ok());
  ASSERT_TRUE(flow->AddConnection("A", {"B"}, "", ConnectionTypeDefault).ok());
  // Edges follow the order of the calls and, within a call, the order of the targets. A>B stands
  // here twice because the two calls used different kinds, 20009 and 20007.
  EXPECT_EQ(Edges(*flow), (std::vector<std::string>{"A>B:20009", "A>C:20009", "A>B:20007"}));

  FlowStorageFormat stored = flow->GetStoredForm();
  // One group for each call, not for each edge. That there are also three edges is chance: the
  // calls made 0, 2 and 1 of them.
  ASSERT_EQ(stored.connections.size(), 3u);
  EXPECT_TRUE(stored.connections[0].to_blocks.empty());
  EXPECT_EQ(stored.connections[1].to_blocks, (TextList{"B", "C"}));
  EXPECT_EQ(stored.connections[1].filter_expression, "Label[\"x\"] == \"1\"");
  EXPECT_EQ(stored.connections[1].type, ConnectionTypeLLMComplete);

  // Index 1 is A>C, the second edge of the two-target call. An edge serialises its own single
  // target as a string, not as a list, and carries the filter given for the whole call.
  const std::string edge = *flow->GetConnections()[1]->Serialize();
  EXPECT_EQ(edge, R"({"from_block":"A","to_blocks":"C","type":20009,"connection_definition":)"
                  R"({"from_block":"","to_blocks":"","type":0},)"
                  R"("filter_expression":"Label[\"x\"] == \"1\""})");
}

// Every target is checked before the first edge is made, so a refused call
// leaves no edge behind and records no stored group.
TEST(Flow, RefusedConnectionsChangeNothing) {
  const struct {
    const char* name;
    std::string from;
    std::vector<std::string> to;
    TypeConnection kind;
    const char* want_error;
    // The error and the report are worded separately, so both are pinned. The report starts with a
    // capital, and for the refused output kind it leaves out the quotes that the error puts around
    // the flow name.
    const char* want_report;
  } cases[] = {
      {"missing source",
       "X",
       {"B"},
       ConnectionTypeDefault,
       "from block 'X' does not exist in flow F",
       "From block 'X' does not exist in flow F"},
      {"output kind the source refuses",
       "A",
       {"B"},
       ConnectionTypeLLMComplete,
       "from block 'A' does not support output connections of type 'LLM Complete Connection' in "
       "flow 'F'",
       "From block 'A' does not support output connections of type 'LLM Complete Connection' in "
       "flow F"},
      {"self connection after a good target",
       "A",
       {"B", "A"},
       ConnectionTypeDefault,
       "cannot connect block A to itself in flow F",
       "Cannot connect block A to itself in flow F"},
      {"missing target after a good one",
       "A",
       {"B", "Z"},
       ConnectionTypeDefault,
       "to block 'Z' does not exist in flow 'F'",
       "To block 'Z' does not exist in flow 'F'"},
      {"input kind a target refuses",
       "A",
       {"B", "C"},
       ConnectionTypeErrorTimeout,
       "to block 'C' does not accept input connections of type 'Error: Timeout Connection' in "
       "flow 'F'",
       "To block 'C' does not accept input connections of type 'Error: Timeout Connection' in "
       "flow 'F'"},
  };
  for (const auto& c : cases) {
    TracedFlow t;
    // A sends only 20007 and 20016, B takes any kind, and C takes only 20007. So an LLM Complete
    // connection (20009) is stopped at the source, while an Error: Timeout connection (20016)
    // passes A and B and is stopped at C.
    ASSERT_TRUE(
        t.flow->AddBlock(Block("A", {.outputs = std::set<std::int64_t>{20007, 20016}})).ok());
    ASSERT_TRUE(t.flow->AddBlock(Block("B")).ok());
    ASSERT_TRUE(t.flow->AddBlock(Block("C", {.inputs = std::set<std::int64_t>{20007}})).ok());
    // Adding the three blocks was reported as well; clearing leaves just the reports of
    // AddConnection. Two are expected, and the cause of the refusal is the second.
    t.reports.clear();

    base::Status status = t.flow->AddConnection(c.from, c.to, "", c.kind);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message(), c.want_error) << c.name;
    EXPECT_TRUE(Edges(*t.flow).empty()) << c.name;
    EXPECT_TRUE(t.flow->GetStoredForm().connections.empty()) << c.name;
    ASSERT_EQ(t.reports.size(), 2u) << c.name;
    EXPECT_EQ(t.reports[1], std::string("AddConnection: ") + c.want_report) << c.name;
  }
}

TEST(Flow, RemovingABlockRemovesItsEdgesAndKeepsTheOthersInOrder) {
  TracedFlow t;
  for (const char* name : {"A", "B", "C", "D"})
    ASSERT_TRUE(t.flow->AddBlock(Block(name)).ok());
  // The edges form a diamond, A>B, A>C, B>D and C>D, so the block to be removed is the target of
  // one edge and the source of another. Both must go.
  ASSERT_TRUE(t.flow->AddConnection("A", {"B", "C"}, "", ConnectionTypeDefault).ok());
  ASSERT_TRUE(t.flow->AddConnection("B", {"D"}, "", ConnectionTypeDefault).ok());
  ASSERT_TRUE(t.flow->AddConnection("C", {"D"}, "", ConnectionTypeDefault).ok());

  ASSERT_TRUE(t.flow->RemoveBlock("B").ok());
  EXPECT_EQ(Edges(*t.flow), (std::vector<std::string>{"A>C:20007", "C>D:20007"}));
  std::vector<std::string> names;
  for (const auto& b : t.flow->GetBlocks())
    names.push_back(b->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "D"}));
  FlowStorageFormat stored = t.flow->GetStoredForm();
  ASSERT_EQ(stored.blocks.size(), 3u);
  // The stored blocks close the gap along with the live ones: C moves from position 2 to position
  // 1.
  EXPECT_EQ(stored.blocks[1].name, "C");
  // The index follows the new positions: a new edge C>D lands after the others.
  ASSERT_TRUE(t.flow->AddConnection("C", {"A"}, "", ConnectionTypeDefault).ok());
  // D now stands at position 2, where C was. A lookup that still used the old positions would
  // reach D when asked for C.
  EXPECT_EQ(Edges(*t.flow).back(), "C>A:20007");
  // The freed name can be used again.
  EXPECT_TRUE(t.flow->AddBlock(Block("B")).ok());

  t.reports.clear();
  base::Status missing = t.flow->RemoveBlock("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "block with name nope does not exist in flow F");
  EXPECT_EQ(t.reports.back(), "RemoveBlock: Block nope does not exist in flow F");
  // A, C, D and the B that was added again; the failed removal took none of them.
  EXPECT_EQ(t.flow->GetBlocks().size(), 4u);
}

TEST(Flow, AccessorsAndSettings) {
  TracedFlow t;
  ASSERT_TRUE(t.flow->SetTimeout(std::chrono::minutes(90)).ok());
  // The duration is written in hours, minutes and seconds, with zero seconds kept: 90 minutes
  // gives 1h30m0s.
  EXPECT_EQ(t.reports.back(), "SetTimeout: Setting timeout for flow F to 1h30m0s");
  EXPECT_EQ(t.flow->GetTimeout(), std::chrono::minutes(90));

  auto layout = std::make_shared<ValueMap>(ValueMap{{"nodes", ValueMap{}}});
  t.flow->SetStudioLayout(layout);
  EXPECT_EQ(t.flow->GetStudioLayout(), layout);
  // An empty layout counts as no layout. Setting one clears the earlier layout, so the getter
  // gives null and the stored form has no studio entry.
  t.flow->SetStudioLayout(std::make_shared<ValueMap>());
  EXPECT_EQ(t.flow->GetStudioLayout(), nullptr);
  EXPECT_FALSE(t.flow->GetStoredForm().studio.has_value());

  auto permission =
      std::make_shared<const ToolPermission>(ToolPermission{.approval_policy = "deny"});
  t.flow->SetDefaultToolPermission(permission);
  // Compares pointers, not contents: the getter and the stored form both hand out the very object
  // that was set.
  EXPECT_EQ(t.flow->GetDefaultToolPermission(), permission);
  EXPECT_EQ(t.flow->GetStoredForm().default_tool_permission, permission);

  // Usage adds up over calls, field by field: 1 + 10, 2 + 20 and 3 + 30.
  t.flow->AddTokenUsage({1, 2, 3});
  t.flow->AddTokenUsage({10, 20, 30});
  schemas::TokenUsage total = t.flow->GetTotalTokenUsage();
  EXPECT_EQ(total.prompt_tokens, 11);
  EXPECT_EQ(total.response_tokens, 22);
  EXPECT_EQ(total.total_tokens, 33);
  t.flow->ResetTotalTokenUsage();
  EXPECT_EQ(t.flow->GetTotalTokenUsage().total_tokens, 0);

  ASSERT_TRUE(t.flow->AddBlock(Block("A")).ok());
  auto listed = t.flow->GetBlocks();
  // Clears the test's own list; the flow must still have its block.
  listed.clear();
  EXPECT_EQ(t.flow->GetBlocks().size(), 1u);
  EXPECT_EQ(t.flow->GetToBlocks().size(), 1u);
  EXPECT_TRUE(t.flow->UnSerialize("anything").ok());
}

}  // namespace
}  // namespace flowmanager
