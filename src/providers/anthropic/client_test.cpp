// The client against the scripted fake service: the streamed tool cycle,
// refusals and how they end a turn, the one-shot answer, model lists and the
// API type's factory.
#include "providers/anthropic/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "providers/registry.h"
#include "providers/testing/fake_server.h"
#include "providers/testing/fixture.h"
#include "providers/testing/wire_cases.h"
#include "schemas/json_fields.h"

namespace anthropic {
namespace {

using providers::testing::FakeServer;
using providers::testing::ReadFixture;
using providers::testing::Reply;
using providers::testing::StreamStep;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeServer::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    Config config = DefaultConfig();
    config.base_url = fake_->URL();
    config.model_name = "claude-test";
    config.api_key = "sk-ant-test";
    auto c = Client::New("claude-provider", std::move(config), clients::DefaultClientConfig());
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = std::move(*c);
  }

  void Script(std::vector<Reply> replies) {
    fake_->Script("POST /v1/messages", std::move(replies));
  }

  providers::ChatSession Session() {
    auto session = client_->NewSession("You are terse.");
    EXPECT_TRUE(session.ok());
    return std::move(session).value();
  }

  base::ContextPtr ctx_ = base::Background();
  std::unique_ptr<FakeServer> fake_;
  std::unique_ptr<Client> client_;
};

// The rows of the dialect's wire table: cut streams, errors inside streams and
// the service's documented refusals, as the official client reads them too.
TEST_F(ClientTest, TheWireTableReadsAsTheServiceMeansIt) {
  for (const std::string& problem : providers::testing::RunWireCases(
           *fake_, *client_, ReadFixture("anthropic", "wire_cases.json")))
    ADD_FAILURE() << problem;
}

TEST_F(ClientTest, AStreamedToolUseEndsTheTurnWithItsCallAndTheStreamsUsage) {
  providers::ChatSession session = Session();
  EXPECT_EQ(session.metadata(),
            (providers::Metadata{{"provider", "claude-provider"}, {"model", "claude-test"}}));
  ASSERT_TRUE(fake_->ScriptJson(ReadFixture("anthropic", "stream_tool_use.json")).ok());
  const auto turn = client_->SendMessage(ctx_, session, "user", "What is 2 plus 3?", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.finish_reason, "tool_calls");
  EXPECT_EQ(turn.message.role, "assistant");
  EXPECT_EQ(turn.message.content, "Let me add that.");
  ASSERT_EQ(turn.message.tool_calls.size(), 1u);
  EXPECT_EQ(turn.message.tool_calls[0].id, "toolu_01");
  EXPECT_EQ(turn.message.tool_calls[0].function.name, "add");
  EXPECT_EQ(turn.message.tool_calls[0].function.arguments, R"({"a":2,"b":3})");

  const providers::Metadata meta = session.metadata();
  EXPECT_EQ(meta.at("provider"), "anthropic");
  EXPECT_EQ(meta.at("request_id"), "req_01");
  EXPECT_EQ(meta.at("finish_reason"), "tool_calls");
  EXPECT_EQ(meta.at("usage"),
            (base::Json{{"prompt_tokens", 25}, {"completion_tokens", 42}, {"total_tokens", 67}}));
  EXPECT_EQ(meta.at("ratelimit"), (base::Json{{"requests_remaining", 49}, {"tokens_limit", 80000}}))
      << "a header without a value counts as absent";
  EXPECT_FALSE(meta.contains("response"));

  const auto requests = fake_->Requests();
  ASSERT_EQ(requests.size(), 1u) << "usage comes from the stream, not a second request";
  EXPECT_EQ(requests[0].Header("X-Api-Key"), "sk-ant-test");
  EXPECT_EQ(requests[0].Header("Anthropic-Version"), "2023-06-01");
  EXPECT_EQ(requests[0].Header("Accept"), "text/event-stream");
  const base::Json body = base::ParseJson(requests[0].body).value();
  EXPECT_EQ(body.at("stream"), true);
  EXPECT_EQ(body.at("system"), "You are terse.");
  EXPECT_EQ(body.at("messages"),
            base::ParseJson(R"([{"role":"user","content":"What is 2 plus 3?"}])").value());
}

