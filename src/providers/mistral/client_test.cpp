// The client against the scripted fake service: the bodies it sends, the
// streams it reads, how refusals end a turn, the metadata of a turn, the
// release of the connection and the model lists.
#include "providers/mistral/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "providers/testing/conversation.h"
#include "providers/testing/fake_server.h"
#include "providers/testing/fixture.h"
#include "providers/testing/wire_cases.h"
#include "schemas/json_fields.h"

namespace mistral {
namespace {

using providers::testing::FakeServer;
using providers::testing::ReadFixture;
using providers::testing::Reply;
using providers::testing::StreamStep;

// The key under which replies to chat requests are scripted. Its path repeats the chat endpoint
// that NewClient and Make configure, so a change to one has to reach the others.
const char* kRoute = "POST /v1/chat/completions";

// The framework builds a new fixture for each test, so scripted replies, recorded requests and
// session state do not carry over. Request indexes and counts in a test therefore start at zero.
class ClientTest : public ::testing::Test {
 protected:
  // The server comes first because the client is configured with its URL. A fatal assertion in
  // SetUp keeps the test body from running, so no test meets a null fake_.
  void SetUp() override {
    auto fake = FakeServer::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    client_ = NewClient();
  }

  // Made as the registry makes it: the service's root and the built-in endpoint.
  std::shared_ptr<Client> NewClient() {
    auto made =
        NewClientForAPIType("mistral-test", fake_->URL(), "/v1/chat/completions", "mistral-test",
                            "/v1/models", "sk-test", clients::DefaultClientConfig());
    EXPECT_TRUE(made.ok()) << made.error().message();
    // The factory returns the general provider pointer, while the tests call the methods of
    // Client. The cast gives null if the factory ever makes another type.
    return std::dynamic_pointer_cast<Client>(*made);
  }

  // Goes round the factory because that takes no turn limits. The default parameters repeat the
  // factory's own, 0.7 and 8192, so that a client made here differs from client_ only in its
  // limits.
  std::unique_ptr<Client> Make(providers::TurnLimits limits) {
    Config config{.base_url = fake_->URL(),
                  .chat_endpoint = "/v1/chat/completions",
                  .models_url = "/v1/models",
                  .model_name = "mistral-test",
                  .api_key = "sk-test",
                  .default_params = std::make_shared<const Params>(
                      Params{.temperature = 0.7, .max_tokens = 8192})};
    auto c = Client::New("mistral-test", std::move(config), clients::DefaultClientConfig(), limits);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return std::move(*c);
  }

  // ASSERT_* needs a function that returns void, which is why the helpers that return a value use
  // EXPECT_* instead. It leaves only this helper: the calling test goes on after a fixture that
  // cannot be scripted.
  void Script(const std::string& fixture) {
    ASSERT_TRUE(fake_->ScriptJson(ReadFixture("mistral", fixture)).ok()) << fixture;
  }

  // The system prompt counts as a stored message: the tests that check message counts include it.
  providers::ChatSession Session(Client& client) {
    auto session = client.NewSession("You are terse.");
    EXPECT_TRUE(session.ok());
    return std::move(session).value();
  }

  // The stored conversation of the golden requests.
  providers::ChatSession Conversation(Client& client) {
    auto session = providers::testing::StartConversation(
        client, ReadFixture("mistral", "conversation.json"), "You are terse.");
    EXPECT_TRUE(session.ok()) << session.error().message();
    return std::move(session).value();
  }

