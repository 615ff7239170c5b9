// What the blocks of a flow offer their models, decided here for the loader and counted
// here for every page: a page that shows a flow's tools shows what its model requests carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/stored_block.h"
#include "flowmanager/value.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager {

// The tools the loader hands a block: the picked names the tool manager offers now,
// matched byte for byte, each once; every tool for an unpinned choice; else none.
ToolList OfferedTools(const ToolChoice& choice, const toolmanager::ToolManager& tools);

// Whether a kind's model is sent the tools the loader hands it. The Label and Extract
// kinds send only the tools they make themselves, whatever their selection says.
bool SendsGivenTools(TypeBlock kind);

struct ToolOffer {
  bool every_tool = false;           // some model block is offered every tool
  std::int64_t count = 0;            // distinct tools offered: the tool manager's all, or `names`
  std::vector<std::string> names;    // the distinct names offered, sorted; none with every_tool
  std::vector<std::string> missing;  // picked names no tool answers to now, sorted, as written
  // {"everyTool", "count", "names", "missing"}
  base::Json ToJson() const;
};

// The offer of a stored flow; each block name counts once, as the flow keeps its first.
ToolOffer FlowToolOffer(const FlowStorageFormat& flow, const toolmanager::ToolManager& tools);

}  // namespace flowmanager
