// The cost of a gene call's WebAssembly part: a fresh instance of the template gene, one export
// call and its disposal, on one thread and on eight; and one host function round trip.
//   bench/wasm_call needs the template gene: scripts/build-genes <build dir> (scripts/test does
//   it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/context.h"
#include "platform/wasm/wasm.h"

namespace {

using platform::wasm::HostCall;
using platform::wasm::HostFunc;
using platform::wasm::Value;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wasm_call: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every import of the module answered by a function that returns zeros, as a gene's host
// functions do when they fail.
platform::wasm::HostModulesPtr ZeroHost(const platform::wasm::Module& module) {
  auto host = std::make_shared<platform::wasm::HostModules>();
  for (const auto& import : module.imports()) {
    if (!import.sig) continue;
    host->Add(
        import.module, import.name,
        platform::wasm::HostFunction{*import.sig, [](HostCall&, std::span<const Value>,
                                                     std::span<Value>) { return base::Ok(); }});
  }
  return host;
}

struct Template {
  platform::wasm::ModulePtr module;
  platform::wasm::HostModulesPtr host;
};

const Template& TemplateGene() {
  static const Template gene = [] {
    const char* path = std::getenv("ORLUNE_TEMPLATE_WASM");
    auto module = platform::wasm::Compile(ReadFile(path ? path : ORLUNE_TEMPLATE_WASM));
    if (!module.ok()) {
      std::fprintf(stderr, "wasm_call: %s\n", module.error().message().c_str());
      std::exit(1);
    }
    return Template{module.value(), ZeroHost(*module.value())};
  }();
  return gene;
}

void BM_FreshInstanceCall(benchmark::State& state) {
  const Template& gene = TemplateGene();
  // Each worker's calls run under a context of their own, as gene calls do.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  for (auto _ : state) {
    auto instance = platform::wasm::Instantiate(ctx, gene.module, gene.host);
    if (!instance.ok()) {
      state.SkipWithError(instance.error().message().c_str());
      break;
    }
    auto r = instance.value()->Call(ctx, "getOrluneModuleToolsLength", {});
    benchmark::DoNotOptimize(r.ok());
  }
  cancel();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreshInstanceCall)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_HostCallRoundTrip(benchmark::State& state) {
  auto module = platform::wasm::Compile(ReadFile(ORLUNE_HOSTCALL_WASM));
  auto host = std::make_shared<platform::wasm::HostModules>();
  host->Add("env", "noop", HostFunc([](HostCall&, std::int32_t x) { return x & 1; }));
  auto instance = platform::wasm::Instantiate(base::Background(), module.value(), host);
  constexpr int kCalls = 10000;
  auto ctx = base::Background();
  for (auto _ : state) {
    auto r = instance.value()->Call(ctx, "loop", {Value::I32(kCalls)});
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_HostCallRoundTrip)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