  // Body `i`, from zero, of the requests the fake has recorded, in order of arrival. A missing
  // request makes at() throw, which fails the test instead of reading past the end.
  base::Json SentBody(std::size_t i = 0) {
    return base::ParseJson(fake_->Requests().at(i).body).value();
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to. Keep
  // fake_ declared above client_.
  std::unique_ptr<FakeServer> fake_;
  std::shared_ptr<Client> client_;
  base::ContextPtr ctx_ = base::Background();
};

// The rows of the dialect's wire table: cut streams, errors inside streams and
// the service's documented refusals, as the official client reads them too.
TEST_F(ClientTest, TheWireTableReadsAsTheServiceMeansIt) {
  // Each string describes one problem, and no strings means that the table passed. ADD_FAILURE
  // does not stop the loop, so one run reports all the problems found.
  for (const std::string& problem : providers::testing::RunWireCases(
           *fake_, *client_, ReadFixture("mistral", "wire_cases.json")))
    ADD_FAILURE() << problem;
}

// Both kinds of request are built from the same conversation and held against whole stored bodies,
// so a field added, lost or changed in either fails here. Comparing parsed JSON keeps whitespace
// out of it.
TEST_F(ClientTest, TheStreamedAndTheOneShotRequestHaveTheGoldenBodies) {
  Script("stream_text.json");
  providers::ChatSession session = Conversation(*client_);
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "", "", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(SentBody(0), ReadFixture("mistral", "request_stream.json"));
  const auto sent = fake_->Requests().at(0);
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent.Header("Accept"), "text/event-stream");
  EXPECT_EQ(sent.Header("Cache-Control"), "no-cache");

  // The finish reason "length" is used because its mapped form, "max_tokens", differs from it: the
  // check below shows that one-shot answers go through the mapping as well as streamed ones.
  fake_->Script(kRoute, {{200, {}, R"({"id":"c","created":7,"model":"m","choices":[
      {"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"length"}],
      "usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":11}})"}});
  // The session has grown by one message since the first request. With that message removed again,
  // the one-shot request covers the same conversation as the streamed one.
  auto params = providers::TurnClient::NextRequest(session);
  params.messages.pop_back();  // the answer the turn above stored
  auto answer = client_->Chat(ctx_, params);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(SentBody(1), ReadFixture("mistral", "request_oneshot.json"));
  EXPECT_EQ(fake_->Requests().at(1).Header("Accept"), "application/json");
  EXPECT_EQ(answer->id, "c");
  EXPECT_EQ(answer->created, 7);
  EXPECT_EQ(answer->model_response.message.content, "ok");
  EXPECT_EQ(answer->model_response.finish_reason, "max_tokens");
  EXPECT_EQ(answer->model_response.token_usage.total_tokens, 11);

  // Status 200 with no choices is an error of its own kind, so a caller can tell it from an answer
  // whose text is empty.
  fake_->Script(kRoute, {{200, {}, R"({"id":"c","choices":[]})"}});
  EXPECT_TRUE(client_->Chat(ctx_, params).error().Is(clients::ErrEmptyModelResponse));

  // A reasoning model answers with a list of chunks: its text chunks are the answer.
  fake_->Script(kRoute, {{200, {}, R"({"id":"c","choices":[{"index":0,"message":{
      "role":"assistant","content":[{"type":"thinking","thinking":[{"type":"text","text":"Hm."}]},
      {"type":"text","text":"o"},{"type":"text","text":"k"}]},"finish_reason":"stop"}]})"}});
  answer = client_->Chat(ctx_, params);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  // The "Hm." inside the thinking chunk is left out, and the text chunks "o" and "k" are joined
  // with nothing between them.
  EXPECT_EQ(answer->model_response.message.content, "ok");
}

TEST_F(ClientTest, AStreamedTextAnswerReadsItsUsageFromTheLastChunkInOneRequest) {
  Script("stream_text.json");
  providers::ChatSession session = Session(*client_);
  // A new session's metadata has exactly these two entries. The test of dropped streams relies on
  // that count to show that nothing was added.
  EXPECT_EQ(session.metadata(),
            (providers::Metadata{{"provider", "mistral"}, {"model", "mistral-test"}}));
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "user", "Hi", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.message.content, "Hello, world");
  EXPECT_EQ(turn.message.role, "assistant");
  EXPECT_EQ(turn.finish_reason, "complete");
  // One request in total also shows that the turn was not silently retried.
  EXPECT_EQ(fake_->Requests().size(), 1u) << "usage comes from the stream, not a second request";

