// wasminfo: which host imports the project's last compiled module really calls.
#include <fcntl.h>

#include <algorithm>
#include <tuple>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/format.h"
#include "coreTools/genebuilder/operations.h"
#include "genemanager/imports/wasm_imports.h"

namespace genebuilder {
namespace {

// An empty list becomes JSON null, not [], so a reader of the report must accept both. The imports
// are taken by value, which lets the sort reorder them without touching the caller's list.
base::OrderedJson ImportList(std::vector<genemanager::WASMImport> imports, bool sorted) {
  if (imports.empty()) return nullptr;
  if (sorted) {
    // Module decides first and name second: env/b comes before wasi/a.
    std::sort(imports.begin(), imports.end(), [](const auto& a, const auto& b) {
      return std::tie(a.Module, a.Name) < std::tie(b.Module, b.Name);
    });
  }
  base::OrderedJson list = base::OrderedJson::array();
  for (const genemanager::WASMImport& i : imports)
    list.push_back(base::OrderedJson{{"module", i.Module}, {"name", i.Name}});
  return list;
}

base::OrderedJson NamedFunctions(const genemanager::WASMCallGraph& graph) {
  std::vector<std::pair<std::string, std::uint32_t>> named;
  // WebAssembly numbers imported functions before the module's own, so an index below ImportCount
  // is an import. With 3 imports, index 3 is the first function kept here.
  for (const auto& [index, name] : graph.FunctionNames) {
    if (index >= graph.ImportCount && !name.empty()) named.emplace_back(name, index);
  }
  if (named.empty()) return nullptr;
  // The pair holds the name first, so the list is sorted by name, and functions that share a name
  // by index.
  std::sort(named.begin(), named.end());
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& [name, index] : named)
    list.push_back(base::OrderedJson{{"index", index}, {"name", name}});
  return list;
}

}  // namespace

std::string WasmInfo(GeneProject& p) {
  // Held until the report is finished: other readers may run meanwhile, but whoever needs p.mu
  // exclusively waits.
  std::shared_lock lock(p.mu);
  const std::string path = base::JoinPath({p.dir(), kModuleRel});
  auto root = base::RootedDir::Open(p.dir(), false);
  // A project folder that cannot be opened and a module that cannot be found share one answer. The
  // size in the report comes from this Stat, not from the bytes read later.
  auto st = root.ok() ? root->Stat(kModuleRel) : root.error();
  if (!st.ok()) return "wasminfo: release.wasm not found \u2014 run 'build' first.";
  auto fd = root->OpenAt(kModuleRel, O_RDONLY);
  auto bytes = fd.ok() ? ReadAll(fd->get(), path, kMaxModuleRead) : std::move(fd).error();
  if (!bytes.ok()) return "wasminfo: failed to read release.wasm: " + bytes.error().message();
  // The span only views the bytes as unsigned, without a copy, so `bytes` must stay alive during
  // the analysis.
  auto graph = genemanager::AnalyzeWASMImports(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!graph.ok()) return "wasminfo: failed to analyse WASM: " + graph.error().message();
  try {
    // The keys stand in alphabetical order; put a new one in its place. potential_indirect is the
    // one import list left in the order the graph gives.
    base::OrderedJson report{
        {"called_imports", ImportList(graph->GetCalledImportNames(), true)},
        {"named_exports", NamedFunctions(*graph)},
        {"notes",
         {"called_imports = SDK/env functions actually invoked by the gene at runtime",
          "unused_imports = declared imports that the gene never calls (dead code from SDK)",
          "potential_indirect = imports that could be reached via function pointer "
          "(call_indirect); cannot be proven unused statically",
          "uses_call_indirect=true means the gene uses function pointers; static analysis may "
          "be incomplete"}},
        {"potential_indirect", ImportList(graph->GetPotentialIndirectImports(), false)},
        {"total_imports", graph->ImportCount},
        {"unused_imports", ImportList(graph->GetUnusedImportNames(), true)},
        {"uses_call_indirect", graph->HasIndirect},
        {"wasm_file", path},
        {"wasm_size", SizeText(st->st_size, true)},
    };
    return base::ToJsonTextIndented(report);
  } catch (const std::exception& e) {
    // An exception while the report is built or written out becomes an answer, like the failures
    // above.
    return std::string("wasminfo: failed to marshal report: ") + e.what();
  }
}

}  // namespace genebuilder
