// The client against the scripted fake service: the streamed tool cycle with
// its thought signature, stream edge cases, the one-shot answer, listing, and
// the key that must not appear anywhere but its header.
#include "providers/gemini/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "providers/gemini/response.h"
#include "providers/registry.h"
#include "providers/testing/fake_server.h"
#include "providers/testing/fixture.h"
#include "providers/testing/wire_cases.h"

namespace gemini {
namespace {

using providers::testing::FakeServer;
using providers::testing::ReadFixture;
using providers::testing::Reply;
using providers::testing::StreamStep;

constexpr char kKey[] = "AIza-secret-key-42";
// The route the client should reach from the settings in SetUp: "/openai/" is cut from the base
// and "models/" from the model name, which the path then adds back itself.
constexpr char kStream[] = "POST /v1beta/models/gemini-test:streamGenerateContent";

// Gives each test its own fake service and client, and checks after each one that the key did not
// leak into what the test recorded. A test takes part by passing texts to Seen and session
// metadata to metadata_.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeServer::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    // Both settings are given in their longer form on purpose, so that every scripted native route
    // also checks the normalizing of the base and the model.
    auto c = Client::New("gemini-provider",
                         Config{.base_url = fake_->URL("/v1beta/openai/"),
                                .model_name = "models/gemini-test",
                                .api_key = kKey},
                         clients::DefaultClientConfig());
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = std::move(*c);
  }

  // Everything the suite showed the outside: the key may be in none of it.
  void Seen(const std::string& text) { seen_ += text + "\n"; }
  // Runs even when an ASSERT ended the test early, so whatever was recorded up to that point is
  // still searched.
  void TearDown() override {
    for (const auto& r : fake_->Requests()) {
      // The path and the query are searched because a key could also travel in the URL.
      Seen(r.path + "?" + r.query);
      // A request without this header passes through value_or; listing, for one, sends a bearer
      // key instead. A header that is there must hold exactly the key.
      EXPECT_EQ(r.Header("X-Goog-Api-Key").value_or(kKey), kKey);
    }
    for (const providers::Metadata& meta : metadata_)
      Seen(base::Json(meta).dump());
    EXPECT_EQ(seen_.find(kKey), std::string::npos) << seen_;
  }

  base::ContextPtr ctx_ = base::Background();
  std::unique_ptr<FakeServer> fake_;
  std::unique_ptr<Client> client_;
  // Texts are joined with a newline, so two neighbours cannot form the key between them.
  std::string seen_;
  // What the suite's sessions recorded, checked for the key at the end.
  std::vector<providers::Metadata> metadata_;
};

// The rows of the dialect's wire table: cut streams, errors inside streams and
// the service's documented refusals, as the official client reads them too.
TEST_F(ClientTest, TheWireTableReadsAsTheServiceMeansIt) {
  // Each problem is added as a failure of its own, so one bad row does not hide the others.
  for (const std::string& problem :
       providers::testing::RunWireCases(*fake_, *client_, ReadFixture("gemini", "wire_cases.json")))
    ADD_FAILURE() << problem;
}

