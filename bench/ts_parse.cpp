// Parse and print of the gene builder's TypeScript corpus: the SDK and project template
// (read in raw form, as gene sources are) and a declarations file (read as a tree).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coreTools/genebuilder/ts/parse.h"
#include "coreTools/genebuilder/ts/print.h"

namespace {

namespace fs = std::filesystem;
namespace ts = genebuilder::ts;

// Collects the .ts files at any depth below dir, one string per file. The check looks at the last
// extension only, so "lib.d.ts" counts as ".ts" too. A missing folder makes the iterator throw.
std::vector<std::string> Load(const char* dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(ORLUNE_SOURCE_DIR) / dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".ts") continue;
    // Binary mode keeps the bytes as they are on disk, so the sizes summed later match the files.
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    out.push_back(buf.str());
  }
  return out;
}

const std::vector<std::string>& Corpus(const char* which) {
  // Both sets are read on the first call, whichever one is asked for; later calls only pick a
  // reference.
  static const auto sdk = Load("src/coreTools/genebuilder/templates");
  static const auto decls = Load("tests/fixtures/typescript");
  return std::string_view(which) == "sdk" ? sdk : decls;
}

void Bytes(benchmark::State& state, const std::vector<std::string>& files) {
  std::int64_t bytes = 0;
  for (const auto& f : files)
    bytes += static_cast<std::int64_t>(f.size());
  // Files of 300 and 700 bytes over 50 iterations count as 50000 bytes.
  state.SetBytesProcessed(bytes * state.iterations());
}

void BM_Parse(benchmark::State& state, const char* which) {
  // Fetched before the timed loop, so reading files is not measured.
  const auto& files = Corpus(which);
  for (auto _ : state) {
    for (const auto& f : files)
      benchmark::DoNotOptimize(ts::Parse(f));
  }
  Bytes(state, files);
}

void BM_ParseAndPrint(benchmark::State& state, const char* which) {
  const auto& files = Corpus(which);
  for (auto _ : state) {
    for (const auto& f : files)
      benchmark::DoNotOptimize(ts::ASTToSource(*ts::Parse(f)));
  }
  // Counts source bytes read, not text printed, so the rate compares directly with BM_Parse.
  Bytes(state, files);
}

BENCHMARK_CAPTURE(BM_Parse, sdk, "sdk");
BENCHMARK_CAPTURE(BM_ParseAndPrint, sdk, "sdk");
BENCHMARK_CAPTURE(BM_Parse, declarations, "declarations");
BENCHMARK_CAPTURE(BM_ParseAndPrint, declarations, "declarations");

}  // namespace

BENCHMARK_MAIN();
