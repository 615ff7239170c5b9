// Requests per second of a gene doing one GET to a loopback server (a whole tool call of the
// "net" test gene: fresh instance, request built through the SDK, sent, status and headers
// handed to the gene's exports, body read back), against curl run in a shell loop on the same
// URL, and their ratio.
//   bench/http_calls [calls]   (default 1000) needs the test genes: scripts/build-genes <build
//   dir> (scripts/test does it); ORLUNE_GENES_DIR points elsewhere.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "genemanager/execute.h"
#include "genemanager/testing/test_gene.h"
#include "platform/http/testing/http_test_server.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
  auto bytes = genemanager::testing::ReadBuiltGene("net");
  auto gene = bytes.ok() ? genemanager::testing::MakeTestGene(*bytes) : bytes.error();
  if (!gene.ok()) {
    std::fprintf(stderr, "http_calls: %s\n", gene.error().message().c_str());
    return 1;
  }
  platform::http::testing::TestServer server;
  const std::string url = server.URL("/status?code=200");
  auto fetch = genemanager::NewToolExecuteFunc(*gene);
  const schemas::CallParams params{{"url", url}};

  auto call = [&] {
    auto answer = fetch((*gene)->wasm_context, 0, params);
    if (!answer.ok() || !answer->data.starts_with("200|")) {
      std::fprintf(stderr, "http_calls: call failed: %s\n",
                   answer.ok() ? answer->data.c_str() : answer.error().message().c_str());
      std::exit(1);
    }
  };
  for (int i = 0; i < 20; ++i)
    call();  // warm the engine and the connection
  const auto gene_start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    call();
  const double gene_rate = calls / Seconds(gene_start);

  const std::string loop = "i=0; while [ $i -lt " + std::to_string(calls) +
                           " ]; do curl -s -o /dev/null '" + url + "' || exit 1; i=$((i+1)); done";
  const auto curl_start = std::chrono::steady_clock::now();
  if (std::system(loop.c_str()) != 0) {
    std::fprintf(stderr, "http_calls: the curl loop failed\n");
    return 1;
  }
  const double curl_rate = calls / Seconds(curl_start);

  std::printf("gene GET calls:     %8.0f /s\n", gene_rate);
  std::printf("curl in a loop:     %8.0f /s\n", curl_rate);
  std::printf("gene / curl:        %8.2f\n", gene_rate / curl_rate);
  return 0;
}
