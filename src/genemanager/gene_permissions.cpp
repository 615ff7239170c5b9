/*
 * Follows a module's call graph backwards from each host import to code that can run, then turns
 * the names that pass into permission letters through the host-function table. Direct and indirect
 * reach are worked out separately and merged in one set, so a function found both ways counts
 * once. Graph and table are only read here, and a lock is taken only where the shared table is
 * used.
 */
#include "genemanager/gene_permissions.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <shared_mutex>

namespace genemanager {

namespace {

bool CanRunFrom(const WASMCallGraph& graph, std::uint32_t function) {
  return graph.ExportedFunctions.contains(function) || graph.StartFunction == function ||
         (graph.HasIndirect && graph.TableFunctionIndices.contains(function));
}

// Whether a chain of direct calls leads to `import` from code that can run.
bool Reached(const WASMCallGraph& graph, std::uint32_t import) {
  // Marking a function on first sight keeps recursion from looping: two functions that call each
  // other are queued once each.
  std::set<std::uint32_t> seen{import};
  std::deque<std::uint32_t> queue{import};
  while (!queue.empty()) {
    const std::uint32_t callee = queue.front();
    queue.pop_front();
    for (std::uint32_t caller : graph.GetCallersOf(callee)) {
      if (!seen.insert(caller).second) continue;
      // If dead function 7 calls the import and exported function 3 calls 7, then 7 is queued and
      // 3 ends the search.
      if (CanRunFrom(graph, caller)) return true;
      queue.push_back(caller);
    }
  }
  return false;
}

}  // namespace

bool IsHostModuleName(std::string_view module) {
  if (module == "OrluneSDK" || module == "index") return true;
  return std::find(HostModuleNamespaces.begin(), HostModuleNamespaces.end(), module) !=
         HostModuleNamespaces.end();
}

std::set<std::string> ReachedHostFunctions(const WASMCallGraph& graph) {
  std::set<std::string> reached;
  for (const WASMImport& import : graph.GetCalledImportNames()) {
    if (IsHostModuleName(import.Module) && Reached(graph, import.Index))
      reached.insert(import.Name);
  }
  // These need no walk: the graph already lists what an indirect call could hit.
  for (const WASMImport& import : graph.GetPotentialIndirectImports()) {
    if (IsHostModuleName(import.Module)) reached.insert(import.Name);
  }
  return reached;
}

base::Result<std::set<std::string>> ReachedHostFunctions(std::span<const std::uint8_t> wasm) {
  WASMCallGraph graph = TRY_WRAP("analyze module imports failed", AnalyzeWASMImports(wasm));
  return ReachedHostFunctions(graph);
}

PermissionMap PermissionsOf(const std::set<std::string>& functions, const HostFuncMap& table) {
  PermissionMap needed;
  for (const std::string& name : functions) {
    const auto it = table.find(name);
    if (it == table.end()) continue;
    const HostFuncDefinition& definition = it->second;
    // The index operator creates the category even when no letters follow, and functions of one
    // category merge their letters.
    needed[definition.fn_category].insert(definition.fn_permissions.begin(),
                                          definition.fn_permissions.end());
  }
  return needed;
}

PermissionMap NeededPermissions(const std::set<std::string>& functions) {
  // No names means no lookup, so the lock is not taken.
  if (functions.empty()) return {};
  std::shared_lock lock(HostFuncTableLock());
  return PermissionsOf(functions, HostFuncTable());
}

}  // namespace genemanager