TEST_F(ClientTest, TheToolResultGoesBackAsAToolResultBlockAfterTheCall) {
  ASSERT_TRUE(fake_->ScriptJson(ReadFixture("anthropic", "stream_tool_use.json")).ok());
  providers::ChatSession session = Session();
  session.SetTools({schemas::FromJsonText<schemas::Tool>(R"({"type":"function","function":{
      "name":"add","description":"Adds two numbers","parameters":{"type":"object","properties":{
      "a":{"type":"number"},"b":{"type":"number"}},"required":["a","b"]}}})")
                        .value()});
  auto first = client_->SendMessage(ctx_, session, "user", "What is 2 plus 3?", {});
  ASSERT_TRUE(first.status.ok());
  ASSERT_TRUE(fake_->ScriptJson(ReadFixture("anthropic", "stream_text.json")).ok());
  schemas::ToolResult result{"toolu_01", "add", R"({"a":2,"b":3})", base::Json{{"sum", 5}}};
  auto second = client_->SendMessage(ctx_, session, "", "", {&result});
  ASSERT_TRUE(second.status.ok()) << second.status.error().message();
  EXPECT_EQ(second.message.content, "The sum is 5.");
  EXPECT_EQ(second.finish_reason, "complete");
  // The same body as the official client's request for this conversation.
  EXPECT_EQ(base::ParseJson(fake_->Requests().at(1).body).value(),
            ReadFixture("anthropic", "request_stream.json"));
}

// Two calls in one answer: their results go back together in one user
// message, as the service requires; the official client sends that same body.
TEST_F(ClientTest, TheResultsOfParallelCallsGoBackInOneMessage) {
  ASSERT_TRUE(fake_->ScriptJson(ReadFixture("anthropic", "stream_parallel_tool_use.json")).ok());
  providers::ChatSession session = Session();
  auto first = client_->SendMessage(ctx_, session, "user", "Say hi, and add 2 and 3.", {});
  ASSERT_TRUE(first.status.ok()) << first.status.error().message();
  ASSERT_EQ(first.message.tool_calls.size(), 2u);
  EXPECT_EQ(session.metadata().at("request_id"), "req_11") << "from request-id";
  schemas::ToolResult echo{"toolu_11", "echo", R"({"text":"hi"})", base::Json{{"text", "hi"}}};
  schemas::ToolResult add{"toolu_12", "add", R"({"a":2,"b":3})", base::Json{{"sum", 5}}};
  auto second = client_->SendMessage(ctx_, session, "", "", {&echo, &add});
  ASSERT_TRUE(second.status.ok()) << second.status.error().message();
  EXPECT_EQ(base::ParseJson(fake_->Requests().at(1).body).value(),
            ReadFixture("anthropic", "request_parallel.json"));
}

TEST_F(ClientTest, RefusalsEndTheTurnWithError) {
  const struct {
    Reply reply;
    const base::ErrorKind* kind;  // the shared error, when one
    std::chrono::seconds wait;    // a rate limit's wait
    const char* message;          // else the error text
    const char* meta_kind;
  } cases[] = {
      {{429,
        {},
        R"({"error":{"type":"rate_limit_error","message":"Your CREDIT balance is too low"}})"},
       &clients::ErrInsufficientQuota,
       {},
       nullptr,
       "insufficient_quota"},
      {{429, {{"Retry-After", "7"}}, R"({"error":{"type":"rate_limit_error","message":"slow"}})"},
       nullptr,
       std::chrono::seconds(7),
       nullptr,
       "rate_limit"},
      {{429, {}, "{}"}, nullptr, std::chrono::seconds(60), nullptr, "rate_limit"},
      {{413, {}, R"({"error":{"type":"invalid_request_error","message":"prompt is too long"}})"},
       &clients::ErrInputTooLarge,
       {},
       nullptr,
       "provider_error"},
      {{413, {}, "too big"},
       nullptr,
       {},
       "anthropic provider error: status=413 body=too big",
       "provider_error"},
      {{401, {}, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})"},
       &clients::ErrAPIKeyInvalid,
       {},
       nullptr,
       "unauthorized"},
      {{404, {}, "{}"}, &clients::ErrModelNotFound, {}, nullptr, "model_not_found"},
      {{500, {}, "boom"},
       nullptr,
       {},
       "anthropic provider error: status=500 body=boom",
       "provider_error"},
  };
  for (const auto& c : cases) {
    Script({c.reply});
    providers::ChatSession session = Session();
    const auto turn = client_->SendMessage(ctx_, session, "user", "hi", {});
    const std::string label = std::to_string(c.reply.status) + " " + c.reply.body;
    ASSERT_FALSE(turn.status.ok()) << label;
    EXPECT_EQ(turn.finish_reason, "error") << label;
    const base::Error& error = turn.status.error();
    if (c.kind != nullptr) {
      EXPECT_TRUE(error.Is(*c.kind)) << label << ": " << error.message();
    }
    if (c.wait.count() != 0) {
      const auto* limited = clients::AsRateLimitError(error);
      ASSERT_NE(limited, nullptr) << label;
      EXPECT_EQ(limited->UntilReset(), c.wait) << label;
    }
    if (c.message != nullptr) {
      EXPECT_EQ(error.message(), c.message);
    }
    const providers::Metadata meta = session.metadata();
    EXPECT_EQ(meta.at("provider"), "anthropic") << label;
    EXPECT_EQ(meta.at("request_id"), "") << label;
    EXPECT_EQ(meta.at("error").at("kind"), c.meta_kind) << label;
    EXPECT_EQ(meta.at("error").at("message"), error.message()) << label;
  }
}

