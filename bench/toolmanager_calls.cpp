// Tool calls of "Default", side by side: through the tool manager's in-process link ("Orlune_",
// a stdio session over in-memory pipes), directly over loopback from a lean MCP client (one
// keep-alive connection on a plain socket, bench/lean_mcp.h), and through the tool manager's
// streamable-HTTP client provider on the same listener. Each for a gene tool (the template's
// cryptoHashTest, a SHA-256 of a short text) and a built-in one (system "time"). CPU is the
// whole process's: server and client are both in it.
//   bench/toolmanager_calls needs the template gene: scripts/build-genes <build dir>.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "coreTools/system/system.h"
#include "lean_mcp.h"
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
  std::string address;  // host:port of the listener

  Setup() {
    setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
    const std::string path = dir.path() + "/tpl.orlune.gene";
    if (auto made = serviceGenes::testing::MakeGeneFile(path, "tpl"); !made.ok())
      Fail(made.error().message());
    if (auto loaded = serviceGenes::loadGeneFile(path, registries); !loaded.ok())
      Fail(loaded.error().message());
    registries.RegisterTool(systemtool::SystemToolRecord());
    servers = std::make_unique<serviceMCPServer::MCPServerService>(registries);
    if (auto m = servers->NewMCPServer("Default", "http", "127.0.0.1:0", "/mcp", {}, {}, {});
        !m.empty())
      Fail(m);
    if (auto m = servers->StartMCPServer("Default"); !m.empty()) Fail(m);
    address = servers->ListeningAddress("Default");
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

struct Call {
  std::string tool;
  base::Json arguments;
};
// Little work of their own, so that what is measured is the road of the call.
const Call kGene = {"cryptoHashTest", {{"text", "abc"}, {"algorithm", "sha256"}}};
const Call kBuiltin = {"system", {{"subtool", "time"}, {"params", R"({"format":"unix"})"}}};

// Through the tool manager, as flows call tools: "Orlune_" (the link) or "Http_".
void ThroughToolManager(benchmark::State& state, const std::string& prefix, const Call& call) {
  Setup& s = Shared();
  const base::Json meta = {{"session_id", "bench"}};
  for (auto _ : state) {
    auto result = s.tools.CallToolWithContext(nullptr, prefix + call.tool, meta, call.arguments);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->size());
  }
  state.SetItemsProcessed(state.iterations());
}

// A lean client's session per benchmark thread, straight to the listener.
void LeanLoopback(benchmark::State& state, const Call& call) {
  Setup& s = Shared();
  lean_mcp::Target target;
  const std::size_t colon = s.address.rfind(':');
  target.host = s.address.substr(0, colon);
  target.port = s.address.substr(colon + 1);
  target.tool = call.tool;
  target.arguments = call.arguments;
  lean_mcp::Session session(target);
  if (std::string e = session.Open(); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) {
    if (std::string e = session.Call(); !e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LinkGene(benchmark::State& state) {
  ThroughToolManager(state, "Orlune_", kGene);
}
void BM_LeanLoopbackGene(benchmark::State& state) {
  LeanLoopback(state, kGene);
}
void BM_ToolManagerHttpGene(benchmark::State& state) {
  ThroughToolManager(state, "Http_", kGene);
}
void BM_LinkBuiltin(benchmark::State& state) {
  ThroughToolManager(state, "Orlune_", kBuiltin);
}
void BM_LeanLoopbackBuiltin(benchmark::State& state) {
  LeanLoopback(state, kBuiltin);
}
void BM_ToolManagerHttpBuiltin(benchmark::State& state) {
  ThroughToolManager(state, "Http_", kBuiltin);
}

// The link and the loopback call of one tool are registered one after the other, so that they
// run under the same load of the machine.
#define CALL_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(4)->UseRealTime()->MeasureProcessCPUTime()
CALL_BENCH(BM_LinkBuiltin);
CALL_BENCH(BM_LeanLoopbackBuiltin);
CALL_BENCH(BM_ToolManagerHttpBuiltin);
CALL_BENCH(BM_LinkGene);
CALL_BENCH(BM_LeanLoopbackGene);
CALL_BENCH(BM_ToolManagerHttpGene);

}  // namespace

BENCHMARK_MAIN();