  const providers::Metadata meta = session.metadata();
  EXPECT_EQ(meta.at("provider"), "mistral");
  EXPECT_EQ(meta.at("request_id"), "req_m1");
  EXPECT_EQ(meta.at("finish_reason"), "complete");
  EXPECT_FALSE(meta.contains("response"));
  // The counts are those of the stream's last chunk, 11 + 3 = 14, stored under the service's own
  // field names.
  EXPECT_EQ(meta.at("usage"),
            (base::Json{{"prompt_tokens", 11}, {"completion_tokens", 3}, {"total_tokens", 14}}));
  // The whole object is compared, not single keys, so an entry made from an empty header would
  // fail the check.
  EXPECT_EQ(meta.at("ratelimit"),
            (base::Json{{"tokens_remaining", 0}, {"tokens_limit", 500000}, {"requests_limit", 60}}))
      << "headers in any letter case; not a number counts 0; an empty value stays out";
  // Timings differ from run to run, so only the presence of the keys is checked.
  for (const char* key : {"ttft_ms", "duration_ms", "avg_ttft_ms", "avg_duration_ms"})
    EXPECT_TRUE(meta.at("latency").contains(key)) << key;
}

// A streamed call arrives in pieces: its arguments are valid JSON only once the fragments are
// joined in order. Two calls in one answer show that the pieces of one do not end up in the other.
TEST_F(ClientTest, ToolCallsAreRebuiltFromTheirFragments) {
  Script("stream_tool_fragments.json");
  providers::ChatSession session = Session(*client_);
  providers::SendMessageResult turn =
      client_->SendMessage(ctx_, session, "user", "Add 2 and 3", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.finish_reason, "tool_calls");
  // Fatal, because the lines below index both calls.
  ASSERT_EQ(turn.message.tool_calls.size(), 2u);
  const schemas::ToolCall& add = turn.message.tool_calls[0];
  EXPECT_EQ(add.id, "call_add");
  EXPECT_EQ(add.type, "function");
  EXPECT_EQ(add.function.name, "add");
  EXPECT_EQ(add.function.arguments, R"({"a":2,"b":3})");
  const schemas::ToolCall& echo = turn.message.tool_calls[1];
  EXPECT_EQ(echo.id, "call_echo");
  EXPECT_EQ(echo.type, "function") << "a call without a type is a function call";
  EXPECT_EQ(echo.function.arguments, R"({"text":"hi"})");
  // Usage is also recorded when the turn ends in tool calls and not in text.
  EXPECT_EQ(session.metadata().at("usage").at("total_tokens"), 42);
}

// Two results are checked for each refusal: the finish reason the turn returns and the kind its
// metadata records. They are separate vocabularies: a rate limit is "rate_limited" in the first
// and "rate_limit" in the second, and most other refusals are plain "error" in the first.
TEST_F(ClientTest, ARefusedStreamEndsTheTurnWithItsReasonAndKind) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string reason, kind;
  };
  // Status 429 stands here twice because the body decides: "Quota exceeded" means a spent quota,
  // other wording a rate limit. The 400 row is a prompt over the context, which has no kind of its
  // own and so records "provider_error".
  const std::vector<Case> cases = {
      {429,
       {},
       R"({"message":"Quota exceeded for this month"})",
       "insufficient_quota",
       "insufficient_quota"},
      {429,
       {{"Retry-After", "7"}},
       R"({"message":"Requests rate limit exceeded"})",
       "rate_limited",
       "rate_limit"},
      {503, {{"Retry-After", "1m30s"}}, "busy", "error", "service_unavailable"},
      {401, {}, R"({"message":"Unauthorized"})", "error", "unauthorized"},
      {404, {}, R"({"message":"no route"})", "error", "model_not_found"},
      {400,
       {},
       R"({"message":"Prompt contains 40000 tokens, too large for model with 32768 maximum context length"})",
       "error",
       "provider_error"},
  };
  // One session serves all the rows, so each refusal must replace the error recorded by the row
  // before it. A kind left over from an earlier row would show up as a mismatch.
  providers::ChatSession session = Session(*client_);
  for (const Case& c : cases) {
    fake_->Script(kRoute, {{c.status, c.headers, c.body}});
    providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "user", "Hi", {});
    ASSERT_FALSE(turn.status.ok()) << c.status;
    EXPECT_EQ(turn.finish_reason, c.reason) << c.status << " " << c.body;
    const providers::Metadata meta = session.metadata();
    EXPECT_EQ(meta.at("error").at("kind"), c.kind) << c.status << " " << c.body;
    EXPECT_EQ(meta.at("error").at("message"), turn.status.error().message());
    // These replies carry no request id. The entry is then present but empty, so a reader of a
    // refused turn's metadata finds the key.
    EXPECT_EQ(meta.at("request_id"), "");
  }
  // The typed error has to survive the trip through the turn, since its wait tells a caller when
  // to try again. The null check is fatal because the next line dereferences the result.
  fake_->Script(kRoute, {{429, {{"Retry-After", "7"}}, "slow down"}});
  auto limited = client_->SendMessage(ctx_, session, "user", "Hi", {});
  ASSERT_NE(clients::AsRateLimitError(limited.status.error()), nullptr);
  EXPECT_EQ(clients::AsRateLimitError(limited.status.error())->UntilReset(),
            std::chrono::seconds(7));
  // Retry-After is read as a duration with units as well as a bare number of seconds: "1m30s" is
  // 60 + 30 = 90 seconds, while "7" above is 7.
  fake_->Script(kRoute, {{503, {{"Retry-After", "1m30s"}}, "busy"}});
  auto busy = client_->SendMessage(ctx_, session, "user", "Hi", {});
  ASSERT_NE(clients::AsServiceUnavailableError(busy.status.error()), nullptr);
  EXPECT_EQ(clients::AsServiceUnavailableError(busy.status.error())->UntilReset(),
            std::chrono::seconds(90));
}

