// Embedding a project's flows into its module: assemblyscript/assembly/flows.ts, generated
// before each build from the flow files under flows/.
#pragma once

#include <string>

#include "base/result.h"
#include "coreTools/genebuilder/project.h"

namespace genebuilder {

inline constexpr std::string_view kFlowSuffix = ".orlune.gene.flow";
inline constexpr std::string_view kFlowsTs = "assemblyscript/assembly/flows.ts";

// The text of flows.ts for the project folder's flows/ (walked in name order, descending into
// a folder when its name comes up); files that can't be read or parsed are left out.
// "walking flows dir: <cause>" when a folder of the walk can't be read.
base::Result<std::string> FlowsTsText(const std::string& project_dir);

// Writes flows.ts and records it as written by the builder; nothing is written when the
// walk fails. "writing flows.ts: <cause>".
base::Status GenerateFlowsTS(GeneProject& p);

}  // namespace genebuilder
