// Streamed chat answers of the four dialects over loopback, beside curl draining the same streams
// from the same server. BM_Stream opens a dialect's stream from its client and drains it into one
// answer (HTTP, event framing, parsing into the dialect's records, the drain); BM_Curl has one
// curl process fetch the same stream ten times over one connection, its body thrown away.
// BM_Framing is the event framing alone, over the OpenAI-compatible stream in memory.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "providers/anthropic/client.h"
#include "providers/clients/clients.h"
#include "providers/gemini/client.h"
#include "providers/mistral/client.h"
#include "providers/openai/client.h"
#include "providers/testing/fake_server.h"

// Generates one synthetic event stream of about ten megabytes for each dialect and serves them all
// from a single loopback server that Loopback starts on first use. Dialects() is the table that
// ties it together: its index is the benchmark argument and also selects the event and byte counts
// kept in Service, so the order must agree everywhere. BM_Stream and BM_Curl fetch the same
// scripted bodies and report through Counters, which makes their figures comparable, while
// BM_Framing needs no server and reads its body from memory.
extern char** environ;

namespace {

using providers::testing::FakeServer;

// A lower bound: Body stops after the first event that reaches it, and the closing events come on
// top.
constexpr std::size_t kBodyBytes = 10'000'000;

// Gives a JSON string with its quotes and escapes. Argument pieces need this, since {"q":"w49"}
// has quotes of its own and has to travel inside another string.
std::string Quoted(const std::string& text) {
  return base::ToJsonText(base::Json(text));
}

std::string Data(const std::string& json) {
  return "data: " + json + "\n\n";
}

// The pieces of one answer, as every dialect sends them: text deltas, now and then a piece of a
// tool call's arguments, a keep-alive comment every hundred events.
struct Piece {
  bool call = false;
  // Words of the answer, or a complete JSON object when `call` is set; the renderer decides
  // whether that object is quoted or put in as it is.
  std::string text;
};

// Renders pieces until the body is large enough. It adds to *events without resetting it, so a
// caller can count its own opening and closing events in the same variable.
template <typename Render>
std::string Body(Render&& render, std::size_t* events) {
  std::string out;
  for (int i = 0; out.size() < kBodyBytes; ++i) {
    // Pieces 49, 99, 149 and so on are calls, one in fifty; the first piece is text.
    const bool call = i % 50 == 49;
    out += render(Piece{call, call ? "{\"q\":\"w" + std::to_string(i) + "\"}"
                                   : "word " + std::to_string(i) + " of the answer, "});
    // A comment is no event, so it isn't counted.
    if (i % 100 == 0) out += ": keep-alive\n\n";
    ++*events;
  }
  return out;
}

// Both arguments are raw JSON: `finish` is either null or a string that brings its own quotes.
std::string OpenAIChunk(const std::string& delta, const std::string& finish) {
  return Data(
      R"({"id":"chatcmpl-123","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o-mini","system_fingerprint":"fp_1","choices":[{"index":0,"delta":)" +
      delta + R"(,"logprobs":null,"finish_reason":)" + finish + "}]}");
}

// Three events come on top of the pieces: the role chunk, the chunk with the finish reason and the
// [DONE] marker.
std::string OpenAIBody(std::size_t* events) {
  std::string out = OpenAIChunk(R"({"role":"assistant","content":""})", "null");
  out += Body(
      [](const Piece& p) {
        if (!p.call) return OpenAIChunk(R"({"content":)" + Quoted(p.text) + "}", "null");
        return OpenAIChunk(
            R"({"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"lookup","arguments":)" +
                Quoted(p.text) + "}}]}",
            "null");
      },
      events);
  out += OpenAIChunk("{}", "\"stop\"");
  out += Data("[DONE]");
  *events += 3;
  return out;
}

std::string AnthropicEvent(const std::string& name, const std::string& json) {
  return "event: " + name + "\n" + Data(json);
}

