// From the Studio canvas to a flow file: one block per canvas node, one connection per
// edge, the layout record beside them, written by the engine's own writer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/flow.h"
#include "flowmanager/tool_permission.h"

namespace providers {
class Registry;
}

namespace serviceStudio {

// What the conversion takes from the current Studio flow.
struct FlowHeader {
  std::string name;
  std::string description;
  std::string version;
  flowmanager::PermissionPtr default_tool_permission;
};
// The header of a flow, each text trimmed; none for no flow.
std::optional<FlowHeader> HeaderOf(const flowmanager::Flow* flow);

// The file text of the page's node and edge records, made as the stored form directly:
// each node's parameters pass its kind's own reading, and no block, client or tool is
// made. `flow_id` names the flow only when the current one has no name. The records are
// read, never changed; `registry` tells which providers the file lists.
base::Result<std::string> CanvasToFlowText(std::string_view flow_id, const base::Json& nodes,
                                           const base::Json& edges,
                                           const std::optional<FlowHeader>& current,
                                           const providers::Registry& registry);

}  // namespace serviceStudio
