// What a turn of the OpenAI-compatible client costs before anything is sent:
// the session snapshot, the shaped history, the template with the request's
// parameters, the transformed messages and the JSON body, for a session of
// 200 messages (every fifth exchange runs a tool) with 20 tools offered.
#include <benchmark/benchmark.h>

#include <string>

#include "providers/openai/client.h"
#include "schemas/json_fields.h"

namespace {

using schemas::ChatMessage;

// Measures how long it takes to turn a long chat session into a request stream. PrepareTurn fills
// the session with messages and with tools from MakeTool, which parses each schema from JSON and
// varies only its name, and does so before the timed loop. Each iteration then takes the next
// request from that unchanged setup and creates a stream without opening it.
schemas::Tool MakeTool(int i) {
  const std::string json = R"({"type":"function","function":{"name":"tool_)" + std::to_string(i) +
                           R"(","description":"Looks something up in a place of its own",
      "parameters":{"type":"object","properties":{"query":{"type":"string","description":"what"},
      "limit":{"type":"integer"},"filters":{"type":"array","items":{"type":"string"}}},
      "required":["query"]}}})";
  return schemas::FromJsonText<schemas::Tool>(json).value();
}

void PrepareTurn(benchmark::State& state) {
  auto client =
      openai::NewClientForAPIType("bench", "http://127.0.0.1:1/v1", "/chat/completions",
                                  "gpt-bench", "", "sk-bench", clients::DefaultClientConfig());
  const base::ContextPtr ctx = base::Background();
  providers::LLMProvider& c = **client;
  providers::ChatSession session = *c.NewSession("You are a careful assistant.");
  const std::string text(300, 'x');
  // Starts at one for the system prompt. A plain round adds two messages and every fifth round
  // four, so five rounds add 12: 16 such groups reach 193, and the next three rounds end the loop
  // at 201, just past the bound.
  int messages = 1;
  for (int i = 0; messages < 200; ++i) {
    session.Append(ChatMessage{.role = "user", .content = text});
    ++messages;
    if (i % 5 == 0) {
      // The same id goes into the assistant's call and the tool's answer, which is what pairs the
      // two.
      const std::string call = "call_" + std::to_string(i);
      ChatMessage asks{.role = "assistant"};
      asks.tool_calls.push_back({.id = call,
                                 .type = "function",
                                 .function = {.name = "tool_1", .arguments = R"({"query":"q"})"}});
      session.Append(asks);
      session.Append(
          ChatMessage{.role = "tool", .content = text, .name = "tool_1", .tool_call_id = call});
      messages += 2;
    }
    session.Append(ChatMessage{.role = "assistant", .content = text});
    ++messages;
  }
  std::vector<schemas::Tool> tools;
  for (int i = 0; i < 20; ++i)
    tools.push_back(MakeTool(i));
  session.SetTools(tools);
  session.SetKeepLastN(200);

  std::size_t sent = 0;
  for (auto _ : state) {
    auto params = openai::Client::NextRequest(session);
    auto stream = c.ChatStream(ctx, params);
    sent = params.messages.size();
    benchmark::DoNotOptimize(stream);
  }
  // The count in the last request, which shows how much of the history was really prepared.
  state.counters["messages"] = static_cast<double>(sent);
}
BENCHMARK(PrepareTurn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