TEST_F(ClientTest, AToolCycleSendsTheSignedCallBackUnchanged) {
  ASSERT_TRUE(fake_->ScriptJson(ReadFixture("gemini", "stream_tool_cycle.json")).ok());
  auto session = client_->NewSession("You add.");
  ASSERT_TRUE(session.ok());
  auto turn = client_->SendMessage(ctx_, *session, "user", "What is 2 plus 3?", {});
  // Recorded before the status is asserted, so the metadata of a failed turn is searched for the
  // key too.
  metadata_.push_back(session->metadata());
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.finish_reason, "tool_calls");
  EXPECT_EQ(turn.message.content, "Let me add that.");
  ASSERT_EQ(turn.message.tool_calls.size(), 1u);
  // A copy, because turn is assigned again below while the call's id is still needed.
  const schemas::ToolCall call = turn.message.tool_calls[0];
  // The id is built from the response id and the part's position counted from 0, so the third part
  // of r1 ends in "-2".
  EXPECT_EQ(call.id, "gemini-call-r1-2") << "the third part of response r1";
  EXPECT_EQ(call.function.arguments, R"({"a":2,"b":3})");
  providers::Metadata meta = session->metadata();
  Seen(base::Json(meta).dump());
  EXPECT_EQ(meta.at("provider"), "gemini");
  EXPECT_EQ(meta.at("request_id"), "goog-1") << "x-goog-request-id stands in for x-request-id";
  EXPECT_EQ(meta.at("usage"),
            (base::Json{{"prompt_tokens", 11}, {"completion_tokens", 5}, {"total_tokens", 16}}));

  schemas::ToolResult result{.tool_call_id = call.id, .function_name = "add", .result = 5};
  // The role and the text are empty because this turn brings nothing but the tool's result, tied
  // to the call by its id.
  turn = client_->SendMessage(ctx_, *session, "", "", {&result});
  metadata_.push_back(session->metadata());
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.message.content, "It is 5.") << "the first candidate wins";
  EXPECT_EQ(turn.finish_reason, "complete");
  // The metadata describes the latest turn: "goog-1" from the first one has been replaced.
  EXPECT_EQ(session->metadata().at("request_id"), "req-2");

  const auto requests = fake_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "alt=sse");
  EXPECT_EQ(requests[0].Header("X-Goog-Api-Key"), kKey);
  const base::Json body = base::ParseJson(requests[1].body).value();
  // Entry 0 is the question, entry 1 the model's reply and entry 2 the tool's result. The call
  // arrived as part 2 but goes back as part 1 of its entry. Comparing the whole object also shows
  // that the made-up id is not sent, while the signature is.
  EXPECT_EQ(body.at("contents").at(1).at("parts").at(1),
            base::ParseJson(R"({"functionCall":{"name":"add","args":{"a":2,"b":3}},
                                "thoughtSignature":"c2lnLTE="})")
                .value());
  // A bare value such as 5 is wrapped, because the response field goes out as an object.
  EXPECT_EQ(body.at("contents").at(2).at("parts").at(0).at("functionResponse").at("response"),
            (base::Json{{"result", 5}}));
  // The system prompt travels in its own field and takes no place in contents, which is why the
  // indexes above start with the user's question.
  EXPECT_EQ(body.at("systemInstruction").at("parts").at(0).at("text"), "You add.");
}

// Two calls that come in two chunks of one streamed response, without ids of
// the service's: each is its own call, both are answered, and the answers go
// back together.
TEST_F(ClientTest, TwoCallsInTwoChunksAreBothAnswered) {
  ASSERT_TRUE(fake_->ScriptJson(ReadFixture("gemini", "stream_two_calls.json")).ok());
  auto session = client_->NewSession("You use tools.");
  ASSERT_TRUE(session.ok());
  auto turn = client_->SendMessage(ctx_, *session, "user", "Add 1 and 2, and say hi.", {});
  metadata_.push_back(session->metadata());
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.finish_reason, "tool_calls");
  ASSERT_EQ(turn.message.tool_calls.size(), 2u);
  // Both calls are copied before turn is assigned again, as their ids go into the results below.
  const schemas::ToolCall add = turn.message.tool_calls[0];
  const schemas::ToolCall echo = turn.message.tool_calls[1];
  // Equal ids would leave no way to tell which result answers which call. The stream keeps
  // counting parts from chunk to chunk, so the two positions differ.
  EXPECT_NE(add.id, echo.id);
  EXPECT_EQ(add.function.arguments, R"({"a":1,"b":2})");
  EXPECT_EQ(echo.function.arguments, R"({"text":"hi"})");

  schemas::ToolResult sum{.tool_call_id = add.id, .function_name = "add", .result = 3};
  schemas::ToolResult said{.tool_call_id = echo.id, .function_name = "echo", .result = "hi"};
  // Both results go in one message, which should become one user entry instead of two.
  turn = client_->SendMessage(ctx_, *session, "", "", {&sum, &said});
  metadata_.push_back(session->metadata());
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.message.content, "1 plus 2 is 3, and hi.");

  const base::Json contents = base::ParseJson(fake_->Requests().at(1).body).value().at("contents");
  // Three entries: the question, the model's entry with both calls although they came in separate
  // chunks, and one entry with both answers.
  ASSERT_EQ(contents.size(), 3u) << contents.dump();
  EXPECT_EQ(contents[1].at("parts").size(), 2u) << "both calls, as the service sent them";
  // The comparison is exact, so an id added to either answer would fail it.
  EXPECT_EQ(contents[2], base::ParseJson(R"({"role":"user","parts":[
      {"functionResponse":{"name":"add","response":{"result":3}}},
      {"functionResponse":{"name":"echo","response":{"result":"hi"}}}]})")
                             .value())
      << "made-up ids stay at home";
}

