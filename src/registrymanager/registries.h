// The in-memory registries of what is loaded: tools, tasks, prompts,
// resources, flows and genes, each a name-keyed map under a mutex of its own,
// and the per-name locks of tools and tasks.
//
// Item registration is first-wins: a taken name is refused and the stored
// record never replaced; gene loading registers by file order instead (see
// RegisterToolByFileOrder). Other packages read and prune the maps directly,
// holding the map's mutex for the whole access (see LockedMap::With).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auditmanager/auditmanager.h"
#include "schemas/items.h"
#include "schemas/wasm_gene.h"

namespace registrymanager {

// A map whose every access holds its own mutex; held only for the access.
template <typename V>
struct LockedMap {
  mutable std::mutex mu;
  std::map<std::string, V> items;

  template <typename F>
  decltype(auto) With(F&& f) {
    std::lock_guard lock(mu);
    return std::forward<F>(f)(items);
  }
  template <typename F>
  decltype(auto) With(F&& f) const {
    std::lock_guard lock(mu);
    return std::forward<F>(f)(std::as_const(items));
  }
};

class Registries {
 public:
  // Registration events go to `log`, which must outlive the registries.
  explicit Registries(auditmanager::EventLog& log = auditmanager::DefaultEventLog()) : log_(log) {}
  Registries(const Registries&) = delete;
  Registries& operator=(const Registries&) = delete;

  LockedMap<schemas::MCPTool> tool_registry;
  LockedMap<schemas::MCPTask> task_registry;
  LockedMap<schemas::MCPPrompt> prompt_registry;
  LockedMap<schemas::MCPResource> resource_registry;
  LockedMap<schemas::MCPFlow> flow_registry;
  LockedMap<schemas::WASMGenePtr> gene_registry;
  LockedMap<std::shared_ptr<std::mutex>> tool_locks;
  LockedMap<std::shared_ptr<std::mutex>> task_locks;

  // Each stores the record under its name and answers true, or answers false
  // when the name is taken (tools and tasks also log "... already registered").
  bool RegisterTool(schemas::MCPTool tool);
  bool RegisterTask(schemas::MCPTask task);
  bool RegisterPrompt(schemas::MCPPrompt prompt);
  bool RegisterResource(schemas::MCPResource resource);
  bool RegisterFlow(schemas::MCPFlow flow);

  // The same for the items of gene files, where several files may offer one
  // name and loads finish in no fixed order: the entry of the file whose path
  // sorts first (byte order) is kept whenever it comes, replacing that of a
  // file sorting after it, so the same files give the same owner of every
  // name. A built-in entry (no gene file) is never replaced, and a file's own
  // entry stays as first registered.
  bool RegisterToolByFileOrder(schemas::MCPTool tool);
  bool RegisterTaskByFileOrder(schemas::MCPTask task);
  bool RegisterPromptByFileOrder(schemas::MCPPrompt prompt);
  bool RegisterResourceByFileOrder(schemas::MCPResource resource);
  bool RegisterFlowByFileOrder(schemas::MCPFlow flow);

  // A copy of the registered tool and true; an empty record and false.
  std::pair<schemas::MCPTool, bool> GetMCPTool(const std::string& name) const;

  // The one mutex of that name for the life of the registries, made on first
  // request whether or not such a tool or task is registered.
  std::shared_ptr<std::mutex> GetToolLock(const std::string& name);
  std::shared_ptr<std::mutex> GetTaskLock(const std::string& name);

  // Adds or replaces the gene under its name; a replaced gene is closed
  // (not when it is the same record). Absent genes and empty names are ignored.
  void UpsertGene(schemas::WASMGenePtr gene);
  // The removed, closed gene, or none.
  schemas::WASMGenePtr RemoveGene(const std::string& name);
  // Every gene of that file, removed and closed.
  std::vector<schemas::WASMGenePtr> RemoveGenesByFile(const std::string& file_name);
  // Snapshot copies of all genes, in no particular order.
  std::vector<schemas::WASMGenePtr> ListGenes() const;
  void ClearGenes();

 private:
  auditmanager::EventLog& log_;
};

// A detached copy of a gene for listing: names, maps, settings and counters,
// but no module, runtime or call context, and no tasks or task statistics.
schemas::WASMGenePtr SnapshotGene(const schemas::WASMGenePtr& gene);

// The process's registries.
Registries& DefaultRegistries();

// The operations above on the process's registries.
bool RegisterTool(schemas::MCPTool tool);
bool RegisterTask(schemas::MCPTask task);
bool RegisterPrompt(schemas::MCPPrompt prompt);
bool RegisterResource(schemas::MCPResource resource);
bool RegisterFlow(schemas::MCPFlow flow);
std::pair<schemas::MCPTool, bool> GetMCPTool(const std::string& name);
std::shared_ptr<std::mutex> GetToolLock(const std::string& name);
std::shared_ptr<std::mutex> GetTaskLock(const std::string& name);
void UpsertGene(schemas::WASMGenePtr gene);
schemas::WASMGenePtr RemoveGene(const std::string& name);
std::vector<schemas::WASMGenePtr> RemoveGenesByFile(const std::string& file_name);
std::vector<schemas::WASMGenePtr> ListGenes();
void ClearGenes();

}  // namespace registrymanager
