/*
 * Turns a compiled module on disk into a gene record that tests can call. ReadBuiltGene loads the
 * bytes from the folder named by the environment, and MakeTestGene compiles them and fills the
 * record. Each failing step returns its error, so a caller doesn't receive a half-built gene.
 */
#include "genemanager/testing/test_gene.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "genemanager/call_context.h"
#include "genemanager/gene_runtime.h"
#include "genemanager/host_funcs.h"

namespace genemanager::testing {

base::Result<std::vector<std::uint8_t>> ReadBuiltGene(const std::string& name) {
  const char* dir = std::getenv("ORLUNE_GENES_DIR");
  // An empty variable counts as unset; otherwise the path would start at the file system root.
  if (dir == nullptr || *dir == '\0') return base::Error("ORLUNE_GENES_DIR is not set");
  const std::string path = std::string(dir) + "/" + name + ".wasm";
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error("cannot read " + path + " (scripts/build-genes builds it)");
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

base::Result<schemas::WASMGenePtr> MakeTestGene(const std::vector<std::uint8_t>& wasm,
                                                const TestGeneOptions& options) {
  auto gene = std::make_shared<schemas::WASMGene>();
  gene->name = options.name;
  gene->data_space = options.data_space;
  gene->wasm_runtime.store(NewGeneRuntime());
  gene->compiled_module.store(TRY(CompileGeneModule(wasm)));
  auto ctx = WithTextValue(base::Background(), kDataSpaceKey, options.data_space);
  // Wraps the context that already holds the data space, so the gene's context carries both
  // values.
  gene->wasm_context = WithTextValue(ctx, kGeneNameKey, options.name);
  TRY(instantiateHost(*gene, options.root_dir));
  return gene;
}

}  // namespace genemanager::testing
