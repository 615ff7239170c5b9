// Tool and response schemas cut down to the keywords the service accepts.
#pragma once

#include <string_view>

#include "base/json.h"

namespace gemini {

// Keeps "type", "description", "enum", "items", "properties", "required",
// "nullable" and "format" at every depth. A type list with "null" becomes
// its first other type plus "nullable"; an items list becomes its first
// schema; blank enum entries and required names without a property go.
base::Json SanitizeSchema(const base::Json& schema);

}  // namespace gemini