TEST_F(ClientTest, ANonJSONPingIsSkippedAndADropFailsTheTurn) {
  auto data = [](const char* json) { return StreamStep{.data = std::string(json)}; };
  Script({Reply{.stream =
                    std::vector<StreamStep>{
                        data(R"({"type":"content_block_delta","delta":{"text":"a"}})"),
                        StreamStep{.event = "ping", .data = std::string("not json")},
                        data(R"({"type":"content_block_delta","delta":{"text":"b"}})"),
                        data(R"({"type":"message_stop"})")}},
          Reply{.stream = std::vector<StreamStep>{
                    data(R"({"type":"content_block_delta","delta":{"text":"a"}})"),
                    StreamStep{.drop = true}}}});
  providers::ChatSession session = Session();
  const auto skipped = client_->SendMessage(ctx_, session, "user", "hi", {});
  ASSERT_TRUE(skipped.status.ok()) << skipped.status.error().message();
  EXPECT_EQ(skipped.message.content, "ab");
  EXPECT_EQ(skipped.finish_reason, "complete");
  EXPECT_FALSE(session.metadata().contains("usage"));

  session = Session();
  const auto dropped = client_->SendMessage(ctx_, session, "user", "hi", {});
  ASSERT_FALSE(dropped.status.ok());
  EXPECT_TRUE(dropped.status.error().Is(clients::ErrProviderNotAvailable))
      << dropped.status.error().message();
  EXPECT_EQ(dropped.finish_reason, "error");
}

TEST_F(ClientTest, OneShotChat) {
  const struct {
    const char* body;
    const char* text;  // null when it fails as empty
    const char* finish;
    std::int64_t total;
  } cases[] = {
      {R"({"id":"m","model":"claude-test","role":"assistant","content":[{"type":"text","text":"x"}],
         "stop_reason":"stop_sequence","usage":{"input_tokens":3,"output_tokens":4}})",
       "x", "other", 7},
      {R"({"id":"m","role":"assistant","content":[{"type":"text","text":"y"}],"stop_reason":"end_turn"})",
       "y", "complete", 0},
      {R"({"id":"m","role":"assistant","content":[{"type":"text","text":""}]})", nullptr, nullptr,
       0},
  };
  for (const auto& c : cases) {
    Script({Reply{.body = c.body}});
    schemas::ChatParams params;
    params.messages = {schemas::ChatMessage{.role = "user", .content = "hi"}};
    auto answer = client_->Chat(ctx_, params);
    if (c.text == nullptr) {
      ASSERT_FALSE(answer.ok());
      EXPECT_TRUE(answer.error().Is(clients::ErrEmptyModelResponse));
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->provider, "anthropic");
    EXPECT_EQ(answer->model_response.message.content, c.text);
    EXPECT_EQ(answer->model_response.finish_reason, c.finish);
    EXPECT_EQ(answer->model_response.token_usage.total_tokens, c.total);
  }
  const base::Json sent = base::ParseJson(fake_->Requests().at(0).body).value();
  EXPECT_FALSE(sent.contains("stream"));
}

