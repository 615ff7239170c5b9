// Suggestions of known tool names for a name that no tool has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace toolmanager {

struct ToolSuggestion {
  std::string Name;    // a prefixed tool name
  std::string Reason;  // why it is suggested
  double Score = 0;    // 1 for a missing prefix or a case mismatch, else the similarity
};

void to_json(base::Json& j, const ToolSuggestion& s);

// Splits "Orlune_a_b" into "Orlune" and "a_b"; none when there is no "_" or a side is
// empty.
bool splitPrefixedToolName(std::string_view name, std::string& provider, std::string& rest);

// The suggestions for `name` among `keys` (the prefixed tool names, in table order).
std::vector<ToolSuggestion> SuggestFrom(const std::vector<std::string_view>& keys,
                                        std::string_view name, int limit);

}  // namespace toolmanager
