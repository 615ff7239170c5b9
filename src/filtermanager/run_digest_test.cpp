// The speed work on the service (prefilters, shared word look-ups, detectors
// and the classifier on threads, compact buffers) must not move a single byte
// of what a run returns. A run of the nine types that flows redact by default,
// over corpus sentences between runs of prose (the mix of bench/filters), is
// reduced to one digest of every span field, the filtered text and the
// redaction map, and compared with the digest committed below, with the
// service's worker threads and on one thread.
//
// ORLUNE_RUN_DIGEST_BYTES=10485760 digests the bench's own 10 MB instead and
// only prints the digest, for comparing two builds of the library by hand.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filtermanager/name_filter.h"
#include "filtermanager/service.h"
#include "filtermanager/testing/mixed_text.h"

namespace filtermanager {
namespace {

// The digest of a run over kDefaultBytes of the mix; printed by the test.
constexpr std::string_view kDigest = "71aa130613060846";
constexpr std::size_t kDefaultBytes = 600 << 10;

std::string MixedText(std::size_t size) {
  const char* source = std::getenv("ORLUNE_SOURCE_DIR");
  return testdata::MixedText(
      std::string(source != nullptr ? source : ".") + "/src/filtermanager/testdata/corpus.jsonl",
      size);
}

// FNV-1a over length-prefixed fields, so that no two different field lists
// give the same byte stream.
class Digest {
 public:
  Digest& Add(std::string_view bytes) {
    Number(bytes.size());
    for (char c : bytes)
      Byte(static_cast<unsigned char>(c));
    return *this;
  }
  Digest& Number(std::uint64_t n) {
    for (int i = 0; i < 8; ++i)
      Byte(static_cast<unsigned char>(n >> (8 * i)));
    return *this;
  }
  std::string Hex() const {
    char out[17];
    std::snprintf(out, sizeof out, "%016" PRIx64, hash_);
    return out;
  }

 private:
  void Byte(unsigned char b) { hash_ = (hash_ ^ b) * 1099511628211ull; }
  std::uint64_t hash_ = 14695981039346656037ull;
};

struct RunOutcome {
  std::string digest;
  std::size_t spans = 0;
  std::size_t applied = 0;
  std::size_t redactions = 0;
};

RunOutcome DigestOfRun(std::string_view text, bool workers) {
  FilterService service;
  auto names = NewPersonNameFilterWithNER();
  if (!workers) {
    service.parallel_threshold = 0;
    names->WithThreads(1);
  }
  service.registry.Register(std::string(kTypePersonName), names);
  auto policy = std::make_shared<Policy>("digest");
  for (const char* type : testdata::kCorpusTypes)
    policy->EnableFilter(type, std::make_shared<FilterConfig>());
  auto result = service.FilterWithDocument(policy, "digest", "", text);
  EXPECT_TRUE(result.ok());
  if (!result.ok()) return {};

  Digest d;
  RunOutcome run;
  d.Add(result->original_text).Add(result->filtered_text).Add(result->context);
  d.Number(result->spans.size());
  for (const Span& s : result->spans) {
    d.Number(s.start).Number(s.end).Add(s.text).Add(s.filter_type);
    char confidence[32];
    std::snprintf(confidence, sizeof confidence, "%.17g", s.confidence);
    d.Add(confidence).Add(s.replacement).Add(s.salt).Number(s.applied ? 1 : 0);
    d.Number(s.window.size());
    for (const std::string& word : s.window)
      d.Add(word);
    d.Number(static_cast<std::uint64_t>(s.priority)).Add(s.classification).Add(s.redaction_id);
    run.applied += s.applied;
  }
  d.Number(result->redaction_map.size());
  for (const auto& [id, value] : result->redaction_map)
    d.Add(id).Add(value);
  run.digest = d.Hex();
  run.spans = result->spans.size();
  run.redactions = result->redaction_map.size();
  return run;
}

TEST(RunDigestTest, RunsReturnTheCommittedSpansTextAndMap) {
  const char* bytes = std::getenv("ORLUNE_RUN_DIGEST_BYTES");
  const std::size_t size = bytes != nullptr ? std::strtoull(bytes, nullptr, 10) : kDefaultBytes;
  const std::string text = MixedText(size);
  for (bool workers : {true, false}) {
    const RunOutcome run = DigestOfRun(text, workers);
    std::printf("%zu bytes, %s: digest %s, %zu spans, %zu applied, %zu redactions\n", text.size(),
                workers ? "workers" : "one thread", run.digest.c_str(), run.spans, run.applied,
                run.redactions);
    // Every type is found many times, or the digest would prove little.
    EXPECT_GT(run.spans, size / 500);
    if (bytes == nullptr) {
      EXPECT_EQ(run.digest, kDigest) << (workers ? "workers" : "one thread");
    }
  }
}

}  // namespace
}  // namespace filtermanager
