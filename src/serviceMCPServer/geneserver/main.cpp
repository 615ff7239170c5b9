// gene_reload_test_server: "Default" as the application makes it — created and started,
// then rebuilt once the genes folder has loaded — with commands on standard input that
// the end-to-end tests use to reload gene files while clients are connected.
//
//   gene_reload_test_server --genes DIR --address HOST:PORT
//
// Output lines (standard output):
//   listening on HOST:PORT       "Default" accepts connections
//   loaded STATUS                the initial load has ended and "Default" was rebuilt
//                                (STATUS: the load status as JSON)
//   failed FILE: ERROR           one per gene file that did not load
// Commands (standard input), each answered by one line:
//   await-call GENE TOOL         waits until a call of the gene's tool has started:
//                                "call-started" (or "no-call" after 60 s)
//   reload FILE [GENE TOOL]      refreshes the file and hot-reloads it into "Default":
//                                "reloaded in_flight=true|false" (whether a call of
//                                GENE's TOOL that had started was still running when the
//                                reload ended), or "reload-failed: ERROR"
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "auditmanager/auditmanager.h"
#include "registrymanager/config.h"
#include "serviceGenes/gene_service.h"
#include "serviceGenes/testing/gene_files.h"
#include "serviceMCPServer/mcp_server_service.h"

namespace {

std::mutex out_mu;

void Say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The statistics record of a loaded gene's tool, or none.
std::shared_ptr<schemas::ToolStats> ToolStats(const std::string& gene_name,
                                              const std::string& tool) {
  schemas::WASMGenePtr gene = registrymanager::DefaultRegistries().gene_registry.With(
      [&](const auto& genes) -> schemas::WASMGenePtr {
        auto it = genes.find(gene_name);
        return it == genes.end() ? nullptr : it->second;
      });
  if (!gene) return nullptr;
  std::shared_lock lock(gene->stats_lock);
  auto it = gene->tool_stats.find(tool);
  return it == gene->tool_stats.end() ? nullptr : it->second;
}

int Serve(const std::string& address);

}  // namespace

int main(int argc, char** argv) {
  std::string genes_dir;
  std::string address;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--genes") genes_dir = argv[i + 1];
    if (arg == "--address") address = argv[i + 1];
  }
  if (genes_dir.empty() || address.empty()) {
    std::fprintf(stderr, "usage: gene_reload_test_server --genes DIR --address HOST:PORT\n");
    return 2;
  }
  serviceGenes::testing::GeneHome home;
  {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().genes_dir = genes_dir;
  }
  const int status = Serve(address);
  // The genes' compiled code must go while the engine is still up, not with the
  // registries at exit.
  serviceGenes::clearWASMEntries("");
  return status;
}

namespace {

int Serve(const std::string& address) {
  serviceMCPServer::MCPServerService servers;
  if (auto m = servers.NewMCPServer("Default", "http", address, "/mcp", {}, {}, {}); !m.empty()) {
    std::fprintf(stderr, "gene_reload_test_server: %s\n", m.c_str());
    return 1;
  }
  (void)servers.StartMCPServer("Default");
  const std::string listening = servers.ListeningAddress("Default");
  if (listening.empty()) {
    std::fprintf(stderr, "gene_reload_test_server: cannot listen on %s\n", address.c_str());
    return 1;
  }
  Say("listening on " + listening);

  serviceGenes::GeneService genes;
  genes.StartInitialLoadAsync([&](base::Status loaded) {
    if (loaded.ok()) (void)servers.RebuildDefaultServerFromRegistry();
    Say("loaded " + genes.GetInitialLoadStatus().ToJson().dump());
    for (const auto& event : auditmanager::DefaultEventLog().Queued("serviceGenes")) {
      auto file = event.metadata.find("file");
      auto error = event.metadata.find("error");
      if (file == event.metadata.end() || error == event.metadata.end()) continue;
      Say("failed " + file->second.get<std::string>() + ": " + error->second.get<std::string>());
    }
  });

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, a, b, c;
    words >> command >> a >> b >> c;
    if (command == "await-call") {
      // Polls the counter a started call raises; the test waits on this answer.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool started = false;
      while (!started && std::chrono::steady_clock::now() < until) {
        auto stats = ToolStats(a, b);
        started = stats && stats->calls.load() > 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Say(started ? "call-started" : "no-call");
    } else if (command == "reload") {
      auto watched = b.empty() ? nullptr : ToolStats(b, c);
      if (auto refreshed = serviceGenes::RefreshGeneFile(a); !refreshed.ok()) {
        Say("reload-failed: " + refreshed.error().message());
        continue;
      }
      servers.HotReloadGeneFile(a);
      const bool in_flight =
          watched && watched->calls.load() > 0 && watched->time_total.load() == 0;
      Say(std::string("reloaded in_flight=") + (in_flight ? "true" : "false"));
    } else if (!command.empty()) {
      Say("unknown command: " + command);
    }
  }
  return 0;
}

}  // namespace
