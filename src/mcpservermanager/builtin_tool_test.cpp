// Built-in tools: result codes, argument shapes, init at build time, escaping failures.
#include "mcpservermanager/builtin_tool.h"

#include <gtest/gtest.h>

#include "mcpservermanager/testing/items_test_support.h"
#include "mcpservermanager/tool_answer.h"

namespace mcpservermanager {
namespace {

using base::Json;
using testing::Linked;
namespace mcp = platform::mcp;

// Fixes the complete answer text for each kind of outcome. Comparing text rather than fields also
// pins the key order and the nested escaping, which clients receive as they stand.
TEST(BuiltinAnswerTest, ResultCodesTable) {
  // The cast lets the table use codes as plain numbers, including 5, which BuiltinAnswer must
  // refuse as unknown.
  auto result = [](int code, Json val, std::string payload = "", std::string mime = "") {
    return base::Result<schemas::MCPToolResult>(
        schemas::MCPToolResult{static_cast<schemas::MCPToolResultType>(code), std::move(val),
                               std::move(payload), std::move(mime)});
  };
  // The rows cover the forms of a value as well as the codes: null gives empty data, 1000000 keeps
  // its digits, and an object under code 3 is text within text. Code 4 moves the value from "data"
  // to "result".
  const std::vector<std::pair<base::Result<schemas::MCPToolResult>, std::string>> cases = {
      {result(0, "hello"), R"({"data":"hello","result":"ok","success":true})"},
      {result(0, nullptr), R"({"data":"","result":"ok","success":true})"},
      {result(0, 1000000), R"({"data":"1000000","result":"ok","success":true})"},
      {result(0, 0.5), R"({"data":"0.5","result":"ok","success":true})"},
      {result(1, "x", "p", "image/png"),
       R"({"data":"{\"mime_type\":\"image/png\",\"payload\":\"p\",\"type\":1,\"val\":\"x\"}","result":"ok","success":true})"},
      {result(3, Json{{"k", 1}}),
       R"({"data":"{\"mime_type\":\"\",\"payload\":\"\",\"type\":3,\"val\":\"{\\\"k\\\":1}\"}","result":"ok","success":true})"},
      {result(4, "disk full"), R"({"data":"","result":"disk full","success":false})"},
      {result(4, 42), R"({"data":"","result":"42","success":false})"},
      {result(5, "x"), R"({"data":"","result":"unknown result type","success":false})"},
      {base::Error("boom"), R"({"data":"","result":"boom","success":false})"},
  };
  for (const auto& [outcome, text] : cases)
    EXPECT_EQ(ToolAnswerText(BuiltinAnswer(outcome)), text);
}

// Drives a built-in tool through a linked client and server, and records what the function
// receives on each call. The calls share these records, so the order of the steps below matters:
// the checks look at the latest entry.
TEST(CoreServerToolTest, RunsInProcessWithArgumentsMetadataAndTheRequest) {
  Linked link;
  int inits = 0;
  std::vector<Json> seen_args;
  std::optional<genemanager::ToolMetadata> seen_meta;
  Json seen_token;
  schemas::MCPTool tool;
  tool.name = "system";
  tool.description = "built in";
  // Returns an error on purpose; both builds below must still give a usable tool.
  tool.init_tool = [&] {
    ++inits;
    return base::Status(base::Error("already initialised"));  // ignored
  };
  tool.tool = [&](const Json& args, const base::ContextPtr& ctx,
                  const std::shared_ptr<schemas::MCPServerHandle>& server,
                  const Json& token) -> base::Result<schemas::MCPToolResult> {
    seen_args.push_back(args);
    seen_meta = genemanager::ToolMetadataFromContext(ctx);
    seen_token = token;
    // Thrown after the arguments are recorded, to show that the handler turns an exception into an
    // ordinary failed answer.
    if (args.value("op", "") == "throw") throw std::runtime_error("bug");
    if (args.value("op", "") == "notify") {
      // The function is handed the base handle type; the cast back to RequestServer is how a tool
      // reaches the request it serves.
      auto* rs = dynamic_cast<RequestServer*>(server.get());
      if (!rs) return base::Error("no request");
      (void)rs->request().SendProgress(1, 2, "half");
    }
    return schemas::MCPToolResult{schemas::MCPToolResultType::Text, "done", "", ""};
  };
  auto built = NewCoreServerTool(0, tool);
  auto again = NewCoreServerTool(0, tool);
  // One run for each build, although both come from the same entry.
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(built.tool.ToJson()["icons"].size(), 1u);
  link.engine.AddTool(std::move(built.tool), std::move(built.handler));

  // Expects the call itself to succeed even for a failing tool, since a tool's failure travels
  // inside the answer.
  auto call = [&](Json args, Json meta = nullptr) {
    auto r = link.client->CallTool(base::Background(), "system", std::move(args), std::move(meta));
    EXPECT_TRUE(r.ok());
    return r.ok() ? Linked::Answer(*r) : Json();
  };
  EXPECT_EQ(call(Json::object())["data"], "done");
  EXPECT_EQ(seen_args.back(), Json::object());
  EXPECT_EQ(call("some text")["result"], "ok");
  // A bare string reaches the function wrapped as "param".
  EXPECT_EQ(seen_args.back(), Json({{"param", "some text"}}));

  // An array must be refused before the function runs, so the number of recorded calls may not
  // change.
  const size_t runs = seen_args.size();
  auto refused = call(Json::array({1}));
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(seen_args.size(), runs);

  EXPECT_EQ(call({{"op", "throw"}}),
            Json::parse(R"({"success":false,"result":"tool call failed","data":""})"));
  EXPECT_EQ(call({{"op", "notify"}}, {{"progressToken", "tok"}, {"block_name", "b1"}})["data"],
            "done");
  // The token arrives as an argument of its own, while block_name from the same metadata arrives
  // through the context.
  EXPECT_EQ(seen_token, "tok");
  ASSERT_TRUE(seen_meta);
  EXPECT_EQ(seen_meta->at("block_name"), "b1");
  // Just the call with a token asked for progress, so exactly one notification is expected.
  const auto notes = link.Notes("notifications/progress");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["message"], "half");
}

}  // namespace
}  // namespace mcpservermanager
