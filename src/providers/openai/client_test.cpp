// The client against the scripted fake service: the bodies it sends, the
// streams it reads, how refusals end a turn, the metadata of a turn, model
// lists and transcription.
#include "providers/openai/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "providers/testing/conversation.h"
#include "providers/testing/fake_server.h"
#include "providers/testing/fixture.h"
#include "providers/testing/wire_cases.h"
#include "schemas/json_fields.h"

namespace openai {
namespace {

using providers::testing::FakeServer;
using providers::testing::ReadFixture;
using providers::testing::Reply;
using providers::testing::StreamStep;

// Each test gets a fixture of its own, with a fresh fake service and a client pointed at it. A
// test scripts the replies first, then runs turns or calls through the client, and last reads the
// result, the session's metadata and the service's request log. That log grows through the whole
// test, so its counts and indexes cover every request made since the last SetUp.
class ClientTest : public ::testing::Test {
 protected:
  // Some table tests call this by hand for each row to get an empty request log. The service has
  // to come first, because NewClient builds its base URL from fake_.
  void SetUp() override {
    auto fake = FakeServer::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    client_ = NewClient();
  }

  // Limits left at their default suit most tests; the stall test shortens the idle window and the
  // averages test puts in a hand-driven clock. The parameters are set here explicitly because
  // Client::New takes them from the config, unlike NewClientForAPIType, which brings its own.
  std::unique_ptr<Client> NewClient(providers::TurnLimits limits = {}) {
    Params params;
    params.temperature = 1.0;
    params.max_tokens = 8192;
    auto c = Client::New("openai-test",
                         Config{fake_->URL("/v1"), "/chat/completions", "gpt-test", "", "sk-test",
                                std::make_shared<const Params>(params)},
                         clients::DefaultClientConfig(), limits);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return std::move(*c);
  }

  // One fixture can serve several turns of a test: "tool_cycle.json" answers both the tool call
  // and the turn that brings its result.
  void Script(const std::string& fixture) {
    ASSERT_TRUE(fake_->ScriptJson(ReadFixture("openai", fixture)).ok()) << fixture;
  }

  // Several replies answer successive requests in order, which the drop and stall test relies on
  // for its two turns.
  void ScriptReplies(std::vector<Reply> replies) {
    fake_->Script("POST /v1/chat/completions", std::move(replies));
  }

  // The system prompt takes the first place in the history, so one answered turn makes three
  // messages: system, user and assistant.
  providers::ChatSession Session(Client& client) {
    auto session = client.NewSession("You are terse.");
    EXPECT_TRUE(session.ok());
    return std::move(session).value();
  }

  // The stored conversation of the golden requests.
  providers::ChatSession Conversation(Client& client) {
    auto session = providers::testing::StartConversation(
        client, ReadFixture("openai", "conversation.json"), "You are terse.");
    EXPECT_TRUE(session.ok()) << session.error().message();
    return std::move(session).value();
  }

  // The index counts requests of every route in order of arrival, so after a refused transcription
  // the chat body is number 1. Comparing parsed JSON keeps whitespace out of the golden
  // comparisons, and at() throws when fewer requests were sent.
  base::Json SentBody(std::size_t i = 0) {
    return base::ParseJson(fake_->Requests().at(i).body).value();
  }

