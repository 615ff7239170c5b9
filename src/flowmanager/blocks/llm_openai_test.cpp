// The LLM block on the real OpenAI-compatible client, against a scripted
// service on 127.0.0.1: the service's Retry-After sets the block's wait, the
// answer's usage reaches the message, and a broken stream is tried again only
// as the block's retries say.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "flowmanager/blocks/testing/llm_fixture.h"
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
  std::shared_ptr<BlockLLMDefault> Block(providers::testing::FakeServer& server,
                                         std::vector<base::Json> first, ValueMap params = {}) {
    base::Json script_json = OpenAIFixture("stream_text.json");
    auto& replies = script_json["routes"]["POST /v1/chat/completions"];
    for (auto it = first.rbegin(); it != first.rend(); ++it)
      replies.insert(replies.begin(), *it);
    EXPECT_TRUE(server.ScriptJson(script_json).ok());
    auto made =
        openai::Client::New("Local",
                            openai::Config{server.URL("/v1"), "/chat/completions", "gpt-test", "",
                                           "sk-test", std::make_shared<const openai::Params>()},
                            clients::DefaultClientConfig());
    EXPECT_TRUE(made.ok()) << made.error().message();
    auto block = std::dynamic_pointer_cast<BlockLLMDefault>(
        NewLLMBlockFromParams("Writer", "", std::make_shared<ValueMap>(std::move(params)),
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
      Block(**server, {base::Json{{"status", 429},
                                  {"headers", {{"Retry-After", "7"}}},
                                  {"body", {{"error", {{"code", "rate_limit_exceeded"}}}}}}});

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

// The reply of the wire table's row that fails with `kind`.
base::Json WireReply(const std::string& kind) {
  const base::Json table = OpenAIFixture("wire_cases.json");
  for (const base::Json& c : table.at("cases")) {
    const base::Json* error = base::FindKey(c.at("want"), "error");
    if (error != nullptr && base::TextOf(base::FindKey(*error, "kind")) == kind)
      return c.at("reply");
  }
  return nullptr;
}

// A stream that breaks after the service took the request is an ordinary
// failure, whatever the service said inside it: the block tries again only as
// often as its own retries say, and what a cut reply brought never reaches
// the session.
TEST_F(OpenAIBlock, ABrokenStreamIsRetriedAsTheBlockSays) {
  const base::Json cut = WireReply("cut_short");
  ASSERT_FALSE(cut.is_null());
  const base::Json overloaded = base::Json::parse(
      R"({"events": [{"data": {"error": {"type": "overloaded_error", "message": "Overloaded"}}}]})");
  const struct {
    const char* name;
    base::Json failure;
    int failures;
    double retries;
    std::size_t requests;
    TypeConnection connection;
  } cases[] = {
      {"cut, no retries", cut, 3, 0, 1, ConnectionTypeErrorLLMGeneric},
      {"cut, two retries", cut, 3, 2, 3, ConnectionTypeErrorLLMGeneric},
      {"cut once, two retries", cut, 1, 2, 2, ConnectionTypeLLMComplete},
      // Still routed as the unavailable service it names.
      {"overloaded inside, no retries", overloaded, 3, 0, 1, ConnectionTypeErrorRateLimit},
      {"overloaded inside, two retries", overloaded, 3, 2, 3, ConnectionTypeErrorRateLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = providers::testing::FakeServer::Start();
    ASSERT_TRUE(server.ok()) << server.error().message();
    auto block =
        Block(**server, std::vector<base::Json>(c.failures, c.failure), {{"retries", c.retries}});
    WaitSkipper skipper(timers, 0);
    ExecuteResult result = block->Execute(Message("Hi"));
    EXPECT_EQ(result.connection, c.connection);
    const auto requests = (*server)->Requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (c.connection != ConnectionTypeLLMComplete) continue;
    EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(result.message->GetPayload())->message,
              "Hello, world");
    const base::Json again = base::Json::parse(requests.back().body).at("messages");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().at("role"), "user") << again.dump();
    EXPECT_EQ(again.back().at("content"), "Hi");
  }
}

}  // namespace
}  // namespace flowmanager::blocks
