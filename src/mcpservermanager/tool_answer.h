// The answer of every tool and task call a server serves: the JSON object
// {"success", "result", "data"} (plus the keys of a validation payload), written
// compactly with its keys in ascending order and <, > and & escaped.
#pragma once

#include <string>

#include "base/json.h"
#include "platform/mcp/types.h"

namespace mcpservermanager {

// {"success": success, "result": result, "data": data}.
base::OrderedJson ToolAnswer(bool success, std::string result, std::string data);

// The JSON text of an answer.
std::string ToolAnswerText(const base::OrderedJson& answer);

// The call result of an answer (missing "success", "result" and "data" are added as
// false and empty texts), shaped by the server's ToolResultMode: one text item (0 and
// unknown modes), structured content only (1), or both (2).
platform::mcp::CallToolResult makeToolCallResult(int mode, base::OrderedJson answer, bool is_error);

}  // namespace mcpservermanager
