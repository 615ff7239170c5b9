// make_gene_file: packs a built test gene into a gene file, for tests that drive programs
// from outside.
//
//   make_gene_file OUTPUT NAME [MODULE]
//
// MODULE (default "template") names $ORLUNE_GENES_DIR/MODULE.wasm; the gene is called NAME
// and its data space is NAME.
#include <cstdio>

#include "serviceGenes/testing/gene_files.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_gene_file OUTPUT NAME [MODULE]\n");
    return 2;
  }
  auto made =
      serviceGenes::testing::MakeGeneFile(argv[1], argv[2], argc == 4 ? argv[3] : "template");
  if (!made.ok()) {
    std::fprintf(stderr, "make_gene_file: %s\n", made.error().message().c_str());
    return 1;
  }
  return 0;
}
