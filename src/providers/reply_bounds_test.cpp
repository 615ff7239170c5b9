// Hostile services against the four dialects' turns, on the fake service: a
// reply that never stops growing, or never stops trickling, ends the turn with
// its error while the process stays small, and nothing of it is stored. Beside
// them, the dialects' streams read into one chunk record for all their chunks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/peak_memory.h"
#include "providers/anthropic/client.h"
#include "providers/clients/clients.h"
#include "providers/gemini/client.h"
#include "providers/mistral/client.h"
#include "providers/openai/client.h"
#include "providers/testing/fake_server.h"

namespace providers {
namespace {

using std::chrono::milliseconds;
using testing::FakeServer;
using testing::StreamStep;

// How one dialect builds its client and frames the pieces of an answer.
struct Dialect {
  const char* name;
  std::string route;
  std::function<std::unique_ptr<LLMProvider>(const FakeServer&, TurnLimits)> make;
  std::vector<StreamStep> opening;  // what comes before the first piece
  std::function<std::string(const std::string& text)> text;
  // A new call of the tool "lookup" with the id call_<id>.
  std::function<std::string(const std::string& id)> call;
  // More arguments for the call opened as call_0; empty when the dialect sends
  // each call whole.
  std::function<std::string(const std::string& piece)> arguments;
};

std::string Quoted(const std::string& text) {
  return base::ToJsonText(base::Json(text));
}

std::string OpenAIChunk(const std::string& delta) {
  return R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":)" +
         delta + R"(,"finish_reason":null}]})";
}

std::vector<Dialect> Dialects() {
  std::vector<Dialect> out;
  auto openai_call = [](const std::string& id) {
    return OpenAIChunk(R"({"tool_calls":[{"index":)" + id + R"(,"id":"call_)" + id +
                       R"(","type":"function","function":{"name":"lookup","arguments":""}}]})");
  };
  auto openai_arguments = [](const std::string& piece) {
    return OpenAIChunk(R"({"tool_calls":[{"index":0,"function":{"arguments":)" + Quoted(piece) +
                       "}}]}");
  };
  auto openai_text = [](const std::string& text) {
    return OpenAIChunk(R"({"content":)" + Quoted(text) + "}");
  };
  out.push_back({"openai",
                 "POST /v1/chat/completions",
                 [](const FakeServer& fake, TurnLimits limits) -> std::unique_ptr<LLMProvider> {
                   auto c = openai::Client::New(
                       "p",
                       openai::Config{fake.URL("/v1"), "/chat/completions", "m", "", "k",
                                      std::make_shared<const openai::Params>()},
                       clients::DefaultClientConfig(), limits);
                   return c.ok() ? std::move(*c) : nullptr;
                 },
                 {},
                 openai_text,
                 openai_call,
                 openai_arguments});
  out.push_back(
      {"mistral",
       "POST /v1/chat/completions",
       [](const FakeServer& fake, TurnLimits limits) -> std::unique_ptr<LLMProvider> {
         auto c = mistral::Client::New("p",
                                       mistral::Config{.base_url = fake.URL(),
                                                       .chat_endpoint = "/v1/chat/completions",
                                                       .model_name = "m",
                                                       .api_key = "k"},
                                       clients::DefaultClientConfig(), limits);
         return c.ok() ? std::move(*c) : nullptr;
       },
       {},
       openai_text,
       openai_call,
       // Mistral repeats the id of the call a fragment belongs to.
       [](const std::string& piece) {
         return OpenAIChunk(
             R"({"tool_calls":[{"index":0,"id":"call_0","function":{"name":"","arguments":)" +
             Quoted(piece) + "}}]}");
       }});
  auto block_delta = [](const std::string& index, const std::string& delta) {
    return R"({"type":"content_block_delta","index":)" + index + R"(,"delta":)" + delta + "}";
  };
  out.push_back(
      {"anthropic",
       "POST /v1/messages",
       [](const FakeServer& fake, TurnLimits limits) -> std::unique_ptr<LLMProvider> {
         anthropic::Config config = anthropic::DefaultConfig();
         config.base_url = fake.URL();
         config.model_name = "m";
         auto c =
             anthropic::Client::New("p", std::move(config), clients::DefaultClientConfig(), limits);
         return c.ok() ? std::move(*c) : nullptr;
       },
       {{.event = "message_start",
         .data =
             R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"model":"m"}})"}},
       [=](const std::string& text) {
         return block_delta("0", R"({"type":"text_delta","text":)" + Quoted(text) + "}");
       },
       [](const std::string& id) {
         return R"({"type":"content_block_start","index":)" + id +
                R"(,"content_block":{"type":"tool_use","id":"call_)" + id +
                R"(","name":"lookup","input":{}}})";
       },
       [=](const std::string& piece) {
         return block_delta("0",
                            R"({"type":"input_json_delta","partial_json":)" + Quoted(piece) + "}");
       }});
  auto gemini_parts = [](const std::string& parts) {
    return R"({"responseId":"r1","modelVersion":"m","candidates":[{"content":{"role":"model","parts":[)" +
           parts + R"(]},"index":0}]})";
  };
  out.push_back(
      {"gemini",
       "POST /v1beta/models/m:streamGenerateContent",
       [](const FakeServer& fake, TurnLimits limits) -> std::unique_ptr<LLMProvider> {
         auto c = gemini::Client::New(
             "p",
             gemini::Config{
                 .base_url = fake.URL("/v1beta/openai/"), .model_name = "models/m", .api_key = "k"},
             clients::DefaultClientConfig(), limits);
         return c.ok() ? std::move(*c) : nullptr;
       },
       {},
       [=](const std::string& text) { return gemini_parts(R"({"text":)" + Quoted(text) + "}"); },
       [=](const std::string& id) {
         return gemini_parts(R"({"functionCall":{"id":"call_)" + id +
                             R"(","name":"lookup","args":{}}})");
       },
       nullptr});
  return out;
}

