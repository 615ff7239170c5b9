// From a flow file to the Studio canvas: one node per stored block, one edge per source
// and target of the stored connections, placed and drawn by the file's layout record.
// The records are the ones the canvas-to-flow conversion reads back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/flow.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/loader.h"
#include "flowmanager/palette.h"
#include "serviceStudio/canvas_values.h"
#include "serviceStudio/layout.h"

namespace serviceStudio {

// What the page gets for an opened flow.
struct FlowCanvasPayload {
  std::string name;
  std::string description;
  std::string version;
  base::Json nodes = base::Json::array();
  base::Json connections = base::Json::array();
  flowmanager::PermissionPtr default_tool_permission;  // written in its flow-file form
  base::OrderedJson ToJson() const;
};

// The stored form as decoded, without building a flow.
base::Result<flowmanager::FlowStorageFormat> ParseFlowStorage(std::string_view data);

// The stored form of a flow text that is not empty: what an import checks before it
// builds the flow. A text that does not parse fails as "failed to parse " + `source`, so
// that the person learns which file the line and column are in.
base::Result<flowmanager::FlowStorageFormat> ReadFlowStorage(
    std::string_view data, std::string_view source = "flow storage");
// The flow built from the text. Building registers the providers the file lists.
base::Result<std::shared_ptr<flowmanager::Flow>> BuildFlow(
    std::string_view data, const flowmanager::LoadServices& services);

struct CanvasRecords {
  base::Json nodes = base::Json::array();
  base::Json connections = base::Json::array();
};
// The canvas of a stored flow; a layout with a legacy snapshot gives that snapshot as it
// was stored.
CanvasRecords BuildCanvasPayloadFromStorage(const flowmanager::FlowStorageFormat& stored,
                                            const StudioLayoutState* layout);

// The Studio node type of a stored block type and its palette entry, when there is one.
struct ResolvedNodeType {
  std::string type;
  const flowmanager::StudioBlockDefinition* definition = nullptr;
};
ResolvedNodeType ResolveStudioNodeType(std::string_view block_type);

// The handle of the first connector of that kind (Default for 0), else of the first
// connector; "" without connectors.
std::string ResolveConnectorHandle(std::string_view node_id, std::string_view direction,
                                   const std::vector<StudioConnector>& connectors,
                                   flowmanager::TypeConnection kind);

}  // namespace serviceStudio
