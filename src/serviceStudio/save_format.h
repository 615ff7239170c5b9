// From the Studio canvas to a flow file: one block per canvas node, one connection per
// edge, the layout record beside them, written by the engine's own writer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/loader.h"
#include "flowmanager/tool_permission.h"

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

// Builds a new flow from the page's node and edge records and answers its file text.
// `flow_id` names the flow only when the current one has no name. The records are read,
// never changed. Blocks get their clients, tools and permissions from `services`.
base::Result<std::string> CanvasToFlowText(std::string_view flow_id, const base::Json& nodes,
                                           const base::Json& edges,
                                           const std::optional<FlowHeader>& current,
                                           const flowmanager::LoadServices& services);

}  // namespace serviceStudio
