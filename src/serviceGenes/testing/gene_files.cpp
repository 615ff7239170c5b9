/*
 * Builds what gene tests run on: scratch folders, a home with a configuration installed, packed
 * genes and files of noise. A packed gene is made from a built module in the folder
 * ORLUNE_GENES_DIR names and a manifest written to a TempDir, which goes when the call returns.
 * Both file makers create the target's folder first and leave a failure there to the step that
 * writes the file.
 */
#include "serviceGenes/testing/gene_files.h"

#include <stdlib.h>

#include <filesystem>
#include <random>

#include "base/json.h"
#include "base/path.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/register_gene.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"

namespace serviceGenes::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/orlune-genes-XXXXXX";
  // mkdtemp writes the name over the X's, so the template is an array of its own. On failure the
  // path stays empty and the destructor removes nothing.
  const char* made = ::mkdtemp(tmpl);
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

GeneHome::GeneHome() {
  // The folders come first, as both later steps read them through CurrentFolders.
  registrymanager::InitFolders(home_.env());
  registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
  genemanager::SetAppRootDir(registrymanager::CurrentFolders().documents_dir);
}

GeneHome::~GeneHome() {
  registrymanager::WaitForBackgroundSaves();
}

base::Status MakeGeneFile(const std::string& path, const std::string& name,
                          const std::string& module) {
  const char* genes = std::getenv("ORLUNE_GENES_DIR");
  if (genes == nullptr || *genes == '\0') return base::Error("ORLUNE_GENES_DIR is not set");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  TempDir work;
  const std::string manifest = work.path() + "/manifest.json";
  const base::Json fields = {
      {"name", name}, {"version", "1.0.0"}, {"user", "tester"}, {"dataspace", name}};
  TRY(base::WriteFile(manifest, fields.dump(), 0644));
  return genemanager::MakeGene(manifest, std::string(genes) + "/" + module + ".wasm", path);
}

base::Status MakeBrokenFile(const std::string& path, std::size_t size) {
  std::mt19937 random{std::random_device{}()};
  std::string bytes(size, '\0');
  for (auto& b : bytes)
    b = static_cast<char>(random());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return base::WriteFile(path, bytes, 0644);
}

}  // namespace serviceGenes::testing
