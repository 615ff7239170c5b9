/*
 * Maps each read-me kind to a path in the embedded file set and returns the bare file name with
 * the text. The paths are string literals, so the returned name stays valid for the life of the
 * program.
 */
#include "registrymanager/readme_files.h"

#include <cstdlib>

namespace registrymanager {

ReadmeText GetReadme(ReadmeFile which) {
  std::string_view path;
  switch (which) {
    case ReadmeFile::kGenes:
      path = "Genes/README.txt";
      break;
    case ReadmeFile::kData:
      path = "Data/README.txt";
      break;
    case ReadmeFile::kFlows:
      path = "Flows/README.txt";
      break;
    case ReadmeFile::kJournal:
      path = "Journal/README.txt";
      break;
    case ReadmeFile::kGeneBuilder:
      path = "GeneBuilder/README.txt";
      break;
    // Shares its folder with the next case and differs from it only in the extension, so the full
    // path is needed to tell them apart.
    case ReadmeFile::kFlowBuilderTests:
      path = "FlowBuilder/README.md";
      break;
    case ReadmeFile::kFlowBuilder:
      path = "FlowBuilder/README.txt";
      break;
    case ReadmeFile::kPrompts:
      path = "Prompts/README.txt";
      break;
  }
  const base::EmbeddedFile* file = base::FindEmbedded(orlune_readme_files(), path);
  // The set is fixed at build time; a missing text is a build fault.
  if (file == nullptr) std::abort();
  return {path.substr(path.rfind('/') + 1), file->data};
}

}  // namespace registrymanager
