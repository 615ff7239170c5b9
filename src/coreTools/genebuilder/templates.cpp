/*
 * Copies embedded template files beneath a project root, either a whole folder in path order or
 * one file under a chosen name.
 */
#include "coreTools/genebuilder/templates.h"

#include <algorithm>
#include <vector>

#include "coreTools/genebuilder/beneath.h"

namespace genebuilder {

base::Status CopyDirFromTemplate(std::string_view folder, const base::RootedDir& root) {
  std::vector<const base::EmbeddedFile*> files;
  // The slash keeps "flows" from also matching a path such as "flows2/x".
  const std::string prefix = std::string(folder) + "/";
  for (const base::EmbeddedFile& f : gene_builder_template_files()) {
    if (f.path.starts_with(prefix)) files.push_back(&f);
  }
  std::sort(files.begin(), files.end(),
            [](const auto* a, const auto* b) { return a->path < b->path; });
  // Made even when no template file matches, so the folder exists either way.
  TRY(root.MakeDirs(folder, 0750));
  for (const base::EmbeddedFile* f : files) {
    // Creates the parents only; the last path element is the file itself.
    TRY(root.MakeDirs(f->path, 0750, /*last=*/false));
    TRY(WriteBeneath(root, f->path, f->data, 0600));
  }
  return base::Ok();
}

base::Status CopyFileFromTemplate(std::string_view path, const base::RootedDir& root,
                                  std::string_view rel) {
  const base::EmbeddedFile* f = base::FindEmbedded(gene_builder_template_files(), path);
  if (f == nullptr) return base::Error("template file not found: " + std::string(path));
  return WriteBeneath(root, rel, f->data, 0600);
}

}  // namespace genebuilder
