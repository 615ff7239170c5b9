// The package's lines in the event log, all under the source "toolmanager".
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"

namespace toolmanager {

// `pairs` alternates keys and values. A failure to log is no failure of the caller.
void LogToolEvent(std::string_view level, std::string_view message,
                  std::vector<base::Json> pairs = {});

}  // namespace toolmanager