// Text goes to block 0 and call arguments to block 1. Both blocks are opened up front because the
// deltas for the two alternate; with message_start, message_delta and message_stop that makes five
// events beyond the pieces.
std::string AnthropicBody(std::size_t* events) {
  std::string out = AnthropicEvent(
      "message_start",
      R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"model":"claude-x","stop_reason":null,"usage":{"input_tokens":25,"output_tokens":1}}})");
  out += AnthropicEvent(
      "content_block_start",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  out += AnthropicEvent(
      "content_block_start",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"lookup","input":{}}})");
  out += Body(
      [](const Piece& p) {
        if (!p.call)
          return AnthropicEvent(
              "content_block_delta",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                  Quoted(p.text) + "}}");
        return AnthropicEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":)" +
                Quoted(p.text) + "}}");
      },
      events);
  out += AnthropicEvent(
      "message_delta",
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":15}})");
  out += AnthropicEvent("message_stop", R"({"type":"message_stop"})");
  *events += 5;
  return out;
}

// `finish` is either empty or a whole field with its trailing comma, since it is spliced in right
// before "index".
std::string GeminiChunk(const std::string& part, const std::string& finish) {
  return Data(
      R"({"candidates":[{"content":{"parts":[)" + part + R"(],"role":"model"},)" + finish +
      R"("index":0}],"usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":12,"totalTokenCount":21},"modelVersion":"gemini-x","responseId":"r1"})");
}

std::string GeminiBody(std::size_t* events) {
  // Gemini sends each call whole, with its arguments as an object.
  std::string out = Body(
      [](const Piece& p) {
        if (!p.call) return GeminiChunk(R"({"text":)" + Quoted(p.text) + "}", "");
        return GeminiChunk(R"({"functionCall":{"name":"lookup","args":)" + p.text + "}}", "");
      },
      events);
  out += GeminiChunk(R"({"text":"."})", R"("finishReason":"STOP",)");
  *events += 1;
  return out;
}

struct Dialect {
  const char* name;
  std::string route;  // the fake's route
  std::string path;   // what curl asks for
  // Builds the whole stream and adds the number of its events to the counter, which has to start
  // at zero.
  std::string (*body)(std::size_t* events);
  std::function<std::unique_ptr<providers::LLMProvider>(const FakeServer&)> make;
};

// Turns a client of a concrete type into the common interface; a failure becomes null, which
// BM_Stream reports as "no client".
template <typename T>
std::unique_ptr<providers::LLMProvider> Made(base::Result<std::unique_ptr<T>> made) {
  return made.ok() ? std::move(*made) : nullptr;
}

const std::vector<Dialect>& Dialects() {
  // Index 0 is openai, 1 mistral, 2 anthropic and 3 gemini; both DenseRange(0, 3) registrations
  // rely on these four entries.
  static const std::vector<Dialect> all = {
      {"openai", "POST /openai/v1/chat/completions", "/openai/v1/chat/completions", OpenAIBody,
       [](const FakeServer& fake) {
         return Made(
             openai::Client::New("p",
                                 openai::Config{fake.URL("/openai/v1"), "/chat/completions", "m",
                                                "", "k", std::make_shared<const openai::Params>()},
                                 clients::DefaultClientConfig()));
       }},
      {"mistral", "POST /v1/chat/completions", "/v1/chat/completions", OpenAIBody,
       [](const FakeServer& fake) {
         return Made(mistral::Client::New("p",
                                          mistral::Config{.base_url = fake.URL(),
                                                          .chat_endpoint = "/v1/chat/completions",
                                                          .model_name = "m",
                                                          .api_key = "k"},
                                          clients::DefaultClientConfig()));
       }},
      {"anthropic", "POST /v1/messages", "/v1/messages", AnthropicBody,
       [](const FakeServer& fake) {
         anthropic::Config config = anthropic::DefaultConfig();
         config.base_url = fake.URL();
         config.model_name = "m";
         return Made(
             anthropic::Client::New("p", std::move(config), clients::DefaultClientConfig()));
       }},
      {"gemini", "POST /v1beta/models/m:streamGenerateContent",
       "/v1beta/models/m:streamGenerateContent?alt=sse", GeminiBody,
       [](const FakeServer& fake) {
         return Made(gemini::Client::New(
             "p",
             gemini::Config{
                 .base_url = fake.URL("/v1beta/openai/"), .model_name = "models/m", .api_key = "k"},
             clients::DefaultClientConfig()));
       }},
  };
  return all;
}

