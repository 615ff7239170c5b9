/*
 * Drives the service through its picker, flow and entry-source calls and looks at three places
 * where a change shows: the flows it returns, the events the page receives and the stored
 * settings. Tools are offered before they are selected, because SetToolSelection drops names that
 * are not on offer and compares the rest with the full offer to decide whether the selection is
 * pinned. SetProviderModel then builds the default flow, and a Studio flow takes its place until
 * the entry source goes back to the dashboard. Comparing flow pointers tells a rebuilt flow from
 * one that was kept.
 */
#include <gtest/gtest.h>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/kinds.h"
#include "flowmanager/loader.h"
#include "serviceWorkbench/testing/fixture.h"

namespace serviceWorkbench {
namespace {

using base::Json;
using testing::WorkbenchTest;

// Keeps the order GetBlocks gives, so comparing with a list checks the order as well as the names.
std::vector<std::string> BlockNames(const flowmanager::Flow& flow) {
  std::vector<std::string> names;
  for (const auto& block : flow.GetBlocks())
    names.push_back(block->GetName());
  return names;
}

// Gives the first block of that name, or null when none matches; a dynamic_cast of that null stays
// null and ends in a failed assertion.
flowmanager::BlockPtr Block(const flowmanager::Flow& flow, const std::string& name) {
  for (const auto& block : flow.GetBlocks())
    if (block->GetName() == name) return block;
  return nullptr;
}

std::vector<std::string> ActivityTexts(const WorkbenchService& service) {
  std::vector<std::string> out;
  for (const auto& entry : service.GetActivityHistory())
    out.push_back(entry.html);
  return out;
}

TEST_F(WorkbenchTest, DefaultFlowIsBuiltFromProviderModelAndTools) {
  OfferTool("search");
  OfferTool("fetch");
  // One name out of two offered tools, so the selection is pinned. No provider is chosen yet, so
  // no flow is built here; the selection waits for SetProviderModel on the next line.
  ASSERT_EQ(Service().SetToolSelection({"Orlune_search"}), "Tool selection updated (1 active)");
  ASSERT_TRUE(Service().SetProviderModel(" Local ", " tiny ").ok());

  auto flow = Service().DefaultFlow();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(Service().CurrentFlow(), flow);
  EXPECT_EQ(flow->GetName(), "Workbench Flow");
  EXPECT_EQ(flow->GetVersion(), "0.0.0");
  // The default flow has its own long limit; a flow handed over through SetFlow gets 100 hours
  // instead.
  EXPECT_EQ(flow->GetTimeout(), std::chrono::hours(2000));
  EXPECT_EQ(BlockNames(*flow),
            (std::vector<std::string>{"LLM Block", "User Input", "User Output"}));

  // The cast reaches settings that the general block interface does not offer, and it fails if the
  // block is of another class.
  auto* llm = dynamic_cast<flowmanager::blocks::BlockLLMDefault*>(Block(*flow, "LLM Block").get());
  ASSERT_NE(llm, nullptr);
  EXPECT_EQ(llm->GetType(), flowmanager::BlockTypeLLM);
  EXPECT_EQ(llm->GetDescription(), "An LLM processing block");
  EXPECT_EQ(llm->Retries(), 1);
  EXPECT_EQ(llm->RetryWait(), 60);
  EXPECT_EQ(llm->Timeout(), 60);
  EXPECT_EQ(llm->SystemMessage(),
            "You are the assistant in the workbench environment. \n\tAnswer concisely. Be friendly "
            "and helpful.\n\tMake use of available tools when needed or asked.");
  // "fetch" is offered too, so a single tool here shows that the block follows the selection and
  // not the whole offer.
  ASSERT_EQ(llm->Tools().size(), 1u) << "only the pinned tool";
  EXPECT_EQ(llm->Tools()[0].function.name, "Orlune_search");
  EXPECT_EQ(llm->GetBlockClient()->GetProviderName(), "Local");
  EXPECT_EQ(llm->GetBlockClient()->ModelName(), "tiny");

  for (const char* name : {"User Input", "User Output"}) {
    const auto& params = *Block(*flow, name)->GetBlockDefinition().GetParametersDefinition();
    // The two blocks keep the same kind of setting under different keys, while the size limit has
    // one key for both.
    const char* kind_key = std::string(name) == "User Input" ? "input_type" : "output_type";
    ASSERT_NE(params.at(kind_key).get_if<std::string>(), nullptr) << name;
    EXPECT_EQ(*params.at(kind_key).get_if<std::string>(), "text") << name;
    ASSERT_NE(params.at("max_size").get_if<std::int64_t>(), nullptr) << name;
    EXPECT_EQ(*params.at("max_size").get_if<std::int64_t>(), 131072) << name;
  }
  std::vector<std::tuple<std::string, std::string, flowmanager::TypeConnection>> edges;
  for (const auto& c : flow->GetConnections())
    edges.emplace_back(c->GetFromBlock(), c->GetToBlock(), c->GetType());
  // Compared as an ordered list: input to model, then model to output, and no further connection.
  EXPECT_EQ(edges,
            (decltype(edges){{"User Input", "LLM Block", flowmanager::ConnectionTypeDefault},
                             {"LLM Block", "User Output", flowmanager::ConnectionTypeDefault}}));

  const auto stored = StoredSettings();
  EXPECT_EQ(stored.at("workbench_provider"), "Local") << "stored trimmed";
  EXPECT_EQ(stored.at("workbench_model"), "tiny");
}

// No tool selection was ever made or stored here. That must count as pinned and empty, not as
// unpinned, or the model would be given every tool on offer.
TEST_F(WorkbenchTest, FirstStartPinsAnEmptySelectionAndBuildsWithoutTools) {
  OfferTool("search");
  ASSERT_TRUE(Service().SetProviderModel("Local", "tiny").ok());
  // A count above zero is enough; the test does not fix how often the notice is logged.
  EXPECT_TRUE(std::ranges::count(ActivityTexts(Service()),
                                 "No tools selected for the default workbench flow; proceeding "
                                 "without MCP tools."));
  auto inventory = Service().GetToolInventory();
  ASSERT_EQ(inventory.size(), 1u);
  // A row is selected when the selection is unpinned or holds its name, so false here proves both
  // that it is pinned and that the name is absent.
  EXPECT_FALSE(inventory[0].selected);
}

TEST_F(WorkbenchTest, AClientThatCannotBeMadeIsReportedAndLeavesAnEmptyFlow) {
  // The call succeeds although no client can be made: the failure reaches the page as an event,
  // not through the returned status.
  ASSERT_TRUE(Service().SetProviderModel("Nobody", "m").ok());
  auto errors = app.Payloads("modal.error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(
      errors[0]["message"].get<std::string>().starts_with("Failed to initialize Nobody / m: "))
      << errors[0];
  EXPECT_EQ(errors[0]["source"], "workbench");
  // The flow exists but has no blocks, so code that uses the default flow need not expect null
  // after a failed client.
  ASSERT_NE(Service().DefaultFlow(), nullptr);
  EXPECT_TRUE(Service().DefaultFlow()->GetBlocks().empty());
  EXPECT_TRUE(Service().GetFlowContext().provider_model_pairs.empty())
      << "no model answers there, so the page keeps Send off";
  EXPECT_EQ(StoredSettings().at("workbench_provider"), "Nobody") << "the selection is stored";

  // The empty flow is current like any other, so the message runs through it and ends without
  // output instead of asking for a provider and model.
  Service().Input("hello", {});
  EXPECT_EQ(app.Payloads("workbench.flowResponse"),
            std::vector<Json>{"Flow completed with no output."});
}

// Both values are checked after trimming and before the current flow is torn down, so a refused
// call must leave the very same flow object in place.
TEST_F(WorkbenchTest, BlankProviderOrModelChangesNothing) {
  ASSERT_TRUE(Service().SetProviderModel("Local", "tiny").ok());
  auto before = Service().CurrentFlow();
  for (auto [provider, model] :
       std::vector<std::pair<std::string, std::string>>{{" ", "tiny"}, {"Local", ""}}) {
    auto status = Service().SetProviderModel(provider, model);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "provider and model are required");
  }
  EXPECT_EQ(Service().CurrentFlow(), before);
}

TEST_F(WorkbenchTest, ProviderSelectionComesFromTheStoreUntilChosen) {
  EXPECT_EQ(Service().GetProviderSelection().ToJson().dump(), R"({"provider":"","model":""})");
  ASSERT_TRUE(Service().SetProviderModel("Local", "tiny").ok());
  // The selection has to outlive the service that made it. Reading it back must not build a flow,
  // which the last check confirms.
  Restart();
  EXPECT_EQ(Service().GetProviderSelection().ToJson().dump(),
            R"({"provider":"Local","model":"tiny"})");
  EXPECT_EQ(Service().CurrentFlow(), nullptr) << "a new service builds nothing until asked";
}

// The cases run against one service in turn, so each also has to replace what the case before it
// stored.
TEST_F(WorkbenchTest, ToolSelectionsAreCleanedStoredAndBackAfterRestart) {
  for (const char* name : {"search", "fetch", "write"})
    OfferTool(name);
  struct Case {
    std::vector<std::string> given;
    std::string result;
    bool pinned;
    Json stored;  // null: the key is removed
  };
  // The first list shrinks to two names: the padded and the plain "Orlune_write" become one,
  // "Orlune_gone" is not on offer and the empty name is dropped. The second selects nothing, which
  // is stored as an empty list. The third names all three offered tools, so the selection becomes
  // unpinned and no names are kept.
  const std::vector<Case> cases = {
      {{" Orlune_write ", "Orlune_search", "Orlune_write", "Orlune_gone", ""},
       "Tool selection updated (2 active)",
       true,
       Json{"Orlune_search", "Orlune_write"}},
      {{}, "Tool selection updated (0 active)", true, Json::array()},
      {{"Orlune_write", "Orlune_fetch", "Orlune_search"},
       "Tool selection updated (3 active)",
       false,
       nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Service().SetToolSelection(c.given), c.result);
    auto stored = StoredSettings();
    EXPECT_EQ(stored.at("workbench_tools_pinned"), c.pinned) << c.result;
    if (c.stored.is_null()) {
      // The list stored by the case before must be gone, not left beside the unpinned flag.
      EXPECT_FALSE(stored.contains("workbench_tools")) << c.result;
    } else {
      EXPECT_EQ(stored.at("workbench_tools"), c.stored) << c.result;
    }
  }

  // Unpinned: a tool offered later is selected with the rest, after a restart too.
  Restart();
  // No selection ever named this tool, so it can show as selected only if the unpinned state came
  // back after the restart.
  OfferTool("later");
  for (const auto& row : Service().GetToolInventory())
    EXPECT_TRUE(row.selected) << row.name;

  // Two names out of the four tools now on offer, so the selection is pinned again.
  ASSERT_EQ(Service().SetToolSelection({"Orlune_later", "Orlune_fetch"}),
            "Tool selection updated (2 active)");
  Restart();
  std::vector<std::string> selected;
  for (const auto& row : Service().GetToolInventory())
    if (row.selected) selected.push_back(row.name);
  // The inventory is sorted by provider and label, so "fetch" comes first although it was given
  // last.
  EXPECT_EQ(selected, (std::vector<std::string>{"Orlune_fetch", "Orlune_later"}));
}

// The count is taken against every offered tool, including those the inventory hides. One name is
// then fewer than the whole offer, and the selection stays pinned even though the page shows
// nothing left to pick.
TEST_F(WorkbenchTest, SelectingEveryListedToolStaysPinnedWhileBlockToolsAreOffered) {
  OfferTool("search");
  ASSERT_TRUE(flowmanager::testing::AddFakeTools(tools).ok());
  EXPECT_EQ(Service().SetToolSelection({"Orlune_search"}), "Tool selection updated (1 active)");
  EXPECT_EQ(StoredSettings().at("workbench_tools_pinned"), true);
}

// Nothing selected out of nothing offered is zero on both sides. Without the check for an empty
// offer this would count as selecting everything, and tools offered later would all be switched
// on.
TEST_F(WorkbenchTest, WithNoToolOfferedAnySelectionEndsPinnedAndEmpty) {
  EXPECT_EQ(Service().SetToolSelection({"Orlune_x"}), "Tool selection updated (0 active)");
  EXPECT_EQ(StoredSettings().at("workbench_tools"), Json::array());
}

TEST_F(WorkbenchTest, InventoryListsSelectableToolsSortedWithGeneAndPermissions) {
  // These tools are on offer but must not appear among the rows below, since the inventory skips
  // those whose provider part is "internal".
  ASSERT_TRUE(flowmanager::testing::AddFakeTools(tools).ok());
  for (const char* name : {"zeta", "alpha", "files_read"})
    OfferTool(name);
  // Names the page could not show as one selectable tool stay out; a name with other
  // punctuation is listed.
  for (const char* name : {"two words", "say\"hi\"", "it's", "a/b", "a\\b", "a<b>", "a|b", "why?"})
    OfferTool(name);
  OfferTool("read-file.v2");
  auto gene = std::make_shared<schemas::WASMGene>();
  gene->name = "files";
  // The blank category must be dropped. The other two come out in key order, "file" before "net",
  // although "net" is written first.
  gene->permissions_needed = {{"net", {"r"}}, {" ", {"x"}}, {"file", {"r", "w"}}};
  schemas::MCPTool entry;
  // Registered under the label, without the provider part: "Orlune_files_read" is cut at its first
  // underscore, and "files_read" is what finds this entry.
  entry.name = "files_read";
  entry.org_gene = gene;
  ASSERT_TRUE(registries.RegisterTool(entry));
  ASSERT_EQ(Service().SetToolSelection({"Orlune_zeta"}), "Tool selection updated (1 active)");

  Json rows = Json::array();
  for (const auto& row : Service().GetToolInventory())
    rows.push_back(Json(row.ToJson()));
  // Sorted by label within the one provider, so "alpha" comes before "zeta", which was offered
  // earlier. Rows without a gene have neither "gene_name" nor "categories", because empty fields
  // are left out.
  EXPECT_EQ(rows, Json::parse(R"([
    {"name":"Orlune_alpha","label":"alpha","provider":"Orlune","description":"The alpha tool","selected":false},
    {"name":"Orlune_files_read","label":"files_read","provider":"Orlune","gene_name":"files",
     "description":"The files_read tool","categories":["file","net"],"selected":false},
    {"name":"Orlune_read-file.v2","label":"read-file.v2","provider":"Orlune","description":"The read-file.v2 tool","selected":false},
    {"name":"Orlune_zeta","label":"zeta","provider":"Orlune","description":"The zeta tool","selected":true}
  ])"));
}

TEST_F(WorkbenchTest, EntrySourceAndStudioFlows) {
  ASSERT_TRUE(Service().SetProviderModel("Local", "tiny").ok());
  auto default_flow = Service().DefaultFlow();
  // Changing the entry source to the Studio does not touch the flow; "customFlow" stays false
  // until a flow is handed over.
  EXPECT_EQ(Service().SetEntrySource(" Studio "), "studio");
  EXPECT_EQ(Service().GetEntryContext().ToJson().dump(),
            R"({"entrySource":"studio","backUrl":"/studio.html","customFlow":false})");

  auto studio = flowmanager::NewFlow("Studio Flow", "", "1.0.0");
  EXPECT_EQ(Service().SetFlow(studio), "Flow set successfully");
  EXPECT_EQ(Service().CurrentFlow(), studio);
  // SetFlow puts its own limit on the flow it is given.
  EXPECT_EQ(studio->GetTimeout(), std::chrono::hours(100));
  EXPECT_TRUE(Service().GetEntryContext().custom_flow);

  // The selection is stored, but the Studio flow stays and the default flow is not rebuilt.
  OfferTool("search");
  // Two tools could not be told apart here by the flow alone, so the pointers are compared:
  // neither the current nor the default flow may change.
  Service().SetToolSelection({"Orlune_search"});
  EXPECT_EQ(Service().CurrentFlow(), studio);
  EXPECT_EQ(Service().DefaultFlow(), default_flow);

  // An unknown source counts as the dashboard, and that brings the default flow back without
  // building it anew.
  EXPECT_EQ(Service().SetEntrySource("anything"), "dashboard");
  EXPECT_EQ(Service().CurrentFlow(), default_flow);
  EXPECT_EQ(Service().GetEntryContext().ToJson().dump(),
            R"({"entrySource":"dashboard","backUrl":"/dashboard_start.html","customFlow":false})");

  // Handing over null clears the current flow and does not fall back to the default one, unlike a
  // return to the dashboard.
  EXPECT_EQ(Service().SetFlow(nullptr), "Flow set successfully");
  EXPECT_EQ(Service().CurrentFlow(), nullptr);
  EXPECT_FALSE(Service().GetEntryContext().custom_flow);
}

// What the page shows of the flow is what the next message uses.
TEST_F(WorkbenchTest, TheFlowContextDescribesTheFlowTheNextMessageGoesTo) {
  // With neither a current nor a default flow the context keeps its empty values, but all keys are
  // still present for the page.
  EXPECT_EQ(
      Service().GetFlowContext().ToJson().dump(),
      R"({"name":"","providerModelPairs":[],)"
      R"("tools":{"count":0,"everyTool":false,"missing":[],"names":[]},"studio":false,"handOver":0})");
  // Three tools on offer and one selected, so the default flow's count of 1 and the count of 3 for
  // every tool below cannot be confused.
  OfferTool("search");
  OfferTool("write");
  OfferTool("fetch");
  Service().SetToolSelection({"Orlune_search"});
  ASSERT_TRUE(Service().SetProviderModel("Local", "tiny").ok());
  EXPECT_EQ(Service().GetFlowContext().ToJson().dump(),
            R"({"name":"Workbench Flow","providerModelPairs":["Local / tiny"],)"
            R"("tools":{"count":1,"everyTool":false,"missing":[],"names":["Orlune_search"]},)"
            R"("studio":false,"handOver":0})");

  // Each hand-over is a new one, loaded from its records as the Studio hands it over; its
  // own models and tools show, not the pickers', counted as every page counts them.
  const Json every = {
      {"everyTool", true}, {"count", 3}, {"names", Json::array()}, {"missing", Json::array()}};
  const Json none = {
      {"everyTool", false}, {"count", 0}, {"names", Json::array()}, {"missing", Json::array()}};
  // The block text is a run of JSON members without braces, set into the flow text after the
  // client members. The expected tools are the whole object that the context must report.
  struct Case {
    std::string why, block;
    Json tools;
  } cases[] = {
      {"a selection of names offers those names",
       R"("type": "LLM Block", "tools": ["Orlune_write", "Orlune_search"])",
       {{"everyTool", false},
        {"count", 2},
        {"names", {"Orlune_search", "Orlune_write"}},
        {"missing", Json::array()}}},
      {"an unpinned model block is offered every tool",
       R"("type": "LLM Block", "parameters": {"toolsPinned": false})", every},
      {"a label block's model gets only the tools it makes, whatever its selection",
       R"("type": "LLM Label Block", "parameters": {"toolsPinned": false, "labels":)"
       R"( [{"label": "desk", "description": "Who answers", "enum_values": ["a", "b"]}]})",
       none},
      {"a block with no selection is offered none", R"("type": "LLM Block", "parameters": {})",
       none},
  };
  flowmanager::LLMClientCache clients;
  // The count the next hand-over must show. It starts at 0, since building the default flow is not
  // a hand-over, and reaches 4 after the last case.
  std::uint64_t hand_over = 0;
  for (const Case& c : cases) {
    // The model is "other" while the pickers hold "tiny", so the pair checked below can come only
    // from the handed-over flow.
    auto studio = flowmanager::LoadFlowFromStringWithDir(
        R"({"name": "Studio Flow", "blocks": [{"name": "Ask", "client_provider": "Local",)"
        R"( "client_model": "other", )" +
            c.block + "}]}",
        "", {&providers, &tools, &clients});
    ASSERT_TRUE(studio.ok()) << c.why << ": " << studio.error().message();
    // Sets the flow first and the entry source second; the source "studio" leaves the current flow
    // alone, so the new flow stays.
    Service().TakeStudioFlow(*studio);
    const FlowContext context = Service().GetFlowContext();
    EXPECT_EQ(context.name, "Studio Flow") << c.why;
    EXPECT_EQ(context.provider_model_pairs, std::vector<std::string>{"Local / other"}) << c.why;
    EXPECT_EQ(context.ToJson()["tools"], c.tools) << c.why;
    EXPECT_TRUE(context.studio) << c.why;
    EXPECT_EQ(context.hand_over, ++hand_over) << c.why;
  }
}

// Back to the pickers before any default flow exists: nothing is current, so a message
// cannot reach the Studio flow the page no longer shows.
TEST_F(WorkbenchTest, LeavingAStudioFlowWithoutADefaultFlowLeavesNoFlowCurrent) {
  // No provider and model were set in this test, so there is no default flow to return to.
  Service().TakeStudioFlow(flowmanager::NewFlow("Studio Flow", "", "1.0.0"));
  EXPECT_EQ(Service().SetEntrySource("dashboard"), "dashboard");
  EXPECT_EQ(Service().CurrentFlow(), nullptr);
  EXPECT_FALSE(Service().GetFlowContext().studio);
  // The message is refused with an outcome and an event, where a flow still held as current would
  // have run it.
  EXPECT_EQ(Service().Input("hello", {}), InputOutcome::kNotAnswered);
  EXPECT_EQ(app.Payloads("modal.error").back()["message"],
            "Select a provider and model before sending a message.");
}

}  // namespace
}  // namespace serviceWorkbench
