// capabilities_generate <providers.tsv> <models.tsv> <out.cpp>: checks the
// catalogue tables and writes the source that registers them; a fault in the
// tables fails the build with the file and line, and so do tables that no
// longer add up to the catalogue's totals.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "providers/catalogue/catalogue.h"

namespace {

bool ReadFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace catalogue = providers::catalogue;
  if (argc != 4) {
    std::cerr << "usage: capabilities_generate <providers.tsv> <models.tsv> <out.cpp>\n";
    return 2;
  }
  std::string providers_text, models_text;
  for (auto [path, text] :
       {std::pair{argv[1], &providers_text}, std::pair{argv[2], &models_text}}) {
    if (!ReadFile(path, *text)) {
      std::cerr << path << ": cannot read\n";
      return 1;
    }
  }
  auto providers = catalogue::ParseProviders(argv[1], providers_text);
  auto models = catalogue::ParseModels(argv[2], models_text);
  for (const base::Error* error :
       {providers.ok() ? nullptr : &providers.error(), models.ok() ? nullptr : &models.error()}) {
    if (error != nullptr) std::cerr << error->message() << "\n";
  }
  if (!providers.ok() || !models.ok()) return 1;
  if (auto totals = catalogue::CheckTotals(*providers, *models); !totals.ok()) {
    std::cerr << argv[2] << ": " << totals.error().message() << "\n";
    return 1;
  }
  const std::string source = catalogue::EmitCapabilitiesSource(*providers, *models);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out) {
    std::cerr << argv[3] << ": cannot write\n";
    return 1;
  }
  return 0;
}
