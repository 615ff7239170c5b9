#include "serviceGenes/gene_loading.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "auditmanager/auditmanager.h"
#include "base/processors.h"
#include "base/utf8.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/register_gene.h"
#include "platform/mcp/worker_pool.h"
#include "registrymanager/config.h"

namespace serviceGenes {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoadStopped = "gene load stopped";

bool Stopped(const base::ContextPtr& until) {
  return until && until->Done();
}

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

// One loader per core, at least two so that one gene's long start code never holds up the rest.
// More loaders than cores made a start slower and dearer, not faster: each has an engine of its
// own to set up, and their compiles change the process's page protections at once, each change
// stopping the other cores' address translations while the loaders fault in memory.
int LoadWorkers(std::size_t files) {
  const int workers = std::clamp(base::UsableProcessors(), 2, kMaxLoadWorkers);
  return static_cast<int>(std::min<std::size_t>(files, static_cast<std::size_t>(workers)));
}

struct FileResult {
  std::string path;
  base::Status status;
};

// The results of the loading tasks, taken in the order they finish. It holds every
// result without blocking, so a loading task never waits for the reporting side.
class Results {
 public:
  void Put(FileResult result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    cv_.notify_one();
  }
  FileResult Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !results_.empty(); });
    FileResult r = std::move(results_.front());
    results_.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FileResult> results_;
};

// A gene's items as registration hands them over, held until the gene is put into
// the registries as a whole.
struct StagedItems {
  std::vector<schemas::MCPTool> tools;
  std::vector<schemas::MCPPrompt> prompts;
  std::vector<schemas::MCPResource> resources;
  std::vector<schemas::MCPFlow> flows;
  std::vector<schemas::MCPTask> tasks;
};

// Commits run one at a time: checking who holds a gene name and swapping in the new
// gene with its items is one step to every other load.
std::mutex& CommitLock() {
  static std::mutex lock;
  return lock;
}

std::string NameTaken(const std::string& name, const std::string& by) {
  return "gene name \"" + name + "\" is already declared by " + by +
         ", which sorts first; this file is left out";
}

// Puts a registered gene and its items into the registries. A gene of the same name
// from a file that sorts first stays whole and this one is refused; one from a file
// that sorts after it (or from this file) goes whole, with its items, before this one
// comes in.
base::Status Commit(genemanager::GeneData registered, StagedItems staged,
                    registrymanager::Registries& registries) {
  const schemas::WASMGenePtr& gene = registered.WASMGene;
  std::lock_guard lock(CommitLock());
  schemas::WASMGenePtr held = registries.gene_registry.With([&](auto& items) {
    auto it = items.find(gene->name);
    return it == items.end() ? nullptr : it->second;
  });
  if (held && !held->file_name.empty() && held->file_name < gene->file_name) {
    gene->Close(base::Background());
    return base::Error(NameTaken(gene->name, held->file_name));
  }
  std::vector<std::string> files = {gene->file_name};
  if (held) {
    (void)registries.RemoveGene(gene->name);
    files.push_back(held->file_name);
  }
  clearWASMEntriesForFiles(files, registries);
  for (auto& item : staged.tools)
    (void)registries.RegisterToolByFileOrder(std::move(item));
  for (auto& item : staged.prompts)
    (void)registries.RegisterPromptByFileOrder(std::move(item));
  for (auto& item : staged.resources)
    (void)registries.RegisterResourceByFileOrder(std::move(item));
  for (auto& item : staged.flows)
    (void)registries.RegisterFlowByFileOrder(std::move(item));
  for (auto& item : staged.tasks)
    (void)registries.RegisterTaskByFileOrder(std::move(item));
  registries.UpsertGene(gene);
  return base::Ok();
}

// Registers a gene read from its file: the slow part (compiling, the start code,
// the getters) runs before anything in the registries changes.
base::Status RegisterRead(genemanager::GeneData data, registrymanager::Registries& registries,
                          const base::ContextPtr& until = nullptr) {
  StagedItems staged;
  genemanager::GeneData registered = TRY(genemanager::RegisterGene(
      std::move(data),
      [&](schemas::MCPTool t) {
        staged.tools.push_back(std::move(t));
        return true;
      },
      [&](schemas::MCPPrompt p) {
        staged.prompts.push_back(std::move(p));
        return true;
      },
      [&](schemas::MCPResource x) {
        staged.resources.push_back(std::move(x));
        return true;
      },
      [&](schemas::MCPFlow f) {
        staged.flows.push_back(std::move(f));
        return true;
      },
      [&](schemas::MCPTask t) {
        staged.tasks.push_back(std::move(t));
        return true;
      },
      nullptr, {}, until));
  return Commit(std::move(registered), std::move(staged), registries);
}

