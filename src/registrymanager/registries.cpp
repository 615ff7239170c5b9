/*
 * Stores loaded items in name-keyed maps under one of two rules for a taken name: the first entry
 * stays, or the entry from the gene file sorting first does. The Register methods differ in the
 * map, the rule and whether events are logged, and share the insert helpers. Genes leave in two
 * steps: pointers are taken out of the map under its mutex, and the genes are closed after it is
 * released. The free functions at the end forward to one process-wide instance.
 */
#include "registrymanager/registries.h"

namespace registrymanager {
namespace {

constexpr const char* kFacility = "registrymanager";

// First registration of a name wins; the stored record is never replaced.
template <typename Record>
bool InsertFirst(LockedMap<Record>& registry, Record record) {
  // Copied first because the record is moved in the same call that needs its name as the key.
  std::string name = record.name;
  return registry.With([&](auto& items) { return items.emplace(name, std::move(record)).second; });
}

// The entry of the gene file whose path sorts first wins, whenever it comes:
// it replaces the entry of a file that sorts after it, and a built-in entry
// (no gene file) is never replaced.
template <typename Record>
bool InsertByFileOrder(LockedMap<Record>& registry, Record record) {
  std::string name = record.name;
  return registry.With([&](auto& items) {
    // try_emplace leaves its argument untouched when the key exists, which emplace does not
    // promise; the code below still reads and moves record.
    auto [it, inserted] = items.try_emplace(name, std::move(record));
    if (inserted) return true;
    const std::string& held = it->second.gene_file;
    // If "b.wasm" holds the name, "a.wasm" replaces it and "c.wasm" is refused. Equal paths are
    // refused too, so a file offering one name twice keeps its first entry.
    if (held.empty() || record.gene_file.empty() || held <= record.gene_file) return false;
    it->second = std::move(record);
    return true;
  });
}

enum class Order { kFirstWins, kFileOrder };

template <typename Record>
bool Insert(LockedMap<Record>& registry, Record record, Order order) {
  return order == Order::kFirstWins ? InsertFirst(registry, std::move(record))
                                    : InsertByFileOrder(registry, std::move(record));
}

// Tools and tasks also tell the event log what became of the registration.
template <typename Record>
bool RegisterLogged(auditmanager::EventLog& log, LockedMap<Record>& registry, Record record,
                    const char* key, const std::string& noun, Order order = Order::kFirstWins) {
  const std::string name = record.name;
  (void)log.LogEvent(kFacility, "info", std::string("Registering ") + key, {key, name});
  // Under kFileOrder, taking a name over from another file also counts as success and logs the
  // same event as a new entry.
  if (!Insert(registry, std::move(record), order)) {
    (void)log.LogEvent(kFacility, "error", noun + " already registered", {key, name});
    return false;
  }
  (void)log.LogEvent(kFacility, "info", noun + " registered", {key, name});
  return true;
}

// The mutex is created while the table is locked, so two threads asking at once for a new name get
// the same one. The caller receives a shared pointer and locks it after the table is free again.
std::shared_ptr<std::mutex> LockFor(LockedMap<std::shared_ptr<std::mutex>>& table,
                                    const std::string& name) {
  return table.With([&](auto& items) {
    auto& lock = items[name];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
  });
}

// Call this only after the map's mutex is released: it is not recursive, so a Close that came back
// to the registry on the same thread would deadlock.
void CloseAll(const std::vector<schemas::WASMGenePtr>& genes) {
  for (const auto& gene : genes)
    gene->Close(base::Background());
}

}  // namespace

bool Registries::RegisterTool(schemas::MCPTool tool) {
  return RegisterLogged(log_, tool_registry, std::move(tool), "tool", "Tool");
}

bool Registries::RegisterTask(schemas::MCPTask task) {
  return RegisterLogged(log_, task_registry, std::move(task), "task", "Task");
}

// Logs nothing, unlike tools and tasks; the caller learns of a refusal from the result alone.
bool Registries::RegisterPrompt(schemas::MCPPrompt prompt) {
  return InsertFirst(prompt_registry, std::move(prompt));
}

bool Registries::RegisterResource(schemas::MCPResource resource) {
  return InsertFirst(resource_registry, std::move(resource));
}

bool Registries::RegisterFlow(schemas::MCPFlow flow) {
  return InsertFirst(flow_registry, std::move(flow));
}

bool Registries::RegisterToolByFileOrder(schemas::MCPTool tool) {
  return RegisterLogged(log_, tool_registry, std::move(tool), "tool", "Tool", Order::kFileOrder);
}

bool Registries::RegisterTaskByFileOrder(schemas::MCPTask task) {
  return RegisterLogged(log_, task_registry, std::move(task), "task", "Task", Order::kFileOrder);
}

bool Registries::RegisterPromptByFileOrder(schemas::MCPPrompt prompt) {
  return InsertByFileOrder(prompt_registry, std::move(prompt));
}

bool Registries::RegisterResourceByFileOrder(schemas::MCPResource resource) {
  return InsertByFileOrder(resource_registry, std::move(resource));
}

bool Registries::RegisterFlowByFileOrder(schemas::MCPFlow flow) {
  return InsertByFileOrder(flow_registry, std::move(flow));
}

std::pair<schemas::MCPTool, bool> Registries::GetMCPTool(const std::string& name) const {
  return tool_registry.With([&](const auto& items) -> std::pair<schemas::MCPTool, bool> {
    auto it = items.find(name);
    if (it == items.end()) return {schemas::MCPTool{}, false};
    // The record is copied while the mutex is held, so later changes to the map do not reach the
    // caller's copy.
    return {it->second, true};
  });
}

std::shared_ptr<std::mutex> Registries::GetToolLock(const std::string& name) {
  return LockFor(tool_locks, name);
}

std::shared_ptr<std::mutex> Registries::GetTaskLock(const std::string& name) {
  return LockFor(task_locks, name);
}

void Registries::UpsertGene(schemas::WASMGenePtr gene) {
  if (!gene || gene->name.empty()) return;
  schemas::WASMGenePtr previous = gene_registry.With([&](auto& items) {
    auto& slot = items[gene->name];
    // The slot is null for a new name, so nothing is closed then. For a known name the old gene
    // comes out in the same locked step that puts the new one in.
    return std::exchange(slot, gene);
  });
  // Closing happens outside the mutex, so a slow close never holds up others.
  if (previous && previous != gene) previous->Close(base::Background());
}

schemas::WASMGenePtr Registries::RemoveGene(const std::string& name) {
  if (name.empty()) return nullptr;
  schemas::WASMGenePtr removed = gene_registry.With([&](auto& items) -> schemas::WASMGenePtr {
    // An unknown name gives an empty node, so null is returned and nothing is closed.
    auto node = items.extract(name);
    return node ? std::move(node.mapped()) : nullptr;
  });
  if (removed) removed->Close(base::Background());
  return removed;
}

std::vector<schemas::WASMGenePtr> Registries::RemoveGenesByFile(const std::string& file_name) {
  if (file_name.empty()) return {};
  auto removed = gene_registry.With([&](auto& items) {
    std::vector<schemas::WASMGenePtr> out;
    for (auto it = items.begin(); it != items.end();) {
      // Slots are read without a null test; UpsertGene supports this by refusing absent genes.
      if (it->second->file_name == file_name) {
        out.push_back(std::move(it->second));
        // erase returns the next element, so the iterator is advanced by hand only in the other
        // branch.
        it = items.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  });
  CloseAll(removed);
  return removed;
}

std::vector<schemas::WASMGenePtr> Registries::ListGenes() const {
  // Only pointers are copied under the registry mutex. Each gene's statistics lock is taken later,
  // in SnapshotGene, and the shared pointers keep a gene alive if it is removed meanwhile.
  auto genes = gene_registry.With([](const auto& items) {
    std::vector<schemas::WASMGenePtr> out;
    for (const auto& [name, gene] : items)
      out.push_back(gene);
    return out;
  });
  std::vector<schemas::WASMGenePtr> snapshots;
  for (const auto& gene : genes)
    snapshots.push_back(SnapshotGene(gene));
  return snapshots;
}

// Empties the gene map alone; entries in the tool, task, prompt, resource and flow maps stay
// registered.
void Registries::ClearGenes() {
  auto removed = gene_registry.With([](auto& items) {
    std::vector<schemas::WASMGenePtr> out;
    for (auto& [name, gene] : items)
      out.push_back(std::move(gene));
    // The moves above left null pointers in the map, so it must be emptied before the mutex is
    // released.
    items.clear();
    return out;
  });
  CloseAll(removed);
}

Registries& DefaultRegistries() {
  // Built on first use; C++ guarantees a single construction even when several threads make the
  // first call together.
  static Registries registries;
  return registries;
}

bool RegisterTool(schemas::MCPTool tool) {
  return DefaultRegistries().RegisterTool(std::move(tool));
}
bool RegisterTask(schemas::MCPTask task) {
  return DefaultRegistries().RegisterTask(std::move(task));
}
bool RegisterPrompt(schemas::MCPPrompt prompt) {
  return DefaultRegistries().RegisterPrompt(std::move(prompt));
}
bool RegisterResource(schemas::MCPResource resource) {
  return DefaultRegistries().RegisterResource(std::move(resource));
}
bool RegisterFlow(schemas::MCPFlow flow) {
  return DefaultRegistries().RegisterFlow(std::move(flow));
}
std::pair<schemas::MCPTool, bool> GetMCPTool(const std::string& name) {
  return DefaultRegistries().GetMCPTool(name);
}
std::shared_ptr<std::mutex> GetToolLock(const std::string& name) {
  return DefaultRegistries().GetToolLock(name);
}
std::shared_ptr<std::mutex> GetTaskLock(const std::string& name) {
  return DefaultRegistries().GetTaskLock(name);
}
void UpsertGene(schemas::WASMGenePtr gene) {
  DefaultRegistries().UpsertGene(std::move(gene));
}
schemas::WASMGenePtr RemoveGene(const std::string& name) {
  return DefaultRegistries().RemoveGene(name);
}
std::vector<schemas::WASMGenePtr> RemoveGenesByFile(const std::string& file_name) {
  return DefaultRegistries().RemoveGenesByFile(file_name);
}
std::vector<schemas::WASMGenePtr> ListGenes() {
  return DefaultRegistries().ListGenes();
}
void ClearGenes() {
  DefaultRegistries().ClearGenes();
}

}  // namespace registrymanager
