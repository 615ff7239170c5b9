// The LLM block on the real OpenAI-compatible client, against a scripted
// service on 127.0.0.1: the service's Retry-After sets the block's wait, and
// the answer's usage reaches the message.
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

class OpenAIBlock : public LLMBlockTest {};

TEST_F(OpenAIBlock, ServiceRetryAfterSetsTheWait) {
  auto server = providers::testing::FakeServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  base::Json script_json = OpenAIFixture("stream_text.json");
  auto& replies = script_json["routes"]["POST /v1/chat/completions"];
  replies.insert(replies.begin(),
                 base::Json{{"status", 429},
                            {"headers", {{"Retry-After", "7"}}},
                            {"body", {{"error", {{"code", "rate_limit_exceeded"}}}}}});
  ASSERT_TRUE((*server)->ScriptJson(script_json).ok());
  auto made =
      openai::Client::New("Local",
                          openai::Config{(*server)->URL("/v1"), "/chat/completions", "gpt-test", "",
                                         "sk-test", std::make_shared<const openai::Params>()},
                          clients::DefaultClientConfig());
  ASSERT_TRUE(made.ok()) << made.error().message();
  ValueMap params{{"client", ClientPtr(std::move(*made))}};
  auto block = std::dynamic_pointer_cast<BlockLLMDefault>(
      NewLLMBlockFromParams("Writer", "", std::make_shared<ValueMap>(params)).value());
  block->SetCallback([this](const BlockActivityCallbackData& data) {
    std::lock_guard guard(mu);
    records.push_back(data);
  });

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

}  // namespace
}  // namespace flowmanager::blocks
