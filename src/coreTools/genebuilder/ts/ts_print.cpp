// ts_print print <file>     the file parsed and printed again
// ts_print form <file>      "tree" or "raw": how the parser read it
// ts_print literals <file>  "<start> <end>" per string literal of the file's raw form
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "coreTools/genebuilder/ts/parse.h"
#include "coreTools/genebuilder/ts/print.h"

namespace ts = genebuilder::ts;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ts_print print|form|literals <file>\n";
    return 2;
  }
  const std::string mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "ts_print: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string source = buf.str();
  if (mode == "print") {
    std::cout << ts::ASTToSource(*ts::Parse(source));
  } else if (mode == "form") {
    std::cout << (ts::IsRaw(*ts::Parse(source)) ? "raw" : "tree") << "\n";
  } else if (mode == "literals") {
    const auto raw = ts::RawSourceFile(source);
    const auto& stmt = static_cast<const ts::RawStatementWithLiterals&>(*raw->statements[0]);
    for (const auto& lit : stmt.literals)
      std::cout << lit->start << " " << lit->end << "\n";
  } else {
    std::cerr << "ts_print: unknown mode " << mode << "\n";
    return 2;
  }
  return 0;
}
