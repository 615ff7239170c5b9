// A gene record made from module bytes the way registration makes one, for the
// tests and benchmarks of the gene runtime and of its users.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "schemas/wasm_gene.h"

namespace genemanager::testing {

// The bytes of a built test gene: $ORLUNE_GENES_DIR/<name>.wasm.
base::Result<std::vector<std::uint8_t>> ReadBuiltGene(const std::string& name);

struct TestGeneOptions {
  std::string name = "test-gene";
  std::string data_space = "test-space";
  std::string root_dir;
};

// Compiles `wasm`, builds its host modules and sets the gene's context
// ("data_space", "gene_name"); no items are read.
base::Result<schemas::WASMGenePtr> MakeTestGene(const std::vector<std::uint8_t>& wasm,
                                                const TestGeneOptions& options = {});

}  // namespace genemanager::testing