// Each row is one streamed reply. An empty error means that the turn must succeed; otherwise the
// error's message must start with the given text.
TEST_F(ClientTest, StreamEdges) {
  const std::string image(6000, 'A');  // one data line well past the 4096-byte buffer
  const struct {
    const char* name;
    std::vector<StreamStep> steps;
    std::string content;
    std::string error;
  } cases[] = {
      {"a long inline image",
       {{.data = R"({"responseId":"r","candidates":[{"content":{"parts":[{"text":"pic"},)"
                 R"({"inlineData":{"mimeType":"image/png","data":")" +
                 image + R"("}}]},"finishReason":"STOP"}]})"}},
       "pic",
       ""},
      {"a blocked prompt",
       {{.data = R"({"promptFeedback":{"blockReason":"SAFETY"}})"}},
       "",
       "gemini prompt blocked: SAFETY"},
      {"a data line that is not JSON",
       {{.data = R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})"}, {.data = "[DONE]"}},
       "",
       "failed to parse Gemini stream chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts the route anew for each row, and a fresh session keeps the history of one row out of
    // the next.
    fake_->Script(kStream, {Reply{.stream = c.steps}});
    auto session = client_->NewSession("");
    ASSERT_TRUE(session.ok());
    auto turn = client_->SendMessage(ctx_, *session, "user", "hi", {});
    metadata_.push_back(session->metadata());
    if (c.error.empty()) {
      ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
      // These checks fit the image row, the one row that succeeds. Another row without an error
      // would also need a text part followed by an image of the same size, or checks of its own.
      EXPECT_EQ(turn.message.content, c.content);
      ASSERT_EQ(turn.message.content_parts.size(), 2u);
      // Four base64 characters carry three bytes, so 6000 characters without padding decode to
      // 6000 / 4 * 3 = 4500 bytes. A line cut at the reader's buffer would give fewer bytes or
      // fail to parse.
      EXPECT_EQ(turn.message.content_parts[1].image->data.size(), 4500u);
    } else {
      ASSERT_FALSE(turn.status.ok());
      Seen(turn.status.error().message());
      // Compared as a prefix because a wrapped error goes on with the parser's own text. In the
      // "[DONE]" row the turn fails although a good chunk came before it.
      EXPECT_TRUE(turn.status.error().message().starts_with(c.error))
          << turn.status.error().message();
    }
  }
}

