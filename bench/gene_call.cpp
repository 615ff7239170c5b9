// The cost of one gene call as the MCP server makes it, without the protocol: a template tool
// through its execute function (deadline and idle contexts, per-call states, a fresh instance,
// clear/set/execute/read, collection when it is needed (the template's is not: it reaches only
// the debug host functions), clean-up), on one thread and on eight.
//   bench/gene_call needs the template gene: scripts/build-genes <build dir> (scripts/test does
//   it); ORLUNE_GENES_DIR points elsewhere.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "genemanager/execute.h"
#include "genemanager/testing/test_gene.h"

namespace {

struct Template {
  schemas::WASMGenePtr gene;
  schemas::ToolExecuteFunc tool;
};

Template LoadGene(const char* name) {
  setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
  auto bytes = genemanager::testing::ReadBuiltGene(name);
  auto made = bytes.ok() ? genemanager::testing::MakeTestGene(*bytes) : bytes.error();
  if (!made.ok()) {
    std::fprintf(stderr, "gene_call: %s\n", made.error().message().c_str());
    std::exit(1);
  }
  return Template{*made, genemanager::NewToolExecuteFunc(*made)};
}

const Template& TemplateGene() {
  static const Template gene = LoadGene("template");
  return gene;
}

// The crypto fixture gene, whose start code reaches no host function. Both genes' calls begin
// from the state their start code left; the template's start code reads a setting, which each
// call checks before it takes that state.
const Template& CryptoGene() {
  static const Template gene = LoadGene("crypto");
  return gene;
}

void CallTool(benchmark::State& state, const Template& t, std::uint32_t index,
              const schemas::CallParams& params) {
  for (auto _ : state) {
    auto answer = t.tool(t.gene->wasm_context, index, params);
    if (!answer.ok()) {
      state.SkipWithError(answer.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->success);
  }
  state.SetItemsProcessed(state.iterations());
}

// The template's first tool: reads two secrets, writes, reads, renames and deletes files and
// prints, with one parameter. No work folder and no keyring are set up here, so each of those
// host functions answers its empty result (with its trace line): the cost measured is the
// call's, not the disk's.
void BM_TemplateToolCall(benchmark::State& state) {
  CallTool(state, TemplateGene(), 0, {{"note", "benchmark"}});
}
BENCHMARK(BM_TemplateToolCall)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The crypto gene's first tool (a SHA-256 of its "text" through the host) in the same way.
void BM_PureStartToolCall(benchmark::State& state) {
  CallTool(state, CryptoGene(), 0, {{"text", "benchmark"}});
}
BENCHMARK(BM_PureStartToolCall)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The tool bench/mcp_gene_calls.mjs calls over MCP (the template's "cryptoHashTest", ninth in its
// list, an order register_gene_test holds), with the same argument: the gene's own part of that
// round trip. A test gene reads no items, so the index is written here.
void BM_TemplateHashToolCall(benchmark::State& state) {
  CallTool(state, TemplateGene(), 8, {{"text", "bench"}});
}
BENCHMARK(BM_TemplateHashToolCall)
    ->Threads(1)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
