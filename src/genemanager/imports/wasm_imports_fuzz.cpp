// libFuzzer entry: the analysis and every query on its graph must stay within bounds and time on
// any input.
#include <cstddef>
#include <cstdint>

#include "genemanager/imports/wasm_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto graph = genemanager::AnalyzeWASMImports({data, size});
  if (!graph.ok()) return 0;
  for (const auto& import : graph->Imports)
    (void)graph->IsReachableFromExports(import.Index);
  for (const auto& [callee, callers] : graph->InternalCallers)
    (void)graph->IsReachableFromExports(callee);
  (void)graph->GetCalledImportNames();
  (void)graph->GetPotentialIndirectImports();
  (void)graph->GetUnusedImportNames();
  return 0;
}
