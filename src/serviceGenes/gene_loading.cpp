#include "serviceGenes/gene_loading.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "auditmanager/auditmanager.h"
#include "base/utf8.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/register_gene.h"
#include "platform/mcp/worker_pool.h"
#include "registrymanager/config.h"

namespace serviceGenes {
namespace {

namespace fs = std::filesystem;

// WebAssembly runs on the loading thread's stack: the engine needs at least 2 MiB.
constexpr std::size_t kLoadWorkerStack = std::size_t{8} << 20;

bool HasGeneSuffix(const std::string& path) {
  const std::string_view suffix = kGeneFileSuffix;
  if (path.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(), [](char s, char c) {
    return s == std::tolower(static_cast<unsigned char>(c));
  });
}

void Walk(const fs::path& folder, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    // The link itself, never its target: a link to a folder is not walked into.
    const auto status = fs::symlink_status(entry, ec);
    if (!ec && fs::is_directory(status)) {
      Walk(entry, out);
    } else if (HasGeneSuffix(entry.string())) {
      out.push_back(entry.string());
    }
  }
}

void Report(const ReportFunc& report, GeneLoadProgress progress,
            registrymanager::Registries& registries) {
  if (!report) return;
  snapshotRegistryCounts(progress, registries);
  report(progress);
}

template <typename Map>
std::int64_t Count(const Map& map) {
  return map.With([](const auto& items) { return static_cast<std::int64_t>(items.size()); });
}

template <typename Map>
void EraseFiles(Map& map, const std::set<std::string>& files) {
  map.With([&](auto& items) {
    std::erase_if(items, [&](const auto& item) {
      return !item.second.gene_file.empty() && files.count(item.second.gene_file) > 0;
    });
  });
}

// The results of the loading tasks, taken in the order they finish. It holds every
// result without blocking, so a loading task never waits for the reporting side.
class Results {
 public:
  void Put(base::Status result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    cv_.notify_one();
  }
  base::Status Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !results_.empty(); });
    base::Status r = std::move(results_.front());
    results_.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<base::Status> results_;
};

}  // namespace

base::Json GeneLoadProgress::ToJson() const {
  return {{"scanned", scanned}, {"attempted", attempted}, {"loaded", loaded},
          {"failed", failed},   {"skipped", skipped},     {"genes", genes},
          {"tools", tools},     {"prompts", prompts},     {"resources", resources},
          {"flows", flows},     {"tasks", tasks}};
}

void snapshotRegistryCounts(GeneLoadProgress& progress, registrymanager::Registries& registries) {
  progress.genes = Count(registries.gene_registry);
  progress.tools = Count(registries.tool_registry);
  progress.prompts = Count(registries.prompt_registry);
  progress.resources = Count(registries.resource_registry);
  progress.flows = Count(registries.flow_registry);
  progress.tasks = Count(registries.task_registry);
}

std::vector<std::string> FindGeneFiles(const std::string& folder) {
  std::vector<std::string> out;
  Walk(folder, out);
  return out;
}

base::Status loadGeneFile(const std::string& path, registrymanager::Registries& registries) {
  genemanager::GeneData data = TRY(genemanager::ReadGene(path));
  std::vector<std::string> files = {path};
  if (auto previous = registries.RemoveGene(data.WASMGene->name);
      previous && !previous->file_name.empty()) {
    files.push_back(previous->file_name);
  }
  clearWASMEntriesForFiles(files, registries);
  auto& r = registries;
  genemanager::GeneData registered = TRY(genemanager::RegisterGene(
      std::move(data), [&r](schemas::MCPTool t) { return r.RegisterTool(std::move(t)); },
      [&r](schemas::MCPPrompt p) { return r.RegisterPrompt(std::move(p)); },
      [&r](schemas::MCPResource x) { return r.RegisterResource(std::move(x)); },
      [&r](schemas::MCPFlow f) { return r.RegisterFlow(std::move(f)); },
      [&r](schemas::MCPTask t) { return r.RegisterTask(std::move(t)); }));
  registries.UpsertGene(registered.WASMGene);
  return base::Ok();
}

base::Status LoadGenesFromDirWithProgress(const std::string& folder, const ReportFunc& report,
                                          registrymanager::Registries& registries) {
  if (folder.empty()) return base::Ok();
  GeneLoadProgress progress;
  Report(report, progress, registries);
  const std::vector<std::string> files = FindGeneFiles(folder);
  if (files.empty()) return base::Ok();
  progress.scanned = static_cast<std::int64_t>(files.size());
  Report(report, progress, registries);

  Results results;
  {
    platform::mcp::WorkerPool pool(
        {.threads = static_cast<int>(std::min<std::size_t>(files.size(), kMaxLoadWorkers)),
         .stack_size = kLoadWorkerStack});
    for (const auto& path : files) {
      pool.Submit([&results, &registries, path] {
        base::Status loaded = base::Error("gene load failed");
        try {
          loaded = loadGeneFile(path, registries);
        } catch (const std::exception& e) {
          loaded = base::Error(e.what());
        }
        if (!loaded.ok()) {
          (void)auditmanager::LogEvent("serviceGenes", "error", "gene file failed to load",
                                       {"file", path, "error", loaded.error().message()});
        }
        results.Put(std::move(loaded));
      });
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      const base::Status result = results.Take();
      ++progress.attempted;
      ++(result.ok() ? progress.loaded : progress.failed);
      Report(report, progress, registries);
    }
  }
  return base::Ok();
}

base::Status LoadGenesFromConfigWithProgress(const ReportFunc& report,
                                             registrymanager::Registries& registries) {
  std::string folder;
  {
    std::shared_lock lock(registrymanager::ConfigLock());
    if (!registrymanager::ConfigInitialized()) return base::Ok();
    folder = registrymanager::CurrentConfig().genes_dir;
  }
  return LoadGenesFromDirWithProgress(folder, report, registries);
}

void clearWASMEntriesForFiles(const std::vector<std::string>& files,
                              registrymanager::Registries& registries) {
  std::set<std::string> names;
  for (const auto& f : files) {
    const std::string_view trimmed = base::TrimSpace(f);
    if (!trimmed.empty()) names.emplace(trimmed);
  }
  if (names.empty()) return;
  EraseFiles(registries.tool_registry, names);
  EraseFiles(registries.prompt_registry, names);
  EraseFiles(registries.resource_registry, names);
  EraseFiles(registries.task_registry, names);
}

void clearWASMEntries(const std::string& path, registrymanager::Registries& registries) {
  if (!path.empty()) {
    registries.RemoveGenesByFile(path);
    clearWASMEntriesForFiles({path}, registries);
    return;
  }
  std::vector<std::string> files;
  for (const auto& gene : registries.ListGenes()) {
    if (!gene->file_name.empty()) files.push_back(gene->file_name);
  }
  registries.ClearGenes();
  clearWASMEntriesForFiles(files, registries);
}

base::Status RefreshGeneFile(const std::string& path, registrymanager::Registries& registries) {
  const std::string file(base::TrimSpace(path));
  if (file.empty()) return base::Error("target gene file is required");
  clearWASMEntries(file, registries);
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return base::Error("stat " + file + ": " + reason);
  }
  return loadGeneFile(file, registries);
}

base::Status RefreshGenes(const std::string& path, registrymanager::Registries& registries) {
  if (!path.empty()) return RefreshGeneFile(path, registries);
  clearWASMEntries("", registries);
  return LoadGenesFromConfigWithProgress(nullptr, registries);
}

}  // namespace serviceGenes
