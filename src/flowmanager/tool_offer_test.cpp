#include "flowmanager/tool_offer.h"

#include <gtest/gtest.h>

#include "toolmanager/internal_mcp.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager {
namespace {

// The offer of a flow of these blocks, against a tool manager of three tools. Their
// provider is the test's own: the blocks' shared one holds whatever other tests added.
base::Json OfferOf(const std::string& blocks) {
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
  EXPECT_TRUE(tools.RefreshProvider("internal").ok());
  auto flow = ParseFlowDocument(R"({"name": "f", "blocks": [)" + blocks + "]}");
  EXPECT_TRUE(flow.ok()) << flow.error().message();
  return FlowToolOffer(*flow, tools).ToJson();
}

base::Json Picked(std::vector<std::string> names) {
  const auto count = static_cast<std::int64_t>(names.size());
  return {{"everyTool", false}, {"count", count}, {"names", names}};
}

// What the page's palette writes for a new block: nothing picked, the pin flags off.
constexpr char kUnpinned[] =
    R"("parameters": {"tools": [], "toolsPinned": false, "toolSelectionPinned": false,
                      "tool_selection": {"pinned": false, "tools": []}})";

TEST(FlowToolOffer, CountsWhatTheLoaderHandsTheModelBlocks) {
  const base::Json every = {{"everyTool", true}, {"count", 3}, {"names", base::Json::array()}};
  struct Case {
    std::string why, blocks;
    base::Json offer;
  } cases[] = {
      {"an unpinned model block is offered every tool",
       R"({"name": "m", "type": "LLM Block", )" + std::string(kUnpinned) + "}", every},
      {"a label block calls a model too",
       R"({"name": "m", "type": "LLM Label Block", )" + std::string(kUnpinned) + "}", every},
      {"every tool covers what another block picks",
       R"({"name": "p", "type": "LLM Block", "tools": ["internal_a"]},
          {"name": "m", "type": "LLM Block", )" +
           std::string(kUnpinned) + "}",
       every},
      {"a block that calls no model hands no tool on",
       R"({"name": "in", "type": "Input Channel Block", )" + std::string(kUnpinned) + "}",
       Picked({})},
      {"a flag that reads as false unpins",
       R"({"name": "m", "type": "LLM Block", "parameters": {"toolsPinned": "off"}},
          {"name": "n", "type": "LLM Block", "parameters": {}})",
       every},
      {"no flag at all offers nothing", R"({"name": "n", "type": "LLM Block", "parameters": {}})",
       Picked({})},
      {"a pinned selection offers its names, each once",
       R"({"name": "m", "type": "LLM Block", "tools": [" internal_b ", "internal_a"]},
          {"name": "n", "type": "LLM Block", "parameters": {"tool_selection":
            {"pinned": true, "tools": [{"name": "internal_b"}]}, "toolsPinned": true}})",
       Picked({"internal_a", "internal_b"})},
      {"a picked list, even of blanks, wins over the flag",
       R"({"name": "m", "type": "LLM Block", "tools": ["  "],
           "parameters": {"toolsPinned": false}})",
       Picked({})},
      {"a second block of a name is left out, as the flow leaves it out",
       R"({"name": "m", "type": "Input Channel Block"},
          {"name": "m", "type": "LLM Block", )" +
           std::string(kUnpinned) + "}",
       Picked({})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OfferOf(c.blocks), c.offer) << c.why;
}

}  // namespace
}  // namespace flowmanager
