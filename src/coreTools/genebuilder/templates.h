// The gene project template built into the binary, and copies of it into a project.
#pragma once

#include <string>
#include <string_view>

#include "base/embedded.h"
#include "base/result.h"
#include "base/rooted_dir.h"

// The files under templates/, by their path relative to it.
base::EmbeddedFiles gene_builder_template_files();

namespace genebuilder {

// Copies the template folder `folder` ("assemblyscript", "flows", "assets") into `root`
// under the same name: folders 0750, files 0600, existing files replaced.
base::Status CopyDirFromTemplate(std::string_view folder, const base::RootedDir& root);

// Writes the template file `path` to `rel` beneath `root` (0600).
base::Status CopyFileFromTemplate(std::string_view path, const base::RootedDir& root,
                                  std::string_view rel);

}  // namespace genebuilder
