#include "mcpservermanager/tool_answer.h"

#include <map>

#include "mcpservermanager/mcp_server.h"

namespace mcpservermanager {

base::OrderedJson ToolAnswer(bool success, std::string result, std::string data) {
  // Built in the order its text lists the keys, so that the text needs no sorted copy.
  return base::OrderedJson{
      {"data", std::move(data)}, {"result", std::move(result)}, {"success", success}};
}

std::string ToolAnswerText(const base::OrderedJson& answer) {
  if (!answer.is_object()) return base::ToJsonText(answer);
  const auto ascending = [&] {
    const std::string* previous = nullptr;
    for (const auto& [key, value] : answer.items()) {
      if (previous && !(*previous < key)) return false;
      previous = &key;
    }
    return true;
  };
  if (ascending()) return base::ToJsonText(answer);
  // Nested objects keep the order they were built in; only the top level is sorted.
  std::map<std::string, const base::OrderedJson*> sorted;
  for (const auto& [key, value] : answer.items())
    sorted[key] = &value;
  base::OrderedJson out = base::OrderedJson::object();
  for (const auto& [key, value] : sorted)
    out[key] = *value;
  return base::ToJsonText(out);
}

platform::mcp::CallToolResult makeToolCallResult(int mode, base::OrderedJson answer,
                                                 bool is_error) {
  if (!answer.is_object()) answer = base::OrderedJson::object();
  if (!answer.contains("success")) answer["success"] = false;
  if (!answer.contains("result")) answer["result"] = "";
  if (!answer.contains("data")) answer["data"] = "";
  platform::mcp::CallToolResult r;
  r.is_error = is_error;
  if (mode == ToolResultStructured || mode == ToolResultBoth) {
    r.structured_content = base::Json(answer);
  }
  if (mode != ToolResultStructured)
    r.content.push_back(platform::mcp::TextContent(ToolAnswerText(answer)));
  return r;
}

}  // namespace mcpservermanager