// Calls MapError directly, without a server, so each row isolates the choice made from status,
// Retry-After and body.
TEST_F(ClientTest, RefusalsMapToTheLayersErrors) {
  struct Case {
    int status;
    std::string retry_after, body;
    const base::ErrorKind* kind;  // null: the general error
    // Above zero, the row expects a rate limit or unavailable error with this time until reset. A
    // row with neither kind nor wait expects the general error and its exact text.
    std::chrono::seconds wait{0};
  };
  // The upper-case words show that the body is matched without regard to case. A 400 becomes a
  // specific error only through its body, while 401 and 404 need no body at all. For 429 and 503,
  // a missing Retry-After or one that cannot be read, such as "soon", gives a wait of 60 seconds.
  const std::vector<Case> cases = {
      {400, "", "The MAXIMUM CONTEXT LENGTH is 32768 tokens", &clients::ErrInputTooLarge},
      {413, "", "  Model not found  ", &clients::ErrModelNotFound},
      {400, "", "Model not found", &clients::ErrModelNotFound},
      {400, "", "Bad request: invalid role", nullptr},
      {401, "", "", &clients::ErrAPIKeyInvalid},
      {404, "", "", &clients::ErrModelNotFound},
      {429, "", "Out of CREDIT", &clients::ErrInsufficientQuota},
      {429, "", "billing issue", &clients::ErrInsufficientQuota},
      {429, "", "slow down", nullptr, std::chrono::seconds(60)},
      {429, "soon", "slow down", nullptr, std::chrono::seconds(60)},
      {503, "", "", nullptr, std::chrono::seconds(60)},
      {500, "", " Internal Error ", nullptr},
  };
  for (const Case& c : cases) {
    platform::http::ResponseHead head;
    head.status = c.status;
    // An empty string in the table means no header at all, not a header with an empty value. The
    // lower-case name is read just like the "Retry-After" of the tests above.
    if (!c.retry_after.empty()) head.headers.emplace_back("retry-after", c.retry_after);
    const base::Error e = MapError(head, c.body);
    const std::string what = std::to_string(c.status) + " " + c.body;
    if (c.kind != nullptr) {
      EXPECT_TRUE(e.Is(*c.kind)) << what << ": " << e.message();
    } else if (c.wait.count() > 0) {
      const auto* rate = clients::AsRateLimitError(e);
      const auto* busy = clients::AsServiceUnavailableError(e);
      // Exactly one of the two pointers is needed to read the wait below. The status in the
      // failure text tells which of the two errors the row was about.
      ASSERT_TRUE(rate != nullptr || busy != nullptr) << what << ": " << e.message();
      EXPECT_EQ(rate ? rate->UntilReset() : busy->UntilReset(), c.wait) << what;
    } else {
      EXPECT_EQ(e.message(),
                "mistral provider error: status=" + std::to_string(c.status) + " body=" + c.body)
          << "the body exactly as received";
    }
  }
}

