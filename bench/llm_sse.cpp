// Event-stream framing and stream draining over a 10 MB chat stream in memory,
// shaped as the streamed chat answers of the OpenAI-compatible services.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/json.h"
#include "providers/clients/clients.h"

namespace {

// About 10 MB of events: text deltas, a tool call in pieces, a comment now and then.
const std::string& Fixture() {
  static const std::string body = [] {
    std::string out;
    int i = 0;
    while (out.size() < 10'000'000) {
      base::Json delta;
      if (i % 50 == 49) {
        delta = {
            {"tool_calls",
             {{{"index", 0},
               {"id", "call_1"},
               {"type", "function"},
               {"function",
                {{"name", "lookup"}, {"arguments", "{\"q\":\"w" + std::to_string(i) + "\"}"}}}}}}};
      } else {
        delta = {{"content", "word " + std::to_string(i) + " of the answer, "}};
      }
      base::Json chunk = {
          {"id", "chatcmpl-123"},
          {"object", "chat.completion.chunk"},
          {"created", 1700000000},
          {"model", "gpt-4o-mini"},
          {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}}}};
      out += "data: " + base::ToJsonText(chunk) + "\n\n";
      if (i % 100 == 0) out += ": keep-alive\n\n";
      ++i;
    }
    out += "data: [DONE]\n\n";
    return out;
  }();
  return body;
}

clients::ByteSource Memory(const std::string& body) {
  auto at = std::make_shared<std::size_t>(0);
  return [&body, at](char* buf, std::size_t size) -> base::Result<std::size_t> {
    const std::size_t n = std::min(size, body.size() - *at);
    std::memcpy(buf, body.data() + *at, n);
    *at += n;
    return n;
  };
}

// The stream an adapter makes: events parsed, their JSON decoded into chunks.
class FixtureStream : public clients::ChatStream {
 public:
  explicit FixtureStream(const std::string& body) : reader_(Memory(body), 4096) {}
  base::Status Close() override { return base::Ok(); }
  std::map<std::string, std::vector<std::string>> Headers() const override { return {}; }
  base::Status Open() override { return base::Ok(); }
  base::Result<std::optional<schemas::ChatStreamChunk>> Recv() override {
    const std::string bytes = TRY(reader_.ReadEvent());
    const clients::Event ev = TRY(clients::ParseSSEvent(bytes));
    if (!ev.HasContent()) return std::optional<schemas::ChatStreamChunk>();
    if (ev.data == "[DONE]") return base::Error(clients::ErrEOF);
    const base::Json j = TRY(base::ParseJson(ev.data));
    schemas::ChatStreamChunk chunk;
    chunk.model_id = j.value("model", "");
    const base::Json& choice = j["choices"][0];
    const base::Json& delta = choice["delta"];
    chunk.model_response.message.role = delta.value("role", "");
    chunk.model_response.message.content = delta.value("content", "");
    if (auto calls = delta.find("tool_calls"); calls != delta.end()) {
      for (const auto& c : *calls) {
        schemas::ToolCall call;
        call.id = c.value("id", "");
        call.type = c.value("type", "");
        call.function.name = c["function"].value("name", "");
        call.function.arguments = c["function"].value("arguments", "");
        chunk.model_response.message.tool_calls.push_back(std::move(call));
      }
    }
    if (choice["finish_reason"].is_string()) chunk.finish_reason = choice["finish_reason"];
    ++chunks;
    return std::optional(std::move(chunk));
  }
  std::size_t chunks = 0;

 private:
  clients::EventStreamReader reader_;
};

void BM_Framing(benchmark::State& state) {
  const std::string& body = Fixture();
  std::size_t events = 0;
  for (auto _ : state) {
    clients::EventStreamReader reader(Memory(body), 4096);
    for (;;) {
      auto ev = reader.ReadEvent();
      if (!ev.ok()) break;
      benchmark::DoNotOptimize(ev->data());
      ++events;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Framing)->Unit(benchmark::kMillisecond);

void BM_Consume(benchmark::State& state) {
  const std::string& body = Fixture();
  std::size_t chunks = 0;
  for (auto _ : state) {
    FixtureStream stream(body);
    auto result = clients::Consume(base::Background(), stream);
    if (!result.status.ok()) state.SkipWithError(result.status.error().message().c_str());
    benchmark::DoNotOptimize(result.message.content.size());
    chunks += stream.chunks;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["chunks"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Consume)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
