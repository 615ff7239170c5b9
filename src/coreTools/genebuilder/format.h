// Sizes, durations and lists as the builder's answers write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/timers.h"

namespace genebuilder {

// "1023 B", "1.0 KB", "1.5 MB"; with `exact` the larger units carry the byte count as well:
// "1.0 KB (1024 B)".
std::string SizeText(std::int64_t bytes, bool exact);

// Rounded to the millisecond: "0s", "250ms", "1.234s", "1m30s".
std::string MillisText(base::Nanos d);

// "a", "a and b", "a, b and c".
std::string ListedWithAnd(const std::vector<std::string>& items);

}  // namespace genebuilder
