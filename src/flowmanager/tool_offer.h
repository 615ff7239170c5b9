// What the blocks of a stored flow offer their models, counted the one way every page shows
// it: the loader gives a model block with an explicitly unpinned selection every tool of
// the tool manager, and any other block the tools it picks by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "flowmanager/flow_file.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager {

struct ToolOffer {
  bool every_tool = false;         // some model block is offered every tool
  std::int64_t count = 0;          // the tool manager's tools then, else the names picked
  std::vector<std::string> names;  // the distinct names picked, sorted; none with every_tool
  // {"everyTool", "count", "names"}
  base::Json ToJson() const;
};

// The offer of a stored flow; each block name counts once, as the flow keeps its first.
ToolOffer FlowToolOffer(const FlowStorageFormat& flow, const toolmanager::ToolManager& tools);
// The offer of a model block whose selection is not pinned.
ToolOffer EveryToolOffer(const toolmanager::ToolManager& tools);

}  // namespace flowmanager
