// What one run of an LLM block carries between its steps; private to the
// block's sources.
#pragma once

#include <map>
#include <optional>
#include <set>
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
  // Names of the tools the block offers: the only ones the model may run.
  std::set<std::string> offered;
  // Unknown tool names answered with suggestions so far (at most 3).
  int suggestion_offers = 0;

  // The tool's own merged permission, else the block's merged one.
  PermissionPtr PermissionOf(const std::string& tool) const {
    const auto own = tool_permissions.find(tool);
    return own != tool_permissions.end() && own->second != nullptr ? own->second
                                                                   : merged_permission;
  }
};

// One call the model asked for, ready to run or refused.
struct BlockLLMDefault::CallPrep {
  enum class Refusal { kNone, kBadArguments, kNotOffered, kDenied };
  const schemas::ToolCall* call = nullptr;
  base::Json args = base::Json::object();
  base::Json meta;
  Refusal refusal = Refusal::kNone;
  base::Json prepared;  // the result of undecodable arguments
};

struct BlockLLMDefault::CallOutcome {
  base::Json output;
  std::optional<base::Error> error;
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
