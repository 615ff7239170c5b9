// What one run of an LLM block carries between its steps; private to the
// block's sources.
#pragma once

#include <map>
#include <string>

#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/blocks/tool_labels.h"
#include "providers/llm_provider.h"

namespace flowmanager::blocks {

struct BlockLLMDefault::Run {
  MessagePtr message;
  // The flow's default permission under the block's.
  PermissionPtr merged_permission;
  // Per tool name: the merged permission under that tool's own.
  std::map<std::string, PermissionPtr> tool_permissions;
  // What every tool call of the run is told, before the call's own keys.
  base::Json base_metadata = base::Json::object();
  ToolLabels* labels = nullptr;
  std::string labels_id;
  // Unknown tool names answered with suggestions so far (at most 3).
  int suggestion_offers = 0;
};

// A send that gave a reply, or the outcome that ends the run.
struct BlockLLMDefault::SendOutcome {
  bool ok = false;
  schemas::ChatMessage reply;
  std::string finish_reason;
  ExecuteResult result;
};

// A JSON value in the default text form, objects as "map[key:value ...]".
std::string JsonTableText(const base::Json& value);
// The metadata table in its "map[key:value ...]" text form.
std::string MetadataText(const providers::Metadata& metadata);
// A token usage as "{PromptTokens:1 ResponseTokens:2 TotalTokens:3}".
std::string UsageText(const schemas::TokenUsage& usage);
// The name of the message's type, for error texts.
std::string TypeNameOf(const FlowMessageType& message);

}  // namespace flowmanager::blocks