struct BoundCase {
  const char* name;
  // The steps of the reply for a dialect; none when the dialect cannot send it.
  std::function<std::optional<std::vector<StreamStep>>(const Dialect&)> steps;
  TurnLimits limits;
  const char* want;  // a part of the turn's error
};

// The fake queues what it writes without waiting for the reader: a short
// pause keeps an endless reply from piling up in the fake instead.
StreamStep Forever(std::string data, milliseconds delay = milliseconds(1)) {
  return {.delay = delay, .data = std::move(data), .repeat = 0};
}

TEST(ReplyBounds, HostileRepliesEndTheTurnAndTheProcessStaysSmall) {
  const std::string delta(64 << 10, 'x');
  const BoundCase cases[] = {
      {"64 KiB text deltas forever",
       [&](const Dialect& d) { return std::vector{Forever(d.text(delta))}; },
       {},
       "the reply's text is longer than 8388608 bytes"},
      {"one call's arguments growing forever",
       [&](const Dialect& d) -> std::optional<std::vector<StreamStep>> {
         if (!d.arguments) return std::nullopt;
         return std::vector{StreamStep{.data = d.call("0")}, Forever(d.arguments(delta))};
       },
       {},
       "the arguments of the reply's tool call lookup are longer than 8388608 bytes"},
      {"200 000 tool calls",
       [](const Dialect& d) {
         StreamStep calls{.data = d.call("{{n}}"), .repeat = 200'000};
         return std::vector{calls};
       },
       {},
       "the reply has more than 1024 tool calls"},
      // Short deadlines stand in for the turn's 600 s and 120 s.
      {"one token every 50 ms",
       [](const Dialect& d) { return std::vector{Forever(d.text("tok"), milliseconds(50))}; },
       {.turn = milliseconds(600), .idle = milliseconds(300)},
       "the reply did not end within the turn's 600ms: provider is not available"},
      {"a comment every 30 ms and no event",
       [](const Dialect&) {
         return std::vector{
             StreamStep{.delay = milliseconds(30), .raw = ": keep-alive\n\n", .repeat = 0}};
       },
       {.turn = std::chrono::seconds(30), .idle = milliseconds(300)},
       "no part of the reply came for 300ms: provider is not available"},
  };
  // A reply stops at its first bound, 8 MiB of text or of one call's
  // arguments; with its copies in the stream and the drain, within this.
  constexpr std::uint64_t kPeakGrowth = 64 << 20;
  auto fake = FakeServer::Start();
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  for (const Dialect& dialect : Dialects()) {
    for (const BoundCase& c : cases) {
      auto steps = c.steps(dialect);
      if (!steps) continue;
      SCOPED_TRACE(std::string(dialect.name) + ": " + c.name);
      std::vector<StreamStep> reply = dialect.opening;
      reply.insert(reply.end(), steps->begin(), steps->end());
      (*fake)->Script(dialect.route, {{.stream = std::move(reply)}});
      std::unique_ptr<LLMProvider> client = dialect.make(**fake, c.limits);
      ASSERT_NE(client, nullptr);
      auto session = client->NewSession("");
      ASSERT_TRUE(session.ok());
      [[maybe_unused]] const bool reset = base::testing::ResetPeakRSS();
      [[maybe_unused]] const std::uint64_t before = base::testing::CurrentRSS();
      SendMessageResult turn = client->SendMessage(base::Background(), *session, "user", "hi", {});
      ASSERT_FALSE(turn.status.ok());
      EXPECT_NE(turn.status.error().message().find(c.want), std::string::npos)
          << turn.status.error().message();
      EXPECT_EQ(turn.finish_reason, "error");
      for (const schemas::ChatMessage& m : session->messages())
        EXPECT_NE(m.role, "assistant") << "nothing of the reply is stored";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      if (reset) {
        EXPECT_LT(base::testing::PeakRSS() - std::min(before, base::testing::PeakRSS()),
                  kPeakGrowth);
      }
#endif
    }
  }
}

// The JSON form of each chunk of one stream, and how the stream ended; `kept` reads every chunk
// into the record of the one before, else each comes in a record of its own.
std::vector<std::string> ReadChunks(LLMProvider& client, bool kept) {
  schemas::ChatParams params;
  params.messages.push_back(schemas::ChatMessage{.role = "user", .content = "hi"});
  auto stream = client.ChatStream(base::Background(), params);
  EXPECT_TRUE(stream.ok());
  if (!stream.ok()) return {};
  EXPECT_TRUE((*stream)->Open().ok());
  std::vector<std::string> out;
  auto form = [&out](const schemas::ChatStreamChunk& chunk) {
    base::OrderedJson j;
    schemas::to_json(j, chunk);
    out.push_back(j.dump());
  };
  schemas::ChatStreamChunk record;
  for (;;) {
    base::Status status = base::Ok();
    if (kept) {
      auto got = (*stream)->RecvInto(record);
      if (got.ok() && *got) form(record);
      if (!got.ok()) status = std::move(got).error();
    } else {
      auto got = (*stream)->Recv();
      if (got.ok() && *got) form(**got);
      if (!got.ok()) status = std::move(got).error();
    }
    if (!status.ok()) {
      out.push_back("end: " + status.error().message());
      return out;
    }
  }
}

TEST(ReplyChunks, AChunkReadIntoTheRecordOfTheOneBeforeHoldsNothingOfIt) {
  auto fake = FakeServer::Start();
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  for (const Dialect& dialect : Dialects()) {
    SCOPED_TRACE(dialect.name);
    // Calls, arguments and texts in turn, each chunk with fields the next one lacks; texts too
    // long to be held inline, so a reused buffer would show what it held.
    std::vector<StreamStep> reply = dialect.opening;
    std::vector<std::string> events = {dialect.call("0")};
    if (dialect.arguments) events.push_back(dialect.arguments(R"({"q":"a long argument"})"));
    events.push_back(dialect.text("a text longer than any inline buffer holds"));
    events.push_back(dialect.call("1"));
    events.push_back(dialect.text("short"));
    for (std::string& data : events)
      reply.push_back({.data = std::move(data)});
    (*fake)->Script(dialect.route, {{.stream = std::move(reply)}});
    std::unique_ptr<LLMProvider> client = dialect.make(**fake, {});
    ASSERT_NE(client, nullptr);
    const std::vector<std::string> own = ReadChunks(*client, false);
    EXPECT_GE(own.size(), 5u);
    EXPECT_EQ(ReadChunks(*client, true), own);
  }
}

}  // namespace
}  // namespace providers