TEST_F(ClientTest, FinishReasonsAndErrorKinds) {
  // Unlike the error bodies, reasons are matched with their case: "STOP" is "other". An empty
  // reason gives no value instead of "other", so "not finished yet" stays apart from "finished for
  // an unknown reason".
  const std::vector<std::pair<std::string, std::optional<std::string>>> reasons = {
      {"", std::nullopt},
      {"stop", "complete"},
      {"length", "max_tokens"},
      {"content_filter", "content_filtered"},
      {"tool_calls", "tool_calls"},
      {"tool_use", "tool_calls"},
      {"STOP", "other"},
      {"error", "other"}};
  for (const auto& [in, want] : reasons)
    EXPECT_EQ(MapFinishReason(in), want) << in;
  EXPECT_EQ(ClassifyError(clients::NewServiceUnavailableError(std::chrono::seconds(1))),
            "service_unavailable");
  EXPECT_EQ(ClassifyError(clients::NewRateLimitError(std::chrono::seconds(1))), "rate_limit");
  EXPECT_EQ(ClassifyError(base::Error(clients::ErrInsufficientQuota)), "insufficient_quota");
  EXPECT_EQ(ClassifyError(base::Error(clients::ErrAPIKeyInvalid)), "unauthorized");
  EXPECT_EQ(ClassifyError(base::Error(clients::ErrModelNotFound)), "model_not_found");
  EXPECT_EQ(ClassifyError(base::Error(clients::ErrProviderNotAvailable)), "provider_unavailable");
  // An input over the context has no kind of its own and falls to the general one.
  EXPECT_EQ(ClassifyError(base::Error(clients::ErrInputTooLarge)), "provider_error");
}

TEST_F(ClientTest, ADroppedOrStalledStreamIsAnUnavailableProvider) {
  // Both replies start with the text "par", so the failure comes after the answer has begun, when
  // status 200 has already been received.
  const StreamStep first{.data = R"({"id":"x","choices":[{"index":0,"delta":{"content":"par"}}]})"};
  // The first reply cuts the connection and the second keeps it open in silence. Only the idle
  // limit can end the second, so without it the turn would go on waiting.
  fake_->Script(kRoute, {{200, {}, "", std::vector<StreamStep>{first, {.drop = true}}},
                         {200, {}, "", std::vector<StreamStep>{first, {.stall = true}}}});
  // A short idle window ends the stall soon; the open is answered at once.
  std::unique_ptr<Client> client = Make({.idle = std::chrono::seconds(2)});
  providers::ChatSession session = Session(*client);
  for (const char* what : {"drop", "stall"}) {
    providers::SendMessageResult turn = client->SendMessage(ctx_, session, "user", what, {});
    ASSERT_FALSE(turn.status.ok()) << what;
    EXPECT_TRUE(turn.status.error().Is(clients::ErrProviderNotAvailable))
        << what << ": " << turn.status.error().message();
    EXPECT_EQ(turn.finish_reason, "error");
  }
  // The three are the system prompt and the user messages "drop" and "stall". A failed turn keeps
  // its question in the session and stores no "par" as an answer.
  EXPECT_EQ(session.messages().size(), 3u) << "partial answers are not stored";
  // Still only provider and model. This differs from a refused request, which records an "error"
  // entry: here the request was accepted and the failure came while reading.
  EXPECT_EQ(session.metadata().size(), 2u) << "a failed drain leaves the metadata";
}

TEST_F(ClientTest, TheTurnGivesTheConnectionBackOnEveryWayOut) {
  // Each reply stalls after what the turn reads, so it ends only when the
  // client lets go of the connection.
  const StreamStep done{.data = std::string("[DONE]")};
  const StreamStep text{.data = R"({"id":"x","choices":[{"index":0,"delta":{"content":"ok"}}]})"};
  // A list is allowed as content, but the number 1 is no chunk of one, so decoding this event
  // fails in the middle of the stream.
  const StreamStep bad{.data = R"({"id":"x","choices":[{"index":0,"delta":{"content":[1]}}]})"};
  fake_->Script(kRoute, {{200, {}, "", std::vector<StreamStep>{text, done, {.stall = true}}},
                         {200, {}, "", std::vector<StreamStep>{text, bad, {.stall = true}}}});
  providers::ChatSession session = Session(*client_);
  providers::SendMessageResult ok = client_->SendMessage(ctx_, session, "user", "one", {});
  ASSERT_TRUE(ok.status.ok()) << ok.status.error().message();
  EXPECT_EQ(ok.message.content, "ok");
  // The turn ends at "[DONE]" and not at the end of the body, which never comes here. The client
  // must then close the connection itself, as it would otherwise stay occupied.
  EXPECT_TRUE(fake_->StreamsEnded(std::chrono::seconds(10))) << "after a finished turn";

  providers::SendMessageResult failed = client_->SendMessage(ctx_, session, "user", "two", {});
  ASSERT_FALSE(failed.status.ok());
  EXPECT_NE(failed.status.error().message().find("failed to unmarshal chat stream chunk"),
            std::string::npos)
      << failed.status.error().message();
  // The error path leaves the stream before "[DONE]", so it needs the same release as the normal
  // end.
  EXPECT_TRUE(fake_->StreamsEnded(std::chrono::seconds(10))) << "after a failed read";
}

