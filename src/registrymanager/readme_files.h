// The read-me files written once into the work folder's sub-folders.
#pragma once

#include <string_view>

#include "base/embedded.h"

base::EmbeddedFiles orlune_readme_files();

namespace registrymanager {

enum class ReadmeFile {
  kGenes,
  kData,
  kFlows,
  kJournal,
  kGeneBuilder,
  kFlowBuilderTests,
  kFlowBuilder,
  kPrompts
};

struct ReadmeText {
  std::string_view file_name;
  std::string_view content;
};

ReadmeText GetReadme(ReadmeFile which);

}  // namespace registrymanager
