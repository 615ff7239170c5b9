// Gene files for tests and benchmarks: containers packed with MakeGene from a built test
// gene ($ORLUNE_GENES_DIR/<module>.wasm) and a manifest written here.
#pragma once

#include <string>

#include "base/result.h"
#include "registrymanager/testing/test_home.h"

namespace serviceGenes::testing {

// A folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A home folder of its own with the configuration and work folders installed, and the
// gene runtime's root folder pointed at its work folder, so genes register as at start.
class GeneHome {
 public:
  GeneHome();
  // Waits for configuration saves that registrations started.
  ~GeneHome();

 private:
  registrymanager::testing::TestHome home_;
};

// Packs `module` (a built test gene's name, such as "template") as the gene `name` into
// `path`, creating its folder. The gene's data space is its name.
base::Status MakeGeneFile(const std::string& path, const std::string& name,
                          const std::string& module = "template");

// Writes `size` random bytes to `path`: a file that no reader takes for a gene.
base::Status MakeBrokenFile(const std::string& path, std::size_t size = 4096);

}  // namespace serviceGenes::testing
