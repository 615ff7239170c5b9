// Connection filters on one thread: evaluations per second of two typical filters and of an
// Expression-block-sized program against a prepared environment, and beside them the cost of
// building a filter's environment for one message (labels map, message and token records, text,
// size, debugPrint).
#include "platform/expr/expr.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

namespace expr = platform::expr;

// Source of both the message record and the token records: the two field tables below read
// different members of this one struct.
struct Message {
  std::string text;
  std::map<std::string, std::string> labels;
  std::int64_t prompt = 120, response = 380;
};

// Names and readers pair up by position, so a field added to one list needs its partner at the
// same index in the other. The table is static, so it is built once and the returned reference
// stays valid.
const expr::FieldTable<Message>& MessageFields() {
  static const expr::FieldTable<Message> table{
      .type_name = "ExpMessage",
      .names = {"ContentType", "Text", "Size"},
      .readers = {
          [](const std::shared_ptr<const Message>&) { return expr::Value("text/plain"); },
          [](const std::shared_ptr<const Message>& m) {
            // The aliasing shared_ptr points at the text but shares ownership of the whole
            // message: nothing is copied, and the message lives as long as the value does.
            return expr::Value(std::shared_ptr<const std::string>(m, &m->text));
          },
          [](const std::shared_ptr<const Message>& m) {
            return expr::Value(static_cast<std::int64_t>(m->text.size()));
          },
      }};
  return table;
}

const expr::FieldTable<Message>& UsageFields() {
  static const expr::FieldTable<Message> table{
      .type_name = "TokenUsage",
      .names = {"PromptTokens", "ResponseTokens", "TotalTokens"},
      .readers = {
          [](const std::shared_ptr<const Message>& m) { return expr::Value(m->prompt); },
          [](const std::shared_ptr<const Message>& m) { return expr::Value(m->response); },
          [](const std::shared_ptr<const Message>& m) {
            // Computed on each read; with the default counts it gives 120 + 380 = 500.
            return expr::Value(m->prompt + m->response);
          },
      }};
  return table;
}

// The values are picked so that the filters below hold: 1500 characters pass the size checks, and
// the route and lang labels match. Changing them can make Evaluate stop with an error.
std::shared_ptr<const Message> SampleMessage() {
  auto m = std::make_shared<Message>();
  m->text = std::string(1500, 'x');
  m->labels = {{"route", "billing"}, {"lang", "de"}, {"priority", "high"}};
  return m;
}

// One function value for the process. FilterEnvironment sets it and FilterOptions declares its
// type, so the declaration and the value agree.
const expr::Value& DebugPrint() {
  static const expr::Value f = expr::MakeFunction(1, false, [](auto) { return expr::Value(""); });
  return f;
}

// What a connection filter builds for each message it judges.
expr::Environment FilterEnvironment(const std::shared_ptr<const Message>& m) {
  expr::Map labels;
  // The source map iterates in key order, so each new entry belongs at the end, which is what the
  // hint says.
  for (const auto& [k, v] : m->labels)
    labels.emplace_hint(labels.end(), k, v);
  expr::Environment env;
  env.Set("Label", std::move(labels));
  env.Set("TokenUsage", expr::MakeRecord(m, UsageFields()));
  env.Set("TotalTokenUsage", expr::MakeRecord(m, UsageFields()));
  env.Set("Message", expr::MakeRecord(m, MessageFields()));
  env.Set("messageText", expr::Value(std::shared_ptr<const std::string>(m, &m->text)));
  env.Set("messageSize", static_cast<std::int64_t>(m->text.size()));
  env.Set("debugPrint", DebugPrint());
  return env;
}

// Only debugPrint is declared. Names such as Label or messageSize are known only from the
// environment at run time, and allow_undefined lets sources that use them compile.
expr::CompileOptions FilterOptions() {
  return {.environment = expr::Declarations{{"debugPrint", expr::TypeOf(DebugPrint())}},
          .allow_undefined = true,
          .expect = expr::Type::Tag::kBool};
}

// Compiles once before the loop, so the timing holds only runs of the finished program against one
// shared environment.
void Evaluate(benchmark::State& state, const char* source, const expr::Environment& env) {
  auto program = expr::Compile(source, FilterOptions());
  if (!program.ok()) {
    state.SkipWithError(program.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = program->Run(env);
    // A false result counts as a failure: && would skip its right-hand side, and the figure would
    // then cover only part of the expression.
    if (!r.ok() || !r->as_bool()) {
      state.SkipWithError("the program did not pass");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// The temporary environment lives until the inner call returns, and its values keep the sample
// message alive.
void Evaluate(benchmark::State& state, const char* source) {
  Evaluate(state, source, FilterEnvironment(SampleMessage()));
}

void BM_RouteFilter(benchmark::State& state) {
  Evaluate(state, "Label.route == \"billing\"");
}
BENCHMARK(BM_RouteFilter);

// 1500 > 1000 holds, so the right side runs too; "de" matches the second element of the list.
void BM_SizeAndLanguageFilter(benchmark::State& state) {
  Evaluate(state, "messageSize > 1000 && Label[\"lang\"] in [\"en\", \"de\"]");
}
BENCHMARK(BM_SizeAndLanguageFilter);

// An Expression-block-sized program: host records, a built-in (which a host function of the same
// name would replace, so the environment is asked first) and sixteen names in the environment.
void BM_BlockProgram(benchmark::State& state) {
  expr::Environment env = FilterEnvironment(SampleMessage());
  // Adds nine names to the seven from FilterEnvironment, which makes the sixteen. They all share
  // the debugPrint value, since the program calls none of them.
  for (const char* name : {"toJSON", "fromJSON", "toolcall", "redact", "unredact", "sysinfo",
                           "systime", "sleep", "emit"})
    env.Set(name, DebugPrint());
  // All three comparisons are evaluated: 1500 > 1000, 500 < 1000, and the lowered label equals
  // "de".
  Evaluate(state,
           "Message.Size > 1000 && TokenUsage.TotalTokens < 1000 && lower(Label.lang) == \"de\"",
           env);
}
BENCHMARK(BM_BlockProgram);

// The message is made once outside the loop; the timing covers building the environment and
// destroying it again.
void BM_BuildFilterEnvironment(benchmark::State& state) {
  auto m = SampleMessage();
  for (auto _ : state) {
    auto env = FilterEnvironment(m);
    benchmark::DoNotOptimize(env);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildFilterEnvironment);

// Uses the same source as BM_SizeAndLanguageFilter, so compiling can be weighed against running
// it. The options are rebuilt in each iteration and count as well.
void BM_CompileFilter(benchmark::State& state) {
  for (auto _ : state) {
    auto p =
        expr::Compile("messageSize > 1000 && Label[\"lang\"] in [\"en\", \"de\"]", FilterOptions());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CompileFilter);

}  // namespace

BENCHMARK_MAIN();
