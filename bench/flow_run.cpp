// What the flow engine adds around its blocks: a flow file of 100 blocks
// (Input, 98 LLM blocks in a chain, Output, a filter on every edge) runs one
// text through Flow::Input on a scripted model that answers at once, so the
// time per block is the engine's and the block's own work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "flowmanager/blocks/blocks.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "providers/registry.h"

namespace {

constexpr int kModelBlocks = 98;
constexpr int kBlocks = kModelBlocks + 2;

std::string Edge(const std::string& from, const std::string& to, int type) {
  return R"({"from_block": ")" + from + R"(", "to_blocks": [")" + to + R"("], "type": )" +
         std::to_string(type) + R"(, "filter_expression": "messageSize > 0"})";
}

std::string ChainFlow() {
  std::string blocks =
      R"({"name": "in", "description": "", "type": "Input Channel Block", "parameters": null})";
  std::string edges;
  std::string previous = "in";
  int type = 20007;  // the Input's edge; the model's answers leave on "complete"
  for (int i = 0; i < kModelBlocks; ++i) {
    const std::string name = "model" + std::to_string(i);
    blocks += R"(, {"name": ")" + name +
              R"(", "description": "", "type": "LLM Block", "parameters": {"retries": 1},
                "client_provider": "Scripted", "client_model": "any"})";
    edges += (edges.empty() ? "" : ", ") + Edge(previous, name, type);
    previous = name;
    type = 20009;
  }
  blocks += R"(, {"name": "out", "description": "", "type": "Output Channel Block",
                "parameters": null})";
  edges += ", " + Edge(previous, "out", type);
  return R"({"name": "Chain", "description": "", "version": "1", "blocks": [)" + blocks +
         R"(], "connections": [)" + edges +
         R"(], "providers": [{"name": "Scripted", "base_url": "http://127.0.0.1:9/v1",
             "api_type": "fake"}]})";
}

// The script every fake client plays; the API type can be registered only once
// per process, and the benchmark function runs more than once.
flowmanager::testing::FakeScriptPtr SharedScript() {
  static const flowmanager::testing::FakeScriptPtr script = [] {
    auto made = std::make_shared<flowmanager::testing::FakeScript>();
    const bool ready =
        flowmanager::testing::RegisterFakeAPIType(providers::DefaultRegistry(), made).ok() &&
        flowmanager::blocks::RegisterBlockKinds().ok();
    return ready ? made : nullptr;
  }();
  return script;
}

void BM_FlowRun(benchmark::State& state) {
  const auto script = SharedScript();
  if (script == nullptr) {
    state.SkipWithError("setup failed");
    return;
  }
  const std::string text = ChainFlow();
  flowmanager::testing::FakeTurn echo;
  echo.echo = true;
  for (auto _ : state) {
    // A fresh flow each run, so no block carries a longer session into the next.
    state.PauseTiming();
    auto flow = flowmanager::LoadFlowFromStringWithDir(text, "");
    if (!flow.ok() || !(*flow)->SetTimeout(std::chrono::hours(1)).ok()) {
      state.SkipWithError("the flow did not load");
      break;
    }
    for (int i = 0; i < kModelBlocks; ++i)
      script->Add(echo);
    state.ResumeTiming();

    auto answers = (*flow)->Input(flowmanager::Value(std::string("Hello")));
    if (!answers.ok() || answers->size() != 1) {
      state.SkipWithError("the run failed");
      break;
    }
    benchmark::DoNotOptimize(answers);
  }
  // Time per block, the figure to keep under 1 ms.
  state.counters["per_block"] = benchmark::Counter(
      kBlocks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlowRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
