// The MCP tool record of a registry entry: name, description, input schema from the
// declared parameters, the output schema of the {"success", "result", "data"} answer,
// the annotations, the task-support mode and the icons (or the default icon).
//
// The output schema is announced only by servers whose answers carry structured content
// (ToolResultStructured, ToolResultBoth): a client may insist on structured content from
// a tool that announces one, and text-only answers have none.
#pragma once

#include "base/embedded.h"
#include "platform/mcp/types.h"
#include "schemas/items.h"

namespace mcpservermanager {

// A blue plus of five squares on white, 48 x 48 pixels, as a data: URI.
const platform::mcp::Icon& DefaultToolIcon();

// `mode` is the server's ToolResultMode.
platform::mcp::Tool ServerToolRecord(int mode, const schemas::MCPTool& tool);
// The same from a task; its task support is always "required".
platform::mcp::Tool ServerTaskRecord(int mode, const schemas::MCPTask& task);

}  // namespace mcpservermanager

// The embedded icon files, by their names under icons/.
base::EmbeddedFiles mcpservermanager_icons();