  // Declared before client_ so that it is destroyed after it: the service is still there while the
  // client is torn down.
  std::unique_ptr<FakeServer> fake_;
  std::unique_ptr<Client> client_;
  base::ContextPtr ctx_ = base::Background();
};

// The rows of the dialect's wire table: cut streams, errors inside streams and
// the service's documented refusals, as the official client reads them too.
TEST_F(ClientTest, TheWireTableReadsAsTheServiceMeansIt) {
  // Every problem becomes a failure of its own, so one bad row of the table does not hide the
  // others.
  for (const std::string& problem :
       providers::testing::RunWireCases(*fake_, *client_, ReadFixture("openai", "wire_cases.json")))
    ADD_FAILURE() << problem;
}

TEST_F(ClientTest, TheStreamedAndTheOneShotRequestHaveTheGoldenBodies) {
  Script("stream_text.json");
  providers::ChatSession session = Conversation(*client_);
  // An empty role and text with no tool results add no message: the turn sends the stored
  // conversation as it stands, which is what the golden body describes.
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "", "", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(SentBody(0), ReadFixture("openai", "request_stream.json"));
  const auto sent = fake_->Requests().at(0);
  EXPECT_EQ(sent.Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent.Header("Accept"), "text/event-stream");
  EXPECT_EQ(sent.path, "/v1/chat/completions");

  fake_->Script("POST /v1/chat/completions",
                {{200, {}, R"({"id":"c","choices":[{"message":{"content":"ok"}}]})"}});
  // The session now ends with the assistant answer of the streamed turn. It has to go before the
  // one-shot request, or that body would carry one message more than its golden file.
  auto params = providers::TurnClient::NextRequest(session);
  // The golden conversation, without the answer the turn above stored.
  params.messages.pop_back();
  ASSERT_TRUE(client_->Chat(ctx_, params).ok());
  EXPECT_EQ(SentBody(1), ReadFixture("openai", "request_oneshot.json"));
}

// A local service that wants no key is sent no credential at all, not an empty one.
TEST_F(ClientTest, AProviderWithoutAKeySendsNoAuthorizationHeader) {
  // The config stops before its parameters, so this client also runs with none set.
  auto keyless = Client::New("local", Config{fake_->URL("/v1"), "/chat/completions", "m", "", ""},
                             clients::DefaultClientConfig(), {});
  ASSERT_TRUE(keyless.ok()) << keyless.error().message();
  fake_->Script("POST /v1/chat/completions",
                {{200, {}, R"({"id":"c","choices":[{"message":{"content":"ok"}}]})"}});
  providers::ChatSession session = Session(**keyless);
  ASSERT_TRUE((*keyless)->Chat(ctx_, providers::TurnClient::NextRequest(session)).ok());
  ASSERT_EQ(fake_->Requests().size(), 1u);
  // Header gives an optional, so this fails for a header that is present but empty as well as for
  // one with a value.
  EXPECT_FALSE(fake_->Requests().at(0).Header("Authorization"));
}

TEST_F(ClientTest, AStreamedTextAnswerWithItsUsageHeadersAndOneRequest) {
  Script("stream_text.json");
  providers::ChatSession session = Session(*client_);
  // Before the first turn the metadata holds these two entries and nothing else. Other tests count
  // on that when they expect a size of 2 after a turn that recorded nothing.
  EXPECT_EQ(session.metadata(),
            (providers::Metadata{{"provider", "openai"}, {"model", "gpt-test"}}));
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "user", "Hi", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.message.content, "Hello, world");
  EXPECT_EQ(turn.message.role, "assistant");
  EXPECT_EQ(turn.finish_reason, "complete");
  EXPECT_EQ(fake_->Requests().size(), 1u) << "usage comes from the stream, not a second request";

  const providers::Metadata meta = session.metadata();
  EXPECT_EQ(meta.at("provider"), "openai");
  EXPECT_EQ(meta.at("request_id"), "req_1");
  EXPECT_EQ(meta.at("finish_reason"), "complete");
  EXPECT_EQ(meta.at("response"), base::Json::object());
  EXPECT_EQ(meta.at("usage"),
            (base::Json{{"prompt_tokens", 11}, {"completion_tokens", 3}, {"total_tokens", 14}}));
  EXPECT_EQ(meta.at("ratelimit"),
            (base::Json{{"tokens_remaining", 0}, {"tokens_limit", 1000}, {"reset_requests", "1s"}}))
      << "a header that is not a number counts 0; absent headers stay out";
  // These times come from the real clock, so only their presence is checked; exact values are
  // tested with manual timers in the averages test.
  for (const char* key : {"ttft_ms", "duration_ms", "avg_ttft_ms", "avg_duration_ms"})
    EXPECT_TRUE(meta.at("latency").contains(key)) << key;

