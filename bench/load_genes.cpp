// The cost of the gene load at start: a genes folder of 100 template copies (each a gene of
// its own name and data space) loaded into empty registries by LoadGenesFromDirWithProgress,
// with its pool of loaders, as start-up does.
//   bench/load_genes needs the template gene: scripts/build-genes <build dir> (scripts/test
//   does it); ORLUNE_GENES_DIR points elsewhere.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "registrymanager/registries.h"
#include "serviceGenes/gene_loading.h"
#include "serviceGenes/testing/gene_files.h"

namespace {

constexpr int kGenes = 100;

void Fail(const std::string& what) {
  std::fprintf(stderr, "load_genes: %s\n", what.c_str());
  std::exit(1);
}

// CPU seconds of the whole process, every thread: the load's work is on its pool and the engine's.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_LoadGenesFolder(benchmark::State& state) {
  setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
  serviceGenes::testing::GeneHome home;
  serviceGenes::testing::TempDir folder;
  for (int i = 0; i < kGenes; ++i) {
    const std::string name = "copy" + std::to_string(i);
    auto made = serviceGenes::testing::MakeGeneFile(folder.path() + "/" + name + ".orlune.gene",
                                                    name, "template");
    if (!made.ok()) Fail(made.error().message());
  }
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto registries = std::make_unique<registrymanager::Registries>();
    serviceGenes::GeneLoadProgress last;
    state.ResumeTiming();
    const double cpu_before = ProcessCpuSeconds();
    auto loaded = serviceGenes::LoadGenesFromDirWithProgress(
        folder.path(), [&last](serviceGenes::GeneLoadProgress p) { last = p; }, *registries);
    state.PauseTiming();
    cpu += ProcessCpuSeconds() - cpu_before;
    if (!loaded.ok()) Fail(loaded.error().message());
    if (last.loaded != kGenes || last.failed != 0) {
      Fail("loaded " + std::to_string(last.loaded) + ", failed " + std::to_string(last.failed));
    }
    // The genes' compiled code goes before the next round, outside the timing.
    serviceGenes::clearWASMEntries("", *registries);
    registries.reset();
    state.ResumeTiming();
  }
  state.counters["genes"] = kGenes;
  state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadGenesFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