// Runs a whole tool cycle: the model asks for a call, the result goes back in a second request,
// and the model answers in text.
TEST_F(ClientTest, ToolResultsAreTheTurnsInputAndANullResultFailsIt) {
  Script("tool_cycle.json");
  providers::ChatSession session = Session(*client_);
  providers::SendMessageResult call =
      client_->SendMessage(ctx_, session, "user", "add 2 and 3", {});
  ASSERT_TRUE(call.status.ok()) << call.status.error().message();
  ASSERT_EQ(call.finish_reason, "tool_calls");
  schemas::ToolResult result{"call_add", "add", "", base::Json{{"sum", 5}}};
  // Tool results replace the text argument: "ignored" must not reach the service. The id
  // "call_add" links the result to the call that the first answer made.
  providers::SendMessageResult answer =
      client_->SendMessage(ctx_, session, "user", "ignored", {&result});
  ASSERT_TRUE(answer.status.ok()) << answer.status.error().message();
  EXPECT_EQ(answer.message.content, "The sum is 5.");
  const base::Json sent = SentBody(1).at("messages");
  // The result's JSON value is sent as a string, {"sum":5} written out, together with the call's
  // name and id.
  EXPECT_EQ(sent.back(), (base::Json{{"role", "tool"},
                                     {"content", R"({"sum":5})"},
                                     {"name", "add"},
                                     {"tool_call_id", "call_add"}}));
  // The four are the system prompt, the first question, the assistant's call and the tool result.
  EXPECT_EQ(sent.size(), 4u) << "no user message beside tool results";
  // Index 2 is the assistant's own call, sent back from the stored session. It must carry its type
  // even when the stream gave none.
  EXPECT_EQ(sent.at(2).at("tool_calls").at(0).at("type"), "function");

  providers::SendMessageResult null_result = client_->SendMessage(ctx_, session, "", "", {nullptr});
  EXPECT_EQ(null_result.status.error().message(), "nil toolResult in slice");
  EXPECT_EQ(null_result.finish_reason, "error");
  // Still the two requests of the cycle: the null result is found before anything is sent.
  EXPECT_EQ(fake_->Requests().size(), 2u);
}

// Transforming the messages comes before the request, so a part that the dialect cannot express
// costs no call to the service. The message under test is the one appended to the session, not an
// argument of the turn.
TEST_F(ClientTest, AMessageThatCannotBeSentFailsTheTurnBeforeAnythingIsSent) {
  providers::ChatSession session = Session(*client_);
  schemas::ChatMessage audio;
  audio.role = "user";
  audio.content_parts.push_back(schemas::NewAudioPart(schemas::Bytes{1, 2, 3}, "wav"));
  session.Append(audio);
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "", "", {});
  ASSERT_FALSE(turn.status.ok());
  EXPECT_EQ(turn.status.error().message(),
            "failed to transform message: audio content type not supported by Mistral");
  EXPECT_EQ(turn.finish_reason, "error");
  EXPECT_TRUE(fake_->Requests().empty());
}

