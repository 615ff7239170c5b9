// What one call of a gene item or a built-in tool answers.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace schemas {

// Answer of a gene tool or task call.
struct OrluneToolResponse {
  bool success = false;
  std::string result;  // a message, such as an error text or a summary
  std::string data;    // the payload

  bool operator==(const OrluneToolResponse&) const = default;
};

// Answers of gene prompt and resource calls; kept in memory only.
struct OrlunePromptResponse {
  bool success = false;
  std::string result;
  std::string data;
};

struct OrluneResourceResponse {
  bool success = false;
  std::string result;
  std::string data;
};

// 0 text, 1 to 3 typed payload, 4 failure; other values occur and are kept.
enum class MCPToolResultType : std::int32_t {
  Text = 0,
  Failure = 4,
};

// The result of a built-in tool function.
struct MCPToolResult {
  MCPToolResultType type = MCPToolResultType::Text;
  base::Json val;  // any value, as a rule a text; null when absent
  std::string payload;
  std::string mime_type;
};

void to_json(base::OrderedJson& j, const OrluneToolResponse& r);
void from_json(const base::Json& j, OrluneToolResponse& r);
void to_json(base::OrderedJson& j, const MCPToolResult& r);
void from_json(const base::Json& j, MCPToolResult& r);

// A value as a text: a text unchanged, nothing as the empty text, any other
// value as its JSON text.
std::string ValueText(const base::Json& v);

// The answer a built-in tool call gets from its tool function's outcome.
OrluneToolResponse AnswerFromToolResult(const base::Result<MCPToolResult>& outcome);

}  // namespace schemas
