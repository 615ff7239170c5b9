// The cost of registering genes as the gene loader does: RegisterGene for one template gene on
// one thread, and 50 copies of the template (each under a name and data space of its own) from a
// pool of long-lived workers into one set of registries, as the loader's up to 20 workers do.
//   bench/register_gene needs the template gene: scripts/build-genes <build dir> (scripts/test
//   does it); ORLUNE_GENES_DIR points elsewhere.
#include "genemanager/register_gene.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "genemanager/testing/test_gene.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/registries.h"

namespace {

constexpr int kGenes = 50;

// The template's bytes, and a configuration in a throw-away home for the declared settings.
const std::vector<std::uint8_t>& TemplateBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
    char home[] = "/tmp/orlune-bench-home-XXXXXX";
    const std::string dir = ::mkdtemp(home);
    registrymanager::InitFolders([dir](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return dir;
      return std::nullopt;
    });
    registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
    genemanager::SetAppRootDir(registrymanager::CurrentFolders().documents_dir);
    auto read = genemanager::testing::ReadBuiltGene("template");
    if (!read.ok()) {
      std::fprintf(stderr, "register_gene: %s\n", read.error().message().c_str());
      std::exit(1);
    }
    return *read;
  }();
  return bytes;
}

// What ReadGene hands the loader for a template copy named `name`.
genemanager::GeneData Copy(const std::string& name) {
  genemanager::GeneData data;
  data.WASMGene = std::make_shared<schemas::WASMGene>();
  data.WASMGene->file_name = "/bench/" + name + ".orlune.gene";
  data.WASMGene->name = name;
  data.WASMGene->data_space = name;
  data.WasmData = TemplateBytes();
  return data;
}

base::Result<genemanager::GeneData> Register(genemanager::GeneData data,
                                             registrymanager::Registries& r) {
  return genemanager::RegisterGene(
      std::move(data), [&r](schemas::MCPTool t) { return r.RegisterTool(std::move(t)); },
      [&r](schemas::MCPPrompt p) { return r.RegisterPrompt(std::move(p)); },
      [&r](schemas::MCPResource x) { return r.RegisterResource(std::move(x)); },
      [&r](schemas::MCPFlow f) { return r.RegisterFlow(std::move(f)); },
      [&r](schemas::MCPTask t) { return r.RegisterTask(std::move(t)); });
}

// Long-lived workers (each keeps its engine for its life, as the loader's do).
class Workers {
 public:
  explicit Workers(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this](std::stop_token stop) { Run(stop); });
  }
  ~Workers() {
    for (auto& t : threads_)
      t.request_stop();
    cv_.notify_all();
  }

  // Runs every job and returns when all are done.
  void RunAll(std::vector<std::function<void()>> jobs) {
    std::unique_lock lock(mu_);
    pending_ = jobs.size();
    for (auto& job : jobs)
      queue_.push_back(std::move(job));
    cv_.notify_all();
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, stop, [this] { return !queue_.empty(); });
      if (stop.stop_requested()) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  std::size_t pending_ = 0;
  std::vector<std::jthread> threads_;
};

void BM_RegisterTemplate(benchmark::State& state) {
  TemplateBytes();
  int i = 0;
  for (auto _ : state) {
    registrymanager::Registries registries;
    auto registered = Register(Copy("template-" + std::to_string(i++)), registries);
    if (!registered.ok()) {
      state.SkipWithError(registered.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(registered->WASMGene);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterTemplate)->Unit(benchmark::kMillisecond);

// 50 template copies from state.range(0) workers; items per second are genes per second.
void BM_Register50Parallel(benchmark::State& state) {
  TemplateBytes();
  Workers workers(static_cast<int>(state.range(0)));
  std::atomic<int> failures{0};
  for (auto _ : state) {
    state.PauseTiming();
    registrymanager::Registries registries;
    std::vector<genemanager::GeneData> inputs;
    for (int i = 0; i < kGenes; ++i)
      inputs.push_back(Copy("gene-" + std::to_string(i)));
    std::vector<schemas::WASMGenePtr> genes(kGenes);
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < kGenes; ++i) {
      jobs.emplace_back([&, i] {
        auto registered = Register(std::move(inputs[i]), registries);
        if (registered.ok())
          genes[i] = registered->WASMGene;
        else
          ++failures;
      });
    }
    state.ResumeTiming();
    workers.RunAll(std::move(jobs));
    state.PauseTiming();
    genes.clear();  // the genes' runtimes and modules go outside the timing
    state.ResumeTiming();
  }
  if (failures > 0) state.SkipWithError("a registration failed");
  state.SetItemsProcessed(state.iterations() * kGenes);
}
BENCHMARK(BM_Register50Parallel)
    ->Arg(1)
    ->Arg(8)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