  auto history = session.messages();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.back().content, "Hello, world");
}

TEST_F(ClientTest, ToolCallsAreRebuiltFromTheirFragments) {
  // Each row gives the fixture, the finished calls in order and the usage total. The arguments are
  // compared as joined strings, so a piece lost, doubled or put under the wrong call shows up.
  const struct {
    const char* fixture;
    std::vector<std::tuple<std::string, std::string, std::string>> calls;  // id, name, arguments
    std::int64_t total_tokens;
  } cases[] = {
      {"stream_tool_fragments.json", {{"call_add", "add", R"({"a":2,"b":3})"}}, 29},
      {"stream_two_calls.json",
       {{"call_echo", "echo", R"({"text":"hi"})"}, {"call_add", "add", R"({"a":1,"b":2})"}},
       42},
  };
  for (const auto& c : cases) {
    // A new service and client for each row keep the request count at 1 below; with a shared log
    // the second row would see 2.
    SetUp();
    Script(c.fixture);
    providers::ChatSession session = Session(*client_);
    providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "user", "go", {});
    ASSERT_TRUE(turn.status.ok()) << c.fixture << ": " << turn.status.error().message();
    EXPECT_EQ(turn.finish_reason, "tool_calls") << c.fixture;
    ASSERT_EQ(turn.message.tool_calls.size(), c.calls.size()) << c.fixture;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const schemas::ToolCall& call = turn.message.tool_calls[i];
      EXPECT_EQ(call.id, std::get<0>(c.calls[i])) << c.fixture;
      EXPECT_EQ(call.type, "function") << c.fixture;
      EXPECT_EQ(call.function.name, std::get<1>(c.calls[i])) << c.fixture;
      EXPECT_EQ(call.function.arguments, std::get<2>(c.calls[i])) << c.fixture;
    }
    EXPECT_EQ(session.metadata().at("usage").at("total_tokens"), c.total_tokens);
    EXPECT_EQ(fake_->Requests().size(), 1u) << c.fixture;
  }
}

TEST_F(ClientTest, AStreamWithoutUsageReportsNoneAndSendsNothingMore) {
  // Two chunks, one with text and one with the finish reason "length", and then the stream just
  // ends. Neither carries usage, and the reply has no rate limit headers.
  ScriptReplies(
      {{200,
        {},
        "",
        std::vector<StreamStep>{
            {.data = R"({"id":"x","choices":[{"index":0,"delta":{"content":"a"}}]})"},
            {.data =
                 R"({"id":"x","choices":[{"index":0,"delta":{},"finish_reason":"length"}]})"}}}});
  providers::ChatSession session = Session(*client_);
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "user", "Hi", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.finish_reason, "max_tokens") << "a stream without [DONE] ends at its end";
  // Missing figures leave the key out altogether instead of storing zeros, so a reader can tell
  // "not reported" from "none used".
  EXPECT_FALSE(session.metadata().contains("usage"));
  EXPECT_FALSE(session.metadata().contains("ratelimit"));
  EXPECT_EQ(fake_->Requests().size(), 1u);
}