// The body in pieces of about 64 KiB cut after an event: the fake copies each piece on its way
// out, and a piece at a time the stream starts at once and flows while the rest is copied.
std::vector<providers::testing::StreamStep> Steps(const std::string& body) {
  std::vector<providers::testing::StreamStep> steps;
  for (std::size_t at = 0; at < body.size();) {
    // The first search starts at offset 65536 and cuts after the next blank line, so a piece is
    // slightly over 64 KiB. Near the end the start is held at the last byte, where no "\n\n" can
    // match, and the piece takes all that is left.
    std::size_t end = body.find("\n\n", std::min(at + (64 << 10), body.size() - 1));
    end = end == std::string::npos ? body.size() : end + 2;
    steps.push_back({.raw = body.substr(at, end - at)});
    at = end;
  }
  return steps;
}

// The fake service with every dialect's stream, and how many events each holds.
struct Service {
  std::unique_ptr<FakeServer> fake;
  // Indexed like Dialects(), as is `bytes`; both stay empty when the server didn't start.
  std::vector<std::size_t> events;
  std::vector<std::size_t> bytes;
};

Service& Loopback() {
  // Runs once, on the first call, so the bodies are generated a single time and shared by all runs
  // of both benchmarks.
  static Service service = [] {
    Service s;
    auto fake = FakeServer::Start();
    // Leaves `fake` null, which callers have to check before they index the vectors.
    if (!fake.ok()) return s;
    s.fake = std::move(*fake);
    for (const Dialect& d : Dialects()) {
      std::size_t events = 0;
      std::string body = d.body(&events);
      s.events.push_back(events);
      s.bytes.push_back(body.size());
      s.fake->Script(d.route, {{.stream = Steps(body)}});
    }
    return s;
  }();
  return service;
}

// `events` and `bytes` are for one stream, while `cpu_seconds` is the total over all iterations.
void Counters(benchmark::State& state, std::size_t events, std::size_t bytes, double cpu_seconds) {
  const double runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(runs * static_cast<double>(bytes)));
  state.counters["events"] =
      benchmark::Counter(runs * static_cast<double>(events), benchmark::Counter::kIsRate);
  // With 0.5 s of CPU over 10 runs of 100,000 events, 500 ms are spread over 1,000 thousands of
  // events, which gives 0.5.
  state.counters["cpu_ms_per_1k_events"] =
      cpu_seconds * 1e3 / (runs * static_cast<double>(events) / 1e3);
}

// The client reads on the calling thread; the fake serves from threads of its own.
double CPUSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

