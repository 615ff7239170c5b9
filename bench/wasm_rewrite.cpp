// The rewrite a module gets before its first compile (what a gene's first start pays beyond the
// engine's compile; later starts read it back from the cache folder), for the template gene.
//   bench/wasm_rewrite needs the template gene: scripts/build-genes <build dir>.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/wasm/rewrite/prepare.h"

namespace {

std::vector<std::uint8_t> Template() {
  std::ifstream in(ORLUNE_TEMPLATE_WASM, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wasm_rewrite: cannot read %s\n", ORLUNE_TEMPLATE_WASM);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

// As the app rewrites a module the engine found valid.
void BM_RewriteTemplate(benchmark::State& state) {
  const std::vector<std::uint8_t> wasm = Template();
  for (auto _ : state) {
    auto prepared = platform::wasm::rewrite::Prepare(wasm, {}, /*engine_validated=*/true);
    if (!prepared.ok()) state.SkipWithError(prepared.error().message().c_str());
    benchmark::DoNotOptimize(prepared);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wasm.size()));
}
BENCHMARK(BM_RewriteTemplate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