TEST_F(ClientTest, ARefusedRequestEndsTheTurnWithItsErrorReasonAndKind) {
  using std::chrono::seconds;
  // A 429 has two meanings, told apart by the code in its body: "insufficient_quota" has no
  // waiting time, while anything else here is a rate limit. With Retry-After 7 the wait is 7s;
  // without the header it is 60 seconds, printed as "1m0s". An empty wait means the error must not
  // be a rate limit error at all.
  const struct {
    Reply reply;
    const char* finish;
    const char* kind;
    const char* message;
    std::optional<seconds> wait;
  } cases[] = {
      {{429, {}, R"({"error":{"code":"insufficient_quota","message":"You exceeded your quota"}})"},
       "insufficient_quota",
       "insufficient_quota",
       "insufficient quota: check your plan and billing details",
       {}},
      {{429, {{"Retry-After", "7"}}, R"({"error":{"code":"rate_limit_exceeded"}})"},
       "rate_limited",
       "rate_limit",
       "rate limit reached, please wait 7s",
       seconds(7)},
      {{429, {}, "{}"},
       "rate_limited",
       "rate_limit",
       "rate limit reached, please wait 1m0s",
       seconds(60)},
      {{400, {}, R"({"error":{"code":"context_length_exceeded","message":"too long"}})"},
       "error",
       "provider_error",
       "input too large or context window exceeded",
       {}},
      {{401, {}, R"({"error":{"code":"invalid_api_key"}})"},
       "error",
       "unauthorized",
       "API key is wrong or not set",
       {}},
      {{404, {}, "not here"}, "error", "model_not_found", "model not found or unavailable", {}},
  };
  for (const auto& c : cases) {
    ScriptReplies({c.reply});
    providers::ChatSession session = Session(*client_);
    providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "user", "Hi", {});
    ASSERT_FALSE(turn.status.ok()) << c.message;
    EXPECT_EQ(turn.status.error().message(), c.message);
    EXPECT_EQ(turn.finish_reason, c.finish) << c.message;
    // An empty role marks a result without a message, since a refused request produces no answer.
    EXPECT_TRUE(turn.message.role.empty());
    // The pointer is null for every error that is not a rate limit, which turns into nullopt and
    // is compared with the row's empty wait.
    const auto* limited = clients::AsRateLimitError(turn.status.error());
    EXPECT_EQ(limited ? std::optional(std::chrono::duration_cast<seconds>(limited->UntilReset()))
                      : std::nullopt,
              c.wait);
    // The whole map is compared, so a refusal must add the error and the request id and nothing
    // more, with no usage, latency or finish reason. The id is there but empty because these
    // replies send no such header.
    EXPECT_EQ(session.metadata(),
              (providers::Metadata{{"provider", "openai"},
                                   {"model", "gpt-test"},
                                   {"error", {{"kind", c.kind}, {"message", c.message}}},
                                   {"request_id", ""}}));
    // The system prompt and the user's message; no assistant message is added for a failed turn.
    EXPECT_EQ(session.messages().size(), 2u) << "the user message stays";
  }
}

TEST_F(ClientTest, ADroppedOrStalledStreamIsAnUnavailableProvider) {
  // Both streams deliver this piece of text before they break, so the failure comes after an
  // answer has begun and not while the request is being opened.
  const StreamStep first{.data = R"({"id":"x","choices":[{"index":0,"delta":{"content":"par"}}]})"};
  ScriptReplies({{200, {}, "", std::vector<StreamStep>{first, {.drop = true}}},
                 {200, {}, "", std::vector<StreamStep>{first, {.stall = true}}}});
  // The idle window is short so the stall ends soon; the open itself is
  // answered at once on the loopback.
  std::unique_ptr<Client> client = NewClient({.idle = std::chrono::seconds(2)});
  providers::ChatSession session = Session(*client);
  // The first turn meets the dropped connection and the second the silent one, in the order of the
  // scripted replies. Both run in one session, so the second also shows that a failed turn does
  // not block the next.
  for (const char* what : {"drop", "stall"}) {
    providers::SendMessageResult turn = client->SendMessage(ctx_, session, "user", what, {});
    ASSERT_FALSE(turn.status.ok()) << what;
    EXPECT_TRUE(turn.status.error().Is(clients::ErrProviderNotAvailable))
        << what << ": " << turn.status.error().message();
    EXPECT_EQ(turn.finish_reason, "error");
  }
  auto history = session.messages();
  // The system prompt and the two user messages; a stored "par" would make this larger.
  ASSERT_EQ(history.size(), 3u) << "partial answers are not stored";
  // Provider and model only. A refusal before the stream starts records an error entry, but a
  // stream that breaks midway does not.
  EXPECT_EQ(session.metadata().size(), 2u) << "a failed drain leaves the metadata";
}

