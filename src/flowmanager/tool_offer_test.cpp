/*
 * Checks the tool offer of whole flows, from the stored JSON to the JSON a page receives. OfferOf
 * parses a list of blocks and runs FlowToolOffer against a tool manager built for that one call,
 * so the cases share no state. Offer builds the expected answer for picked tools, and the single
 * test compares the two over a table of cases.
 */
#include "flowmanager/tool_offer.h"

#include <gtest/gtest.h>

#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager {
namespace {

// The offer of a flow of these blocks, against a tool manager of three tools. Their
// provider is the test's own: the blocks' shared one holds whatever other tests added.
base::Json OfferOf(const std::string& blocks) {
  // Local to the call, so a case starts from the same three tools, offered as "internal_a",
  // "internal_b" and "internal_c".
  toolmanager::ToolManager tools;
  const auto provider = std::make_shared<toolmanager::InternalMCP>("internal", true);
  EXPECT_TRUE(tools
                  .RegisterProvider("internal", "internal",
                                    {{"provider", toolmanager::MCPProviderPtr(provider)}})
                  .ok());
  for (const char* name : {"a", "b", "c"}) {
    const auto answer = [](const toolmanager::Metadata&) { return std::string("ok"); };
    EXPECT_TRUE(provider->AddToolWithOptions(name, name, answer, {}, std::nullopt).ok());
  }
  // The provider was registered while still empty, so the refresh has to follow the last added
  // tool for the manager to list them.
  EXPECT_TRUE(tools.RefreshProvider("internal").ok());
  auto flow = ParseFlowDocument(R"({"name": "f", "blocks": [)" + blocks + "]}");
  EXPECT_TRUE(flow.ok()) << flow.error().message();
  return FlowToolOffer(*flow, tools).ToJson();
}

// The names must be passed sorted and without repeats: the count is taken from the list, and JSON
// arrays compare in order.
base::Json Offer(std::vector<std::string> names, std::vector<std::string> missing = {}) {
  const auto count = static_cast<std::int64_t>(names.size());
  return {{"everyTool", false}, {"count", count}, {"names", names}, {"missing", missing}};
}

// What the page's palette writes for a new block: nothing picked, the pin flags off.
constexpr char kUnpinned[] =
    R"("parameters": {"tools": [], "toolsPinned": false, "toolSelectionPinned": false,
                      "tool_selection": {"pinned": false, "tools": []}})";

// Two cases show how blocks add up. Picks of {b, a} and {b} merge to a count of 2, not 3. A pick
// of "internal_a" beside an unpinned block gives 3, the manager's total, with no names listed.
TEST(FlowToolOffer, CountsWhatTheLoaderHandsTheModelBlocks) {
  // The count is the three tools OfferOf adds and has to change with them; the names stay empty
  // because every_tool stands in for the list.
  const base::Json every = {{"everyTool", true},
                            {"count", 3},
                            {"names", base::Json::array()},
                            {"missing", base::Json::array()}};
  struct Case {
    std::string why, blocks;
    base::Json offer;
  } cases[] = {
      {"an unpinned model block is offered every tool",
       R"({"name": "m", "type": "LLM Block", )" + std::string(kUnpinned) + "}", every},
      {"every tool covers what another block picks",
       R"({"name": "p", "type": "LLM Block", "tools": ["internal_a"]},
          {"name": "m", "type": "LLM Block", )" +
           std::string(kUnpinned) + "}",
       every},
      {"a label block's model gets only the tools it makes",
       R"({"name": "m", "type": "LLM Label Block", )" + std::string(kUnpinned) + "}", Offer({})},
      {"a block that calls no model hands no tool on",
       R"({"name": "in", "type": "Input Channel Block", )" + std::string(kUnpinned) + "}",
       Offer({})},
      {"a flag that reads as false unpins",
       R"({"name": "m", "type": "LLM Block", "parameters": {"toolsPinned": "off"}},
          {"name": "n", "type": "LLM Block", "parameters": {}})",
       every},
      {"no flag at all offers nothing", R"({"name": "n", "type": "LLM Block", "parameters": {}})",
       Offer({})},
      {"a pinned selection offers its names, each once",
       R"({"name": "m", "type": "LLM Block", "tools": ["internal_b", "internal_a"]},
          {"name": "n", "type": "LLM Block", "parameters": {"tool_selection":
            {"pinned": true, "tools": [{"name": "internal_b"}]}, "toolsPinned": true}})",
       Offer({"internal_a", "internal_b"})},
      {"a name with blanks around it matches no tool, as the loader matches names",
       R"({"name": "m", "type": "LLM Block", "tools": [" internal_b ", "internal_a"]})",
       Offer({"internal_a"}, {" internal_b "})},
      {"a picked tool that is not loaded is missing, not offered",
       R"({"name": "m", "type": "LLM Block", "tool_configs": [{"name": "internal_a"},
           {"name": "internal_gone"}], "parameters": {"toolSelectionPinned": true}})",
       Offer({"internal_a"}, {"internal_gone"})},
      {"a picked list, even of blanks, wins over the flag",
       R"({"name": "m", "type": "LLM Block", "tools": ["  "],
           "parameters": {"toolsPinned": false}})",
       Offer({}, {"  "})},
      {"a second block of a name is left out, as the flow leaves it out",
       R"({"name": "m", "type": "Input Channel Block"},
          {"name": "m", "type": "LLM Block", )" +
           std::string(kUnpinned) + "}",
       Offer({})},
  };
  // The comparison does not stop at a mismatch, so one run reports each failing case, labelled
  // with its reason.
  for (const Case& c : cases)
    EXPECT_EQ(OfferOf(c.blocks), c.offer) << c.why;
}

}  // namespace
}  // namespace flowmanager