TEST(Models, ListingsAndTheirFailures) {
  auto fake = FakeServer::Start();
  ASSERT_TRUE(fake.ok());
  FakeServer& server = **fake;
  const struct {
    const char* body;
    int status;
    std::vector<std::string> ids;
    const char* error;  // the start of the failure, when it fails
  } cases[] = {
      {R"({"data":[{"id":"claude-a"},{"id":""},{"id":"claude-b"}],"has_more":true})",
       200,
       {"claude-a", "", "claude-b"},
       nullptr},
      {R"({"data":[]})", 200, {}, nullptr},
      {R"({"object":"list"})", 200, {}, nullptr},
      {R"([{"id":"x"},{"id":""},{"id":"y"}])", 200, {"x", "y"}, nullptr},
      {R"([])", 200, {}, "unable to parse models from "},
      {R"([{"id":""}])", 200, {}, "unable to parse models from "},
      {"<html>", 200, {}, "unable to parse models from "},
      {"{}", 401, {}, "unexpected status code: 401"},
  };
  for (const auto& c : cases) {
    server.Script("/api/v1/models", {Reply{.status = c.status, .body = c.body}});
    auto ids = GetModels(server.URL("/api"), "", "  sk-ant  ", std::nullopt);
    if (c.error != nullptr) {
      ASSERT_FALSE(ids.ok()) << c.body;
      EXPECT_TRUE(ids.error().message().starts_with(c.error)) << ids.error().message();
      continue;
    }
    ASSERT_TRUE(ids.ok()) << c.body << ": " << ids.error().message();
    EXPECT_EQ(*ids, c.ids) << c.body;
  }
  const auto requests = server.Requests();
  EXPECT_EQ(requests.back().path, "/api/v1/models");
  EXPECT_EQ(requests.back().Header("X-Api-Key"), "sk-ant") << "sent trimmed";
  EXPECT_EQ(requests.back().Header("Anthropic-Version"), "2023-06-01");

  const std::size_t sent = requests.size();
  auto keyless = GetModels(server.URL(), "", "  ", std::nullopt);
  ASSERT_FALSE(keyless.ok());
  EXPECT_EQ(keyless.error().message(), "api key is required");
  EXPECT_EQ(server.Requests().size(), sent);
}

TEST(Factory, TheMessagesURLAndTheRegisteredType) {
  const struct {
    const char* base;
    const char* endpoint;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:1", "", "http://127.0.0.1:1/v1/messages"},
      {"http://127.0.0.1:1/v1", "", "http://127.0.0.1:1/v1/v1/messages"},
      {"http://127.0.0.1:1/api/", "/messages", "http://127.0.0.1:1/api/messages"},
  };
  for (const auto& c : cases) {
    auto client = NewClientForAPIType("p", c.base, c.endpoint, "", "", "", {});
    ASSERT_TRUE(client.ok()) << c.base;
    EXPECT_EQ(static_cast<Client&>(**client).messages_url(), c.url);
    EXPECT_EQ((*client)->APIType(), "anthropic");
  }
  EXPECT_FALSE(NewClientForAPIType("p", "not a url", "", "", "", "", {}).ok());

  ASSERT_TRUE(Register().ok());
  EXPECT_FALSE(Register().ok()) << "the first registration stays";
  const auto types = providers::DefaultRegistry().ListAPITypes();
  EXPECT_NE(std::find(types.begin(), types.end(), "anthropic"), types.end());

  auto fake = FakeServer::Start();
  ASSERT_TRUE(fake.ok());
  auto client = NewClientForAPIType("p", (*fake)->URL(), "", "", "", "", {});
  ASSERT_TRUE(client.ok());
  (*fake)->Script("POST /v1/messages",
                  {{200, {}, R"({"role":"assistant","content":[{"type":"text","text":"ok"}]})"}});
  ASSERT_TRUE((*client)->Chat(base::Background(), schemas::ChatParams{}).ok());
  const base::Json body = base::ParseJson((*fake)->Requests().at(0).body).value();
  EXPECT_EQ(body, base::ParseJson(R"({"model":"","messages":[],"max_tokens":8192})").value())
      << "no sampling parameter that nobody set";
}

}  // namespace
}  // namespace anthropic