TEST_F(ClientTest, TheRunningAveragesWeighTheNewTurnAtThreeTenths) {
  // This clock moves only when the test advances it, which makes the latencies exact. It is
  // declared before the client that holds a pointer to it, so it outlives that client.
  base::ManualTimers clock;
  std::atomic<int> request{0};
  fake_->OnRequest([&](const providers::testing::RecordedRequest&) {
    // The clock moves while the service handles the request, before any of the answer is read, so
    // the whole step counts as time to the first token. Nothing advances it later, so the duration
    // of each turn equals its time to first token: 200 ms, then 100 ms. The counter is atomic
    // because the service may call this from another thread.
    clock.Advance(std::chrono::milliseconds(++request == 1 ? 200 : 100));
  });
  Script("stream_text.json");
  std::unique_ptr<Client> client = NewClient({.timers = &clock});
  providers::ChatSession session = Session(*client);
  ASSERT_TRUE(client->SendMessage(ctx_, session, "user", "one", {}).status.ok());
  base::Json latency = session.metadata().at("latency");
  EXPECT_EQ(latency.at("ttft_ms"), 200);
  // The first turn sets the average outright; weighing it against an initial zero would give 60.
  EXPECT_EQ(latency.at("avg_ttft_ms"), 200);
  ASSERT_TRUE(client->SendMessage(ctx_, session, "user", "two", {}).status.ok());
  latency = session.metadata().at("latency");
  EXPECT_EQ(latency.at("ttft_ms"), 100);
  // 0.3 * 100 + 0.7 * 200 = 30 + 140 = 170.
  EXPECT_EQ(latency.at("avg_ttft_ms"), 170);
  EXPECT_EQ(latency.at("avg_duration_ms"), 170);
}

TEST_F(ClientTest, ToolResultsAreTheTurnsInputAndANullResultFailsIt) {
  Script("tool_cycle.json");
  providers::ChatSession session = Session(*client_);
  providers::SendMessageResult call =
      client_->SendMessage(ctx_, session, "user", "add 2 and 3", {});
  ASSERT_TRUE(call.status.ok()) << call.status.error().message();
  ASSERT_EQ(call.finish_reason, "tool_calls");
  // The text of the result is empty, so its structured data is what gets sent. The
  // "structuredContent" key is there to show that it is stripped: the model receives {"sum":5}.
  schemas::ToolResult result{"call_add", "add", "",
                             base::Json{{"sum", 5}, {"structuredContent", 1}}};
  providers::SendMessageResult answer =
      client_->SendMessage(ctx_, session, "user", "ignored", {&result});
  // The user text passed beside the tool result is dropped, so the four messages sent are the
  // system prompt, the question, the assistant's tool call and the tool's result.
  ASSERT_TRUE(answer.status.ok()) << answer.status.error().message();
  EXPECT_EQ(answer.message.content, "The sum is 5.");
  const base::Json sent = SentBody(1).at("messages");
  EXPECT_EQ(sent.back(), (base::Json{{"role", "tool"},
                                     {"content", R"({"sum":5})"},
                                     {"name", "add"},
                                     {"tool_call_id", "call_add"}}));
  EXPECT_EQ(sent.size(), 4u) << "no user message beside tool results";

  // A null entry fails the turn while its input is being gathered, so the log stays at the two
  // requests already made.
  providers::SendMessageResult null_result = client_->SendMessage(ctx_, session, "", "", {nullptr});
  EXPECT_EQ(null_result.status.error().message(), "nil toolResult in slice");
  EXPECT_EQ(null_result.finish_reason, "error");
  EXPECT_EQ(fake_->Requests().size(), 2u);
}

