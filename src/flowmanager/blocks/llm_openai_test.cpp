// The LLM block on the real OpenAI-compatible client, against a scripted
// service on 127.0.0.1: the service's Retry-After sets the block's wait, the
// answer's usage reaches the message, and a cut reply is tried again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "flowmanager/blocks/llm_fixture.h"
#include "providers/openai/openai.h"
#include "providers/testing/fake_server.h"

namespace flowmanager::blocks {
namespace {

base::Json OpenAIFixture(const std::string& name) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/tests/fixtures/openai/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return base::Json::parse(text.str());
}

class OpenAIBlock : public LLMBlockTest {
 protected:
  // A block on a client of `server` whose replies are the fixture's text
  // stream after `first`.
  std::shared_ptr<BlockLLMDefault> Block(providers::testing::FakeServer& server, base::Json first) {
    base::Json script_json = OpenAIFixture("stream_text.json");
    auto& replies = script_json["routes"]["POST /v1/chat/completions"];
    replies.insert(replies.begin(), std::move(first));
    EXPECT_TRUE(server.ScriptJson(script_json).ok());
    auto made =
        openai::Client::New("Local",
                            openai::Config{server.URL("/v1"), "/chat/completions", "gpt-test", "",
                                           "sk-test", std::make_shared<const openai::Params>()},
                            clients::DefaultClientConfig());
    EXPECT_TRUE(made.ok()) << made.error().message();
    auto block = std::dynamic_pointer_cast<BlockLLMDefault>(
        NewLLMBlockFromParams("Writer", "", std::make_shared<ValueMap>(),
                              {.client = std::move(*made)})
            .value());
    block->SetCallback([this](const BlockActivityCallbackData& data) {
      std::lock_guard guard(mu);
      records.push_back(data);
    });
    return block;
  }
};

TEST_F(OpenAIBlock, ServiceRetryAfterSetsTheWait) {
  auto server = providers::testing::FakeServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  auto block =
      Block(**server, base::Json{{"status", 429},
                                 {"headers", {{"Retry-After", "7"}}},
                                 {"body", {{"error", {{"code", "rate_limit_exceeded"}}}}}});

  WaitSkipper skipper(timers, 0);
  ExecuteResult result = block->Execute(Message("Hi"));
  ASSERT_EQ(result.connection, ConnectionTypeLLMComplete) << result.status.error().message();
  EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(result.message->GetPayload())->message,
            "Hello, world");
  EXPECT_EQ(result.message->GetTokenUsage().total_tokens, 14);
  EXPECT_EQ(skipper.skipped(), 1);
  const auto texts = Texts("activity", "Execute");
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "<span data-rate-limit-countdown='7'>Service temporarily unavailable, "
                      "retrying in 7 seconds (attempt 1/50)</span>"),
            texts.end());
  EXPECT_EQ((*server)->Requests().size(), 2u);
}

// The cut-stream row of the wire table, then a whole answer: the block tries
// again though it has no retries of its own, and what the cut reply brought
// was never stored, so the second request holds the question alone.
TEST_F(OpenAIBlock, ACutReplyIsTriedAgainAndLeavesNothingInTheSession) {
  auto server = providers::testing::FakeServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  base::Json cut;
  const base::Json table = OpenAIFixture("wire_cases.json");
  for (const base::Json& c : table.at("cases")) {
    const base::Json* error = base::FindKey(c.at("want"), "error");
    if (error != nullptr && base::TextOf(base::FindKey(*error, "kind")) == "cut_short")
      cut = c.at("reply");
  }
  ASSERT_FALSE(cut.is_null());
  auto block = Block(**server, cut);

  WaitSkipper skipper(timers, 0);
  ExecuteResult result = block->Execute(Message("Hi"));
  ASSERT_EQ(result.connection, ConnectionTypeLLMComplete) << result.status.error().message();
  EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(result.message->GetPayload())->message,
            "Hello, world");
  EXPECT_EQ(skipper.skipped(), 1);
  const auto requests = (*server)->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const base::Json again = base::Json::parse(requests[1].body).at("messages");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back().at("role"), "user") << again.dump();
  EXPECT_EQ(again.back().at("content"), "Hi");
}

}  // namespace
}  // namespace flowmanager::blocks
