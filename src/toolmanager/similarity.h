// Text similarity and case helpers for tool-name suggestions. Texts are UTF-8; they are
// compared as sequences of code points (an invalid byte counts as U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace toolmanager {

// Jaro-Winkler similarity, case-sensitive, in [0, 1]. The match window is half the longer
// length (not half minus one), matches are gathered from each side in turn, and the prefix
// bonus (at most four code points, 0.1 each) applies at every Jaro value.
double JaroWinkler(std::string_view a, std::string_view b);

// Unicode lower case of every code point.
std::string LowerText(std::string_view text);
// Equal under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace toolmanager
