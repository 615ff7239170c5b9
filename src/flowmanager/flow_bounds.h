// How large a flow file may be in blocks and connections.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace flowmanager {

// Far above any flow a person builds, far below what would strain the Studio. Every reader of
// flow texts (ParseFlowDocument) refuses a flow of more blocks, or of more connections or more
// connection targets in all, with "flow holds more than N blocks" (or "connections").
inline constexpr std::size_t kMaxFlowBlocks = 5000;
inline constexpr std::size_t kMaxFlowConnections = 50000;

// Only counts, on the text itself: whether the document keeps to the bounds above. A text that
// is no JSON object passes (the parse that follows says where it breaks).
base::Status CheckFlowBounds(std::string_view text);

}  // namespace flowmanager
