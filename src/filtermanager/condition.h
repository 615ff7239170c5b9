// The condition language of strategies: "token", "context" and "confidence"
// tests joined by " and " or by " or ". Nothing in it is an error: unknown
// keywords and operators hold, a number that does not read counts as 0.
#pragma once

#include <string_view>

#include "filtermanager/types.h"

namespace filtermanager {

// Whether `condition` holds for `span` in the context `context_id`. An empty
// (or blank) condition holds.
bool EvaluateCondition(std::string_view condition, const Span& span, std::string_view context_id);

}  // namespace filtermanager