TEST_F(ClientTest, RefusalsAndTheOneShotChat) {
  // The two replies are used in order: the first Chat call is refused with 400, the second is
  // answered.
  fake_->Script("POST /v1beta/models/gemini-test:generateContent",
                {Reply{.status = 400, .body = R"({"error":{"message":"bad","status":"X"}})"},
                 Reply{.body = R"({"responseId":"r9","candidates":[{"content":{"parts":[
                   {"text":"Hello"}]},"finishReason":"MAX_TOKENS"}]})"}});
  schemas::ChatParams params;
  params.messages = {{.role = "user", .content = "hi"}};
  auto refused = client_->Chat(ctx_, params);
  ASSERT_FALSE(refused.ok());
  Seen(refused.error().message());
  // The refused body is quoted as it came, together with the status.
  EXPECT_EQ(refused.error().message(),
            R"(gemini provider error: status=400 body={"error":{"message":"bad","status":"X"}})");
  auto answer = client_->Chat(ctx_, params);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->model_response.message.content, "Hello");
  // The reply names no model version, so the answer falls back to the model the client was made
  // with, without its "models/" prefix.
  EXPECT_EQ(answer->model_name, "gemini-test");
  EXPECT_EQ(answer->model_response.finish_reason, "max_tokens");

  // This time the refusal comes on the stream route, before any event. It must show both as the
  // turn's finish reason and as an error in its status.
  fake_->Script(kStream, {Reply{.status = 429, .headers = {{"Retry-After", "7"}}, .body = "{}"}});
  auto session = client_->NewSession("");
  auto turn = client_->SendMessage(ctx_, *session, "user", "hi", {});
  metadata_.push_back(session->metadata());
  EXPECT_EQ(turn.finish_reason, "rate_limited");
  Seen(turn.status.error().message());
}

TEST_F(ClientTest, Listing) {
  // Both bases must lead to this one route: "/v1beta/" gains "/openai" and "/v1beta/openai/" does
  // not gain a second one. The first reply has names to list and the second has none.
  fake_->Script("GET /v1beta/openai/models",
                {Reply{.body = R"({"data":[{"id":"models/gemini-a"},{"name":"models/gemini-b"},
                   {"id":""}]})"},
                 Reply{.body = R"({"data":[]})"}});
  for (const char* base : {"/v1beta/", "/v1beta/openai/"}) {
    SCOPED_TRACE(base);
    auto names = GetModels(fake_->URL(base), "", kKey, std::nullopt);
    // The expected result follows the order of the replies, not the form of the base; swapping the
    // bases would mean swapping the branches.
    if (std::string(base) == "/v1beta/") {
      ASSERT_TRUE(names.ok()) << names.error().message();
      // The second entry has a name instead of an id and still counts, the entry with an empty id
      // is dropped, and the "models/" prefixes are gone.
      EXPECT_EQ(*names, (std::vector<std::string>{"gemini-a", "gemini-b"}));
    } else {
      ASSERT_FALSE(names.ok());
      Seen(names.error().message());
      // An empty list is an error, not an empty success.
      EXPECT_EQ(names.error().message(), "no models found in response");
    }
  }
  const auto requests = fake_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kKey);
  // A key of blanks counts as no key.
  EXPECT_EQ(GetModels(fake_->URL("/v1beta"), "", " ", std::nullopt).error().message(),
            "api key is required");
  EXPECT_EQ(NativeBaseURL("http://h/v1beta/openai/"), "http://h/v1beta");
  EXPECT_EQ(CompatBaseURL("http://h/v1beta/"), "http://h/v1beta/openai");
}

// Needs no fake service, since making a client sends nothing. It uses the registry shared by the
// whole process, so the first Register succeeds just as long as nothing registered "gemini"
// earlier in the run.
TEST(Register, TheAPITypeMakesClients) {
  ASSERT_TRUE(Register().ok());
  EXPECT_FALSE(Register().ok()) << "the first registration stays";
  const auto types = providers::DefaultRegistry().ListAPITypes();
  EXPECT_NE(std::find(types.begin(), types.end(), "gemini"), types.end());
  // The model is trimmed and loses its prefix, which leaves it empty, so the default model is
  // expected below. The empty base and key are accepted as well.
  auto client = NewClientForAPIType("p", "", "", " models/ ", "", "", {});
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->ModelName(), "gemini-2.5-flash");
  EXPECT_EQ((*client)->APIType(), "gemini");
}

}  // namespace
}  // namespace gemini