void BM_Stream(benchmark::State& state) {
  const std::size_t at = static_cast<std::size_t>(state.range(0));
  Service& service = Loopback();
  if (!service.fake) return state.SkipWithError("the fake service did not start");
  const Dialect& dialect = Dialects()[at];
  state.SetLabel(dialect.name);
  std::unique_ptr<providers::LLMProvider> client = dialect.make(*service.fake);
  if (!client) return state.SkipWithError("no client");
  schemas::ChatParams params;
  params.messages.push_back(schemas::ChatMessage{.role = "user", .content = "hi"});
  // Read after the server and client are set up, so their cost stays out of the CPU figure.
  const double cpu_before = CPUSeconds(RUSAGE_THREAD);
  for (auto _ : state) {
    auto stream = client->ChatStream(base::Background(), params);
    if (!stream.ok()) return state.SkipWithError(stream.error().message().c_str());
    if (auto opened = (*stream)->Open(); !opened.ok())
      return state.SkipWithError(opened.error().message().c_str());
    clients::ConsumeResult answer = clients::Consume(base::Background(), **stream);
    if (!answer.status.ok()) return state.SkipWithError(answer.status.error().message().c_str());
    // Every body holds both text and calls, so an answer without one of them means events were
    // lost and the timing would be worthless.
    if (answer.message.content.empty() || answer.message.tool_calls.empty())
      return state.SkipWithError("the answer lacks its text or its call");
    benchmark::DoNotOptimize(answer.message.content.data());
    (void)(*stream)->Close();
  }
  Counters(state, service.events[at], service.bytes[at], CPUSeconds(RUSAGE_THREAD) - cpu_before);
}
// Real time, because the calling thread also waits for the server and its CPU time would leave
// that out.
BENCHMARK(BM_Stream)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl(benchmark::State& state) {
  // Spreads the cost of starting the process over ten streams, so a tenth of it weighs on each.
  constexpr int kFetches = 10;
  const std::size_t at = static_cast<std::size_t>(state.range(0));
  Service& service = Loopback();
  if (!service.fake) return state.SkipWithError("the fake service did not start");
  const Dialect& dialect = Dialects()[at];
  state.SetLabel(dialect.name);
  const std::string url = service.fake->URL(dialect.path);
  std::vector<std::string> args = {"curl", "-s", "-S", "-f", "-X",
                                   "POST", "-d", "{}", "-H", "Content-Type: application/json"};
  // curl applies each -o to one URL, so every repeated URL needs its own.
  for (int i = 0; i < kFetches; ++i) {
    args.push_back(url);
    args.push_back("-o");
    args.push_back("/dev/null");
  }
  // Holds pointers into the strings of `args`, which must not change from here on; the null at the
  // end is what posix_spawnp needs to find the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  double cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
      return state.SkipWithError("curl did not start");
    int status = 0;
    rusage used{};
    // Returns the usage of this one child, where RUSAGE_CHILDREN would add up all those waited for
    // so far.
    wait4(pid, &status, 0, &used);
    // The time from spawn to exit divided by the fetches: one second for the process counts as 0.1
    // s a stream. The CPU time below is divided the same way.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFetches);
    // The -f option makes curl exit with an error on an HTTP failure, so a refused request isn't
    // timed as a stream.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("curl failed");
    cpu += (used.ru_utime.tv_sec + used.ru_utime.tv_usec / 1e6 + used.ru_stime.tv_sec +
            used.ru_stime.tv_usec / 1e6) /
           kFetches;
  }
  Counters(state, service.events[at], service.bytes[at], cpu);
}
BENCHMARK(BM_Curl)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime();

// Captures the body by reference, so it has to outlive the source. The position is in a
// shared_ptr, so copies of the source advance together; at the end of the body it returns 0 bytes.
clients::ByteSource Memory(const std::string& body) {
  auto at = std::make_shared<std::size_t>(0);
  return [&body, at](char* buf, std::size_t size) -> base::Result<std::size_t> {
    const std::size_t n = std::min(size, body.size() - *at);
    std::memcpy(buf, body.data() + *at, n);
    *at += n;
    return n;
  };
}

void BM_Framing(benchmark::State& state) {
  std::size_t per_body = 0;
  // Static, because the library may call this function several times while it settles on an
  // iteration count, and the body need be built only once.
  static const std::string body = OpenAIBody(&per_body);
  std::size_t events = 0;
  for (auto _ : state) {
    // A new reader over a new source, so each iteration starts at the beginning of the body.
    clients::EventStreamReader reader(Memory(body), 4096);
    for (;;) {
      auto ev = reader.ReadEvent();
      // The end of the stream also comes back as a result that is not ok, and so ends the loop.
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

}  // namespace

BENCHMARK_MAIN();
