// Tool calls through the tool manager: the same template tool of "Default" reached through
// the in-process link ("Orlune_", a stdio session over in-memory pipes) and through a
// streamable-HTTP client provider on the loopback listener of the same server.
//   bench/toolmanager_calls needs the template gene: scripts/build-genes <build dir>.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "serviceGenes/gene_loading.h"
#include "serviceGenes/testing/gene_files.h"
#include "serviceMCPServer/mcp_server_service.h"
#include "toolmanager/inprocess_link.h"
#include "toolmanager/toolmanager.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "toolmanager_calls: %s\n", what.c_str());
  std::exit(1);
}

// "Default" filled with the template gene and started on a free loopback port, linked in
// process as "Orlune" and reached over HTTP as "Http".
struct Setup {
  serviceGenes::testing::GeneHome home;
  serviceGenes::testing::TempDir dir;
  registrymanager::Registries registries;
  std::unique_ptr<serviceMCPServer::MCPServerService> servers;
  toolmanager::ToolManager tools;
  std::unique_ptr<toolmanager::InProcessLink> link;

  Setup() {
    setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
    const std::string path = dir.path() + "/tpl.orlune.gene";
    if (auto made = serviceGenes::testing::MakeGeneFile(path, "tpl"); !made.ok())
      Fail(made.error().message());
    if (auto loaded = serviceGenes::loadGeneFile(path, registries); !loaded.ok())
      Fail(loaded.error().message());
    servers = std::make_unique<serviceMCPServer::MCPServerService>(registries);
    if (auto m = servers->NewMCPServer("Default", "http", "127.0.0.1:0", "/mcp", {}, {}, {});
        !m.empty())
      Fail(m);
    if (auto m = servers->StartMCPServer("Default"); !m.empty()) Fail(m);
    const std::string address = servers->ListeningAddress("Default");
    if (address.empty()) Fail("Default does not listen: " + servers->LastError("Default"));
    link = std::make_unique<toolmanager::InProcessLink>(tools);
    if (!link->Link(servers->Server("Default")->engine_ptr(), false)) Fail("no in-process link");
    const toolmanager::ProviderParams http = {
        {"address", std::string("http://" + address + "/mcp")}};
    if (auto s = tools.RegisterProvider("http", "Http", http); !s.ok()) Fail(s.error().message());
  }
  ~Setup() {
    link.reset();
    servers.reset();
    registries.ClearGenes();
  }
};

Setup& Shared() {
  static Setup* setup = new Setup();  // lives to the end of the run
  return *setup;
}

// cryptoHashTest: a SHA-256 of a short text, computed by the gene; little work of its own,
// so what is measured is the road of the call.
void Calls(benchmark::State& state, const std::string& tool) {
  Setup& s = Shared();
  const base::Json meta = {{"session_id", "bench"}};
  const base::Json args = {{"text", "abc"}, {"algorithm", "sha256"}};
  for (auto _ : state) {
    auto result = s.tools.CallToolWithContext(nullptr, tool, meta, args);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->size());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_InProcessLink(benchmark::State& state) {
  Calls(state, "Orlune_cryptoHashTest");
}
void BM_StreamableHttp(benchmark::State& state) {
  Calls(state, "Http_cryptoHashTest");
}
BENCHMARK(BM_InProcessLink)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StreamableHttp)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
