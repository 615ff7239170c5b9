// The nine types that flows redact by default (person-name through the entity
// classifier, language "auto") over about 10 MB of mixed text: the sentences of
// the labelled corpus between runs of plain prose. Once with the service's own
// worker threads, once on one thread.
#include <benchmark/benchmark.h>

#include <string>

#include "filtermanager/filtermanager.h"
#include "filtermanager/testing/mixed_text.h"

namespace {

const std::string_view kTypes[] = {
    filtermanager::kTypeEmail,      filtermanager::kTypeURL, filtermanager::kTypeIPv4,
    filtermanager::kTypeCreditCard, filtermanager::kTypeSSN, filtermanager::kTypePhoneNumber,
    filtermanager::kTypeDate,       filtermanager::kTypeAge, filtermanager::kTypePersonName};

// All nine types, or only kTypes[only].
std::shared_ptr<filtermanager::Policy> DefaultRedactTypes(int only = -1) {
  auto policy = std::make_shared<filtermanager::Policy>("bench");
  for (int i = 0; i < 9; ++i) {
    if (only < 0 || only == i)
      policy->EnableFilter(std::string(kTypes[i]), std::make_shared<filtermanager::FilterConfig>());
  }
  return policy;
}

const std::string& Text() {
  static const std::string text = filtermanager::testdata::MixedText(ORLUNE_CORPUS, 10 << 20);
  return text;
}

// state.range(0): 1 for the service's worker threads (and the classifier's),
// 0 for one thread;
// state.range(1): the index of the only type to run, or -1 for all nine.
void BM_FilterWithDocument(benchmark::State& state) {
  const std::string& text = Text();
  const auto policy = DefaultRedactTypes(static_cast<int>(state.range(1)));
  filtermanager::FilterService service;
  auto names = filtermanager::NewPersonNameFilterWithNER();
  if (state.range(0) == 0) {
    service.parallel_threshold = 0;
    names->WithThreads(1);
  }
  service.registry.Register(std::string(filtermanager::kTypePersonName), names);
  std::size_t spans = 0;
  for (auto _ : state) {
    auto result = service.FilterWithDocument(policy, "bench", "", text);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    spans = result->spans.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["spans"] = static_cast<double>(spans);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FilterWithDocument)
    ->ArgNames({"workers", "type"})
    ->Args({1, -1})
    ->Args({0, -1})
    ->ArgsProduct({{0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