// Compares the two listers on the same replies: the client's own and the free function of the API
// type. They agree on lists with capabilities, but differ on bare lists and in the wording of
// refused statuses.
TEST_F(ClientTest, ModelListsInTheirShapes) {
  const std::string listed = R"({"object":"list","data":[
      {"id":"mistral-large","capabilities":{"function_calling":true}},
      {"id":"mistral-embed","capabilities":{"function_calling":false}},
      {"id":"codestral","capabilities":{"function_calling":true,"vision":false}}]})";
  const std::string bare = R"([{"id":"a"},{"id":""},{"id":"b"}])";
  const std::string none = R"({"data":[{"id":"mistral-embed","capabilities":{}}]})";

  fake_->Script("GET /v1/models", {{200, {}, listed}});
  EXPECT_EQ(client_->GetModels().value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"mistral-large", "codestral"}));
  // The two listers use different keys, "sk-test" and "sk-list", so the header proves which of
  // them sent the latest request.
  EXPECT_EQ(fake_->Requests().back().Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(
      GetModels(fake_->URL(), "", "sk-list", std::nullopt).value_or(std::vector<std::string>{}),
      (std::vector<std::string>{"mistral-large", "codestral"}));
  EXPECT_EQ(fake_->Requests().back().Header("Authorization"), "Bearer sk-list");

  fake_->Script("GET /v1/models", {{200, {}, bare}});
  // The blanks around path and key are trimmed, and the slash ending the base does not double the
  // one that starts the path.
  EXPECT_EQ(GetModels(fake_->URL() + "/", " /v1/models ", " sk-list ", std::nullopt)
                .value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"a", "b"}))
      << "a bare list: every non-empty id";
  // The client's own lister does not take a bare list, since its entries show no capabilities. Its
  // error names the URL and quotes the body.
  auto client_bare = client_->GetModels();
  EXPECT_EQ(client_bare.error().message(),
            "unable to parse models from " + fake_->URL("/v1/models") + ": " + bare);

  fake_->Script("GET /v1/models", {{200, {}, none}});
  const std::string unable =
      "unable to parse models from " + fake_->URL("/v1/models") + ": " + none;
  // A readable list without a callable model is an error, not an empty result, and both listers
  // word it alike.
  EXPECT_EQ(client_->GetModels().error().message(), unable);
  EXPECT_EQ(GetModels(fake_->URL(), "", "k", std::nullopt).error().message(), unable);

  // From here on the wording differs: the client's own lister names the URL and has a separate
  // text for 404, while the other gives only status and body.
  fake_->Script("GET /v1/models", {{404, {}, "gone"}});
  EXPECT_EQ(client_->GetModels().error().message(),
            "404 from " + fake_->URL("/v1/models") + ": gone");
  EXPECT_EQ(GetModels(fake_->URL(), "", "k", std::nullopt).error().message(),
            "unexpected status code: 404: gone");
  fake_->Script("GET /v1/models", {{500, {}, "oops"}});
  EXPECT_EQ(client_->GetModels().error().message(),
            "unexpected status from " + fake_->URL("/v1/models") + ": 500 - oops");

  // Counted before the call, since this test has already sent many requests. The key of two blanks
  // is trimmed to nothing and so counts as missing.
  const std::size_t asked = fake_->Requests().size();
  EXPECT_EQ(GetModels(fake_->URL(), "", "  ", std::nullopt).error().message(),
            "api key is required");
  EXPECT_EQ(fake_->Requests().size(), asked) << "nothing is sent without a key";
}

TEST_F(ClientTest, ABaseURLWithATrailingSlashListsFromASinglePath) {
  fake_->Script("GET /v1/models",
                {{200, {}, R"({"data":[{"id":"m","capabilities":{"function_calling":true}}]})"}});
  // A key and default parameters are left out: neither is needed to build a client or to list
  // models.
  Config config{
      .base_url = fake_->URL("/"), .chat_endpoint = "/v1/chat/completions", .model_name = "m"};
  auto client = Client::New("p", config, clients::DefaultClientConfig());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE((*client)->GetModels().ok());
  EXPECT_EQ(fake_->Requests().back().path, "/v1/models");
  // The chat URL is joined with a single slash too, not only the listing's.
  EXPECT_EQ((*client)->chat_url(), fake_->URL("/v1/chat/completions"));
  // A base URL that cannot be used fails when the client is made, not at its first request.
  EXPECT_FALSE(
      Client::New("p", Config{.base_url = "not a url"}, clients::DefaultClientConfig()).ok());
}

}  // namespace
}  // namespace mistral
