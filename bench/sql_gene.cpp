// Inserts and point queries per second through a gene: the "sqlite" test gene's sqlBench tool
// runs n INSERTs (one transaction) and then n lookups by primary key, each a host call with JSON
// arguments, on one connection per phase, after a first round that is not timed.
//   sql_gene <driver> <dsn> <placeholder> <n> <work folder>
// prints "insert <rows/s>" and "lookup <rows/s>". bench/sql.sh runs it beside sqlite3, psql and
// mariadb on the same statements.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "genemanager/execute.h"
#include "genemanager/testing/test_gene.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: sql_gene <driver> <dsn> <placeholder> <n> <work folder>\n");
    return 2;
  }
  setenv("ORLUNE_GENES_DIR", ORLUNE_BENCH_GENES_DIR, /*overwrite=*/0);
  auto bytes = genemanager::testing::ReadBuiltGene("sqlite");
  auto gene = bytes.ok()
                  ? genemanager::testing::MakeTestGene(
                        *bytes, {.name = "sql-bench", .data_space = "bench", .root_dir = argv[5]})
                  : bytes.error();
  if (!gene.ok()) {
    std::fprintf(stderr, "sql_gene: %s\n", gene.error().message().c_str());
    return 1;
  }
  auto tool = genemanager::NewToolExecuteFunc(*gene);
  const std::string n = argv[4];
  auto phase = [&](const char* name) {
    const schemas::CallParams params{{"driver", argv[1]}, {"dsn", argv[2]},
                                     {"phase", name},     {"n", n},
                                     {"from", "1"},       {"ph", argv[3]}};
    const auto start = std::chrono::steady_clock::now();
    auto answer = tool((*gene)->wasm_context, 7, params);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!answer.ok() || !answer->success ||
        answer->data != (std::string(name) == "setup" ? "1" : n)) {
      std::fprintf(stderr, "sql_gene: phase %s failed: %s\n", name,
                   answer.ok() ? answer->data.c_str() : answer.error().message().c_str());
      std::exit(1);
    }
    return took.count();
  };
  // A first round lets the engine finish compiling the gene's hot code.
  phase("setup");
  phase("insert");
  phase("lookup");
  phase("setup");
  const double insert = phase("insert");
  const double lookup = phase("lookup");
  std::printf("insert %.0f\nlookup %.0f\n", std::stod(n) / insert, std::stod(n) / lookup);
  return 0;
}