TEST_F(ClientTest, AMessageThatCannotBeSentFailsTheTurnBeforeAnythingIsSent) {
  Script("stream_text.json");
  providers::ChatSession session = Session(*client_);
  schemas::ChatMessage with_document;
  with_document.role = "user";
  with_document.content_parts = {schemas::NewDocumentPart({'%', 'P'}, "application/pdf", "a.pdf")};
  // Append accepts the document; it is refused only when the turn turns the history into a request
  // body.
  session.Append(with_document);
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "", "", {});
  ASSERT_FALSE(turn.status.ok());
  EXPECT_EQ(turn.status.error().message(),
            "failed to transform message: document content type not supported by OpenAI");
  EXPECT_EQ(turn.finish_reason, "error");
  EXPECT_TRUE(fake_->Requests().empty());
  // A turn that fails before sending leaves the metadata as the session began it, unlike a refusal
  // by the service, which adds an error entry.
  EXPECT_EQ(session.metadata().size(), 2u);
}

TEST_F(ClientTest, TheHistorySettingsOfTheClientShapeWhatATurnSends) {
  Script("stream_text.json");
  providers::ChatSession session = Session(*client_);
  for (const char* text : {"one", "two"})
    session.Append({.role = "user", .content = text});
  std::vector<schemas::ChatMessage> summarised;
  // Keeps what the summarizer was handed, so the test can check which messages were taken out of
  // the request.
  session.SetSummarizer(1, [&](const std::vector<schemas::ChatMessage>& older) {
    summarised = older;
    return std::string("earlier: one, two");
  });
  // With both settings at 1, the three user messages split into "three", which is sent whole, and
  // "one" and "two", which go to the summarizer. The request then has two messages, the first
  // carrying the summary.
  session.SetKeepLastN(1);
  ASSERT_TRUE(client_->SendMessage(ctx_, session, "user", "three", {}).status.ok());
  const base::Json sent = SentBody(0).at("messages");
  ASSERT_EQ(sent.size(), 2u) << sent.dump();
  EXPECT_EQ(sent.at(1).at("content"), "three");
  // Searched for rather than compared, because the first message may hold other text around the
  // summary.
  EXPECT_NE(sent.at(0).at("content").get<std::string>().find("earlier: one, two"),
            std::string::npos)
      << sent.dump();
  EXPECT_EQ(summarised.size(), 2u);
}

TEST_F(ClientTest, ModelListsInTheirShapes) {
  // The same body is read by the free GetModels and by the client's own, which differ on a bare
  // array of objects: only the free one accepts it. An entry takes its name from "id", "name" or
  // "model", and one with none is skipped. So [{}] succeeds with an empty list, while an empty
  // "data" is an error.
  const struct {
    const char* body;
    bool lister_ok;
    std::vector<std::string> lister;
    bool client_ok;
    std::vector<std::string> client;
  } cases[] = {
      {R"({"data":[{"id":"a"},{"name":"b"},{}]})", true, {"a", "b"}, true, {"a", "b"}},
      {R"({"data":[{}]})", true, {}, true, {}},
      {R"({"data":[]})", false, {}, false, {}},
      {R"(["x","y"])", true, {"x", "y"}, true, {"x", "y"}},
      {R"([{"model":"m1"},{"id":"m2"}])", true, {"m1", "m2"}, false, {}},
      {R"({"models":[]})", false, {}, false, {}},
  };
  for (const auto& c : cases) {
    fake_->Script("GET /v1/models", {{200, {}, c.body}});
    // The trailing blank shows that the base URL is trimmed before the path is joined to it.
    auto listed = GetModels(fake_->URL() + " ", "", "sk-x", std::nullopt);
    EXPECT_EQ(listed.ok(), c.lister_ok) << c.body;
    if (listed.ok()) {
      EXPECT_EQ(*listed, c.lister) << c.body;
    } else {
      EXPECT_EQ(listed.error().message(), "no models found in response");
    }
    // The client's base URL already ends in /v1, so its "models" leads to the same route and one
    // script serves both listers.
    auto own = client_->GetModels();
    EXPECT_EQ(own.ok(), c.client_ok) << c.body;
    if (own.ok()) {
      EXPECT_EQ(*own, c.client) << c.body;
    }
  }
  const auto requests = fake_->Requests();
  // The first request in the log is the free function's, so it carries the key passed to it and
  // not the client's "sk-test".
  EXPECT_EQ(requests.front().Header("Authorization"), "Bearer sk-x");
  EXPECT_EQ(requests.front().path, "/v1/models") << "an empty models URL asks for /v1/models";

  const std::size_t before = fake_->Requests().size();
  // A key or base URL of blanks counts as missing, and both are refused before anything is sent,
  // which the unchanged request count confirms.
  EXPECT_EQ(GetModels(fake_->URL(), "", " ", std::nullopt).error().message(),
            "api key is required");
  EXPECT_EQ(GetModels(" ", "", "k", std::nullopt).error().message(), "base url is required");
  EXPECT_EQ(fake_->Requests().size(), before);
  fake_->Script("GET /custom/list", {{500, {}, "no"}});
  // "custom/list" has no leading slash, yet it reaches /custom/list: the join supplies the
  // separator.
  EXPECT_EQ(GetModels(fake_->URL(), "custom/list", "k", std::nullopt).error().message(),
            "unexpected status code: 500: no");
}

