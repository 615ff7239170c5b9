#include "genemanager/host/sandbox.h"

#include "base/path.h"

namespace genemanager::host {

const base::ErrorKind kOutsideDataSpace{"path leads outside the data space"};

base::Result<std::string> CleanDataSpaceName(std::string_view name) {
  std::string clean = base::CleanPath(name);
  // An absolute name is taken below the base folder, as a joined path would
  // be; "/" alone would name the base folder and so every data space at once.
  if (clean.starts_with("/")) clean = base::CleanPath(std::string_view(clean).substr(1));
  if (clean == ".") return base::Error("data space is empty or '.'");
  if (clean == ".." || clean.starts_with("../")) {
    return base::Error("data space leads outside the gene folder");
  }
  return clean;
}

std::string GeneBaseFolder(std::string_view root_dir) {
  return base::JoinPath({root_dir, "Data", "Gene"});
}

PlacedPath PlaceGenePath(std::string_view space_root, std::string_view gene_path) {
  std::string rooted = base::CleanPath("/" + std::string(gene_path));
  PlacedPath placed;
  placed.rel = rooted.substr(1);
  placed.full =
      placed.rel.empty() ? std::string(space_root) : base::JoinPath({space_root, placed.rel});
  return placed;
}

base::Result<DataSpace> DataSpace::Open(std::string space_root, bool create) {
  return DataSpace(TRY(base::RootedDir::Open(std::move(space_root), create, kOutsideDataSpace)));
}

}  // namespace genemanager::host
