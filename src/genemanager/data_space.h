// The name of a gene's data space: the one folder under "Data/Gene" of the work
// folder that the gene's file and SQL functions may touch.
#pragma once

#include <string_view>

#include "base/result.h"

namespace genemanager {

// Refuses, before a gene is registered, a data-space name that would reach
// beyond the gene's own folder: one with a path separator ("/" or "\"), a ".."
// anywhere, a control character (a NUL would cut the name short in the system
// calls), or nothing left after cleaning ("", "."). With these gone the name is
// always a single folder directly under "Data/Gene", so no gene can claim the
// base folder itself, a folder outside it, or a folder inside another gene's.
// "invalid data space %q: <reason>".
base::Status ValidateDataSpace(std::string_view name);

}  // namespace genemanager
