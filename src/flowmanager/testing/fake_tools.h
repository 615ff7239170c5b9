// An internal tool with a fixed answer table, so flows that call tools run the
// same way in tests and under flowrun without reaching anything outside.
#pragma once

#include <string_view>

#include "base/result.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager::testing {

// Offered to blocks as "internal_" + this name.
inline constexpr std::string_view kFakeLookupTool = "fake_lookup";

// Adds the lookup tool to `tools`: {"key": city} gives the city's country, and
// a key outside its table gives an error.
base::Status AddFakeTools(toolmanager::ToolManager& tools);

}  // namespace flowmanager::testing