TEST_F(ClientTest, AUsersAudioIsAnsweredByItsTranscript) {
  fake_->Script("POST /v1/audio/transcriptions", {{200, {}, R"({"text":"hello there"})"}});
  providers::ChatSession session = Session(*client_);
  schemas::ChatMessage spoken;
  spoken.role = "user";
  // The text part becomes the transcription prompt, and the format "vorbis" becomes the extension
  // in "audio.ogg".
  spoken.content_parts = {schemas::NewTextPart("meeting notes"),
                          schemas::NewAudioPart({'O', 'g', 'g', 'S'}, "vorbis")};
  session.Append(spoken);
  providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "", "", {});
  ASSERT_TRUE(turn.status.ok()) << turn.status.error().message();
  EXPECT_EQ(turn.message.content, "hello there");
  EXPECT_EQ(turn.finish_reason, "complete");
  // The transcript stands in for the model's answer, so the turn records its finish reason but no
  // usage, latency or request id, as a chat stream would.
  EXPECT_EQ(session.metadata(),
            (providers::Metadata{
                {"provider", "openai"}, {"model", "gpt-test"}, {"finish_reason", "complete"}}));
  ASSERT_EQ(fake_->Requests().size(), 1u);
  const auto form = fake_->Requests().at(0);
  EXPECT_EQ(form.Header("Authorization"), "Bearer sk-test");
  EXPECT_NE(form.Header("Content-Type").value_or("").find("multipart/form-data; boundary="),
            std::string::npos);
  // Each piece is looked for separately because the boundary between the parts is not known here.
  // The model field carries the client's configured model.
  for (const char* piece :
       {"name=\"file\"; filename=\"audio.ogg\"",
        "Content-Type: application/octet-stream\r\n\r\nOggS\r\n",
        "name=\"model\"\r\n\r\ngpt-test\r\n", "name=\"prompt\"\r\n\r\nmeeting notes\r\n",
        "name=\"response_format\"\r\n\r\njson\r\n"})
    EXPECT_NE(form.body.find(piece), std::string::npos) << piece << "\n" << form.body;
  EXPECT_LT(form.body.find("name=\"file\""), form.body.find("name=\"model\""));
  EXPECT_LT(form.body.find("name=\"prompt\""), form.body.find("name=\"response_format\""));

  // The next text turn goes to the model; the answered audio is not heard again.
  Script("stream_text.json");
  // The latest user message is now plain text, so no audio is found in it and the turn goes on to
  // the chat endpoint, although the spoken message is still in the history.
  providers::SendMessageResult next =
      client_->SendMessage(ctx_, session, "user", "summarise it", {});
  ASSERT_TRUE(next.status.ok()) << next.status.error().message();
  EXPECT_EQ(next.message.content, "Hello, world");
  EXPECT_EQ(fake_->Requests().back().path, "/v1/chat/completions");
}

