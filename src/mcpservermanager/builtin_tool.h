// Built-in tools (registry entries without a gene file) as a server offers them: the
// tool function runs in process and its MCPToolResult becomes the same
// {"success", "result", "data"} answer that gene tools give. No parameter check, no
// defaults, no statistics and no lock: each built-in tool guards its own state.
#pragma once

#include "base/json.h"
#include "mcpservermanager/server_tool.h"
#include "platform/mcp/server.h"
#include "schemas/items.h"

namespace mcpservermanager {

// What a built-in tool function receives as the serving server: the request it serves,
// through which it can send its own notifications.
class RequestServer : public schemas::MCPServerHandle {
 public:
  explicit RequestServer(platform::mcp::RequestContext rc) : rc_(std::move(rc)) {}
  const platform::mcp::RequestContext& request() const { return rc_; }

 private:
  platform::mcp::RequestContext rc_;
};

// The answer of a tool function's outcome: code 0 answers "ok" with the value's text,
// codes 1 to 3 "ok" with {"mime_type", "payload", "type", "val"} as JSON text, code 4
// failure with the value's text as "result", any other code "unknown result type".
base::OrderedJson BuiltinAnswer(const base::Result<schemas::MCPToolResult>& outcome);

// Runs the entry's InitTool (its error ignored: the tool is offered all the same), then
// builds the record as NewServerTool does.
ServerTool NewCoreServerTool(int mode, const schemas::MCPTool& tool);

}  // namespace mcpservermanager