template <typename F>
auto Caught(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return base::Error(e.what());
  } catch (...) {
    return base::Error("gene load failed");
  }
}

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
  return RegisterRead(std::move(data), registries);
}

base::Status LoadGenesFromDirWithProgress(const std::string& folder, const ReportFunc& report,
                                          registrymanager::Registries& registries,
                                          const FileDoneFunc& file_done,
                                          const base::ContextPtr& until) {
  if (folder.empty()) return base::Ok();
  GeneLoadProgress progress;
  Report(report, progress, registries);
  const std::vector<std::string> files = FindGeneFiles(folder);
  if (files.empty()) return base::Ok();
  progress.scanned = static_cast<std::int64_t>(files.size());
  Report(report, progress, registries);

  // Every file is read first (quick: no WebAssembly runs), so the owner of a gene
  // name two files declare is known before any registration: the file that sorts
  // first. Registrations then run in parallel, each file's items entering the
  // registries as soon as it is done, a slow or stuck one holding up nobody.
  std::vector<base::Result<genemanager::GeneData>> reads(files.size(),
                                                         base::Error("gene file not read"));
  Results results;
  {
    platform::mcp::WorkerPool pool(
        {.threads = LoadWorkers(files.size()), .stack_size = kLoadWorkerStack});
    std::latch read(static_cast<std::ptrdiff_t>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      pool.Submit([&, i] {
        reads[i] = Stopped(until) ? base::Result<genemanager::GeneData>(base::Error(kLoadStopped))
                                  : Caught([&] { return genemanager::ReadGene(files[i]); });
        read.count_down();
      });
    }
    read.wait();
    std::map<std::string, std::string> owners;  // gene name -> the file sorting first
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!reads[i].ok()) continue;
      auto [it, added] = owners.emplace(reads[i]->WASMGene->name, files[i]);
      if (!added && files[i] < it->second) it->second = files[i];
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!reads[i].ok()) {
        results.Put({files[i], reads[i].error()});
        continue;
      }
      const std::string& name = reads[i]->WASMGene->name;
      if (const std::string& owner = owners.at(name); owner != files[i]) {
        results.Put({files[i], base::Error(NameTaken(name, owner))});
        continue;
      }
      pool.Submit([&, i] {
        base::Status loaded =
            Stopped(until) ? base::Status(base::Error(kLoadStopped)) : Caught([&] {
              return RegisterRead(std::move(reads[i]).value(), registries, until);
            });
        results.Put({files[i], std::move(loaded)});
      });
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      FileResult result = results.Take();
      if (!result.status.ok()) {
        (void)auditmanager::LogEvent(
            "serviceGenes", "error", "gene file failed to load",
            {"file", result.path, "error", result.status.error().message()});
      }
      if (file_done) file_done(result.path, result.status);
      ++progress.attempted;
      ++(result.status.ok() ? progress.loaded : progress.failed);
      Report(report, progress, registries);
    }
  }
  // Each loader allocated from an arena of its own, and what a load frees (module bytes, the
  // rewrite's tree, the engines of the threads that just ended) stays with those arenas, which
  // no thread may use again for long: a hundred genes left over 100 MiB resident for nothing.
  ::malloc_trim(0);
  if (Stopped(until)) return base::Error(kLoadStopped);
  return base::Ok();
}

base::Status LoadGenesFromConfigWithProgress(const ReportFunc& report,
                                             registrymanager::Registries& registries,
                                             const FileDoneFunc& file_done,
                                             const base::ContextPtr& until) {
  std::string folder;
  {
    std::shared_lock lock(registrymanager::ConfigLock());
    if (!registrymanager::ConfigInitialized()) return base::Ok();
    folder = registrymanager::CurrentConfig().genes_dir;
  }
  return LoadGenesFromDirWithProgress(folder, report, registries, file_done, until);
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
