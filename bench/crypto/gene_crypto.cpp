// SHA-256 and AES-256-GCM throughput through a gene call: the crypto test gene digests (or
// seals) a buffer of the given size many times in one tool call, each time through the host
// function's byte-array form, so the figure holds the cost of crossing into the host and back
// (arguments copied out of guest memory, the result written into it, for GCM the JSON answer
// parsed by the SDK) besides OpenSSL's own work. (`benchGcmOpen` opens instead.) bench/crypto/run
// compares it with `openssl speed` for the same sizes.
//   Needs the built test genes: scripts/build-genes <build dir>.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "genemanager/execute.h"
#include "genemanager/testing/test_gene.h"

namespace {

struct CryptoGene {
  schemas::WASMGenePtr gene;
  schemas::ToolExecuteFunc tool;
};

const CryptoGene& Gene() {
  static const CryptoGene gene = [] {
    setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
    auto bytes = genemanager::testing::ReadBuiltGene("crypto");
    auto made = bytes.ok() ? genemanager::testing::MakeTestGene(*bytes) : bytes.error();
    if (!made.ok()) {
      std::fprintf(stderr, "gene_crypto: %s\n", made.error().message().c_str());
      std::exit(1);
    }
    return CryptoGene{*made, genemanager::NewToolExecuteFunc(*made)};
  }();
  return gene;
}

// About 16 MiB per gene call, so the call's own cost is spread thin.
std::int64_t RoundsFor(std::int64_t size) {
  return std::max<std::int64_t>(64, (16 << 20) / size);
}

void Run(benchmark::State& state, const char* fn) {
  const CryptoGene& g = Gene();
  const std::int64_t size = state.range(0), rounds = RoundsFor(size);
  const schemas::CallParams params{
      {"fn", fn}, {"a", std::to_string(size)}, {"b", std::to_string(rounds)}};
  for (auto _ : state) {
    auto answer = g.tool(g.gene->wasm_context, 0, params);
    if (!answer.ok() || !answer->success || answer->data.empty()) {
      state.SkipWithError(answer.ok() ? "the gene answered nothing"
                                      : answer.error().message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * rounds * size);
}

void BM_Sha256(benchmark::State& state) {
  Run(state, "benchHash");
}
// Sealing answers the JSON text with the Base64 ciphertext, which the SDK takes apart;
// opening answers the plaintext bytes.
void BM_Aes256Gcm(benchmark::State& state) {
  Run(state, "benchGcm");
}
void BM_Aes256GcmOpen(benchmark::State& state) {
  Run(state, "benchGcmOpen");
}

// The sizes `openssl speed` reports.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int size : {16, 64, 256, 1024, 8192, 16384})
    b->Arg(size);
  b->UseRealTime();
}
BENCHMARK(BM_Sha256)->Apply(Sizes);
BENCHMARK(BM_Aes256Gcm)->Apply(Sizes);
BENCHMARK(BM_Aes256GcmOpen)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
