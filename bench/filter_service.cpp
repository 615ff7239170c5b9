// A REDACT policy of all thirteen pattern detectors over prose that holds a
// piece of personal data every 150 bytes or so.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "filtermanager/filtermanager.h"

namespace {

// The fixed seed makes the text the same for a given size on each run, so figures and span counts
// can be compared. The length is checked only between sentences, so the text is at least `size`
// bytes and may run over by part of one sentence.
std::string Prose(std::size_t size) {
  const std::vector<std::string> words = {
      "the",  "report", "was",    "sent", "to",     "our",  "office", "on",
      "time", "and",    "please", "call", "about",  "the",  "card",   "payment",
      "she",  "was",    "born",   "in",   "spring", "with", "a",      "note,"};
  // Fourteen samples for the thirteen types that AllPatterns enables: phone numbers come in two
  // forms, the other types have one each. A new type needs a sample here to be found in the prose.
  const std::vector<std::string> data = {"john.doe@example.com",
                                         "(555) 123-4567",
                                         "+44 20 7946 0958",
                                         "123-45-6789",
                                         "4111 1111 1111 1111",
                                         "DE89370400440532013000",
                                         "192.168.1.10",
                                         "fe80::1ff:fe23:4567:890a",
                                         "00:1A:2B:3C:4D:5E",
                                         "https://example.com/account?id=7",
                                         "March 5, 2021",
                                         "42 years old",
                                         "021000021",
                                         "1BoatSLRHtKNngkdXEeobR76b53LETtpyT"};
  std::mt19937 rng(1);
  std::string text;
  while (text.size() < size) {
    for (int i = 0; i < 20; ++i)
      text += words[rng() % words.size()] + " ";
    text += data[rng() % data.size()] + ". ";
  }
  return text;
}

// Each type gets its own default-constructed configuration, so no two filters share one.
std::shared_ptr<filtermanager::Policy> AllPatterns() {
  auto policy = std::make_shared<filtermanager::Policy>("bench");
  for (auto type :
       {filtermanager::kTypeAge, filtermanager::kTypeBankRouting,
        filtermanager::kTypeBitcoinAddress, filtermanager::kTypeCreditCard,
        filtermanager::kTypeDate, filtermanager::kTypeEmail, filtermanager::kTypeIBAN,
        filtermanager::kTypeIPv4, filtermanager::kTypeIPv6, filtermanager::kTypeMACAddress,
        filtermanager::kTypeURL, filtermanager::kTypeSSN, filtermanager::kTypePhoneNumber})
    policy->EnableFilter(std::string(type), std::make_shared<filtermanager::FilterConfig>());
  return policy;
}

// state.range(0): text size in bytes; state.range(1): 1 for parallel detectors.
void BM_FilterService(benchmark::State& state) {
  // Done before the loop to keep the one-time pattern compilation out of the first timed
  // iteration.
  filtermanager::CompileBuiltinPatterns();
  const std::string text = Prose(static_cast<std::size_t>(state.range(0)));
  const auto policy = AllPatterns();
  filtermanager::FilterService service;
  // A threshold of 1 lets any non-empty text take the parallel path, while 0 turns that path off
  // instead of admitting every text.
  service.parallel_threshold = state.range(1) ? 1 : 0;
  std::size_t spans = 0;
  for (auto _ : state) {
    auto result = service.FilterWithDocument(policy, "bench", "", text);
    spans = result->spans.size();
    benchmark::DoNotOptimize(result);
  }
  // Size and seed fix the text, so the serial and parallel runs of one size can be checked against
  // each other by this count.
  state.counters["spans"] = static_cast<double>(spans);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Four runs: 65536 and 1048576 bytes, each serial and parallel. Real time is used because the main
// thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_FilterService)
    ->ArgsProduct({{64 << 10, 1 << 20}, {0, 1}})
    ->ArgNames({"bytes", "parallel"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Filters once outside the loop, then times only the way back, from the redacted text and what the
// result holds about it.
void BM_Unredact(benchmark::State& state) {
  const std::string text = Prose(1 << 20);
  filtermanager::FilterService service;
  const auto result = service.FilterWithDocument(AllPatterns(), "bench", "", text).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(result.Unredact(result.filtered_text));
  // Counts the redacted text, which is what Unredact reads; its length can differ from the
  // original's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * result.filtered_text.size()));
}
BENCHMARK(BM_Unredact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
