#include "flowmanager/block_clients.h"

#include <gtest/gtest.h>

namespace flowmanager {
namespace {

TEST(InternalTools, ANameAddedAgainReachesTheNewerFunction) {
  toolmanager::ToolManager tools;
  // Adds "pick" answering `text`, then calls it as blocks do.
  const auto add_and_call = [&tools](std::string text) -> std::string {
    const auto answer = [text](const toolmanager::Metadata&) { return text; };
    EXPECT_TRUE(AddInternalToolWithOptions(tools, "pick", text, answer, {}, std::nullopt).ok());
    auto called = tools.CallToolWithContext(nullptr, "internal_pick", {}, base::Json::object());
    if (!called.ok()) return called.error().message();
    return (*called)["result"].get<std::string>();
  };
  EXPECT_EQ(add_and_call("first"), "first");
  EXPECT_EQ(add_and_call("second"), "second");
  // Blocks still find the name once, by provider or by full name.
  EXPECT_EQ(GetToolSelection(tools, {{"internal", {"pick"}}}).size(), 1u);
  EXPECT_EQ(FlowLoadToolSelection(tools, {"internal_pick"}).size(), 1u);
}

}  // namespace
}  // namespace flowmanager
