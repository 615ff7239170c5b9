// The model capability registry: its one-time build (what the first lookup
// of a process pays) and lookups by exact name and by pattern.

#include <benchmark/benchmark.h>

#include "providers/capability_registry.h"

namespace {

void BM_FirstLookup(benchmark::State& state) {
  for (auto _ : state) {
    const auto registry = providers::BuildCapabilityRegistry();
    benchmark::DoNotOptimize(providers::GetModelCapabilitiesByName(registry.get(), "gpt-4o"));
  }
}
BENCHMARK(BM_FirstLookup)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state, const char* name) {
  providers::CapabilityRegistryInstance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(providers::GetProviderModelCapabilities("openai", name));
  }
}
BENCHMARK_CAPTURE(BM_Lookup, exact, "gpt-4o-mini-2024-07-18");
// Matches two patterns; the more specific one wins.
BENCHMARK_CAPTURE(BM_Lookup, wildcard, "gpt-4o-mini-tts");
// Matches nothing, so every key is tried.
BENCHMARK_CAPTURE(BM_Lookup, no_match, "no-such-model-at-all");

}  // namespace

BENCHMARK_MAIN();
