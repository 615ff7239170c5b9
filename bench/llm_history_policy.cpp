// What an LLM block pays before every send: the history policy reads the
// session, estimates it and searches the longest tail that fits the model's
// budget, over sessions of growing length that are past the budget.
#include <benchmark/benchmark.h>

#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/testing/fake_client.h"

namespace {

using flowmanager::blocks::BlockLLMDefault;

void BM_AdaptiveHistoryPolicy(benchmark::State& state) {
  auto script = std::make_shared<flowmanager::testing::FakeScript>();
  auto client = std::make_shared<flowmanager::testing::FakeClient>(script, "Local", "gpt-4o");
  BlockLLMDefault block("Writer", "", nullptr, {}, {.client = client});
  const auto turns = state.range(0);
  // Enough text per turn that every session is past a 128k-token context.
  const std::string text(std::max<std::int64_t>(4000, 800000 / turns), 'x');
  std::vector<schemas::ChatMessage> messages;
  for (std::int64_t i = 0; i < turns; ++i)
    messages.push_back({.role = i % 2 == 0 ? "user" : "assistant", .content = text});
  if (!block.ReplaceSessionHistory(messages).ok()) state.SkipWithError("no session");
  int stage = 0;
  for (auto _ : state) {
    // Alternating stages, so every call decides and reports anew.
    benchmark::DoNotOptimize(block.ApplyAdaptiveHistoryPolicy(stage));
    stage = 1 - stage;
  }
  state.SetComplexityN(turns);
}
BENCHMARK(BM_AdaptiveHistoryPolicy)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