TEST_F(ClientTest, ATranscriptionEndpointThatRefusesHandsTheAudioToTheChat) {
  for (int status : {404, 400}) {
    // Starts the log afresh, so that in each round request 0 is the refused transcription and
    // request 1 the chat that SentBody(1) reads.
    SetUp();
    fake_->Script("POST /v1/audio/transcriptions", {{status, {}, R"({"error":{"message":"no"}})"}});
    Script("stream_text.json");
    providers::ChatSession session = Session(*client_);
    schemas::ChatMessage spoken;
    spoken.role = "user";
    spoken.content_parts = {schemas::NewAudioPart({'I', 'D', '3'}, "mp3")};
    session.Append(spoken);
    providers::SendMessageResult turn = client_->SendMessage(ctx_, session, "", "", {});
    ASSERT_TRUE(turn.status.ok()) << status << ": " << turn.status.error().message();
    EXPECT_EQ(turn.message.content, "Hello, world");
    // Message 0 is the system prompt, so the spoken message is number 1 and its only part is
    // number 0. "SUQz" is the base64 of the three bytes "ID3".
    EXPECT_EQ(SentBody(1).at("messages").at(1).at("content").at(0),
              (base::Json{{"type", "input_audio"},
                          {"input_audio", {{"data", "SUQz"}, {"format", "mp3"}}}}));
  }
  // A 500 is treated differently from 404 and 400: it ends the turn with the transcription's error
  // and does not fall back to the chat.
  fake_->Script("POST /v1/audio/transcriptions", {{500, {}, "down"}});
  providers::ChatSession session = Session(*client_);
  schemas::ChatMessage spoken;
  spoken.role = "user";
  spoken.content_parts = {schemas::NewAudioPart({'I', 'D', '3'}, "mp3")};
  session.Append(spoken);
  providers::SendMessageResult failed = client_->SendMessage(ctx_, session, "", "", {});
  EXPECT_EQ(failed.status.error().message(),
            "openai provider error: openai transcription error: status=500 body=down");
  EXPECT_EQ(failed.finish_reason, "error");
}

TEST(Register, TheAPITypeBuildsClientsWithTheFactoryDefaults) {
  ASSERT_TRUE(Register().ok());
  // Register() without an argument works on the registry shared by the whole process, so the first
  // call here succeeds only if nothing in this test program has registered "openai" before.
  EXPECT_FALSE(Register().ok()) << "the first registration stays";
  auto fake = FakeServer::Start();
  ASSERT_TRUE(fake.ok());
  auto client = NewClientForAPIType("p", (*fake)->URL("/v1"), "/chat/completions", "m", "", "",
                                    clients::DefaultClientConfig());
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ((*client)->APIType(), "openai");
  EXPECT_EQ((*client)->GetProviderName(), "p");
  (*fake)->Script("POST /v1/chat/completions",
                  {{200, {}, R"({"choices":[{"message":{"content":"ok"}}]})"}});
  // The empty parameters leave everything to the client's config, so the body shows the factory's
  // defaults. The token limit travels as "max_completion_tokens", and top_p, which the factory
  // does not set, is left out of the body.
  ASSERT_TRUE((*client)->Chat(base::Background(), schemas::ChatParams{}).ok());
  const base::Json body = base::ParseJson((*fake)->Requests().at(0).body).value();
  EXPECT_EQ(body.at("temperature"), 1);
  EXPECT_EQ(body.at("max_completion_tokens"), 8192);
  EXPECT_FALSE(body.contains("top_p"));
  // An empty key sends no credential at all.
  EXPECT_FALSE((*fake)->Requests().at(0).Header("Authorization"));
}

}  // namespace
}  // namespace openai
