// The records a server offers (tools, prompts, resources, resource templates) and the
// results its handlers give back, with their protocol JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace platform::mcp {

using base::Json;

struct Implementation {
  std::string name;
  std::string version;
  std::string title;

  Json ToJson() const;
};

struct Icon {
  std::string src;
  std::string mime_type;
  std::vector<std::string> sizes;

  Json ToJson() const;
};

enum class TaskSupport { kForbidden, kOptional, kRequired };
std::string_view TaskSupportName(TaskSupport support);

struct ToolAnnotations {
  std::string title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  Json input_schema = Json{{"type", "object"}};
  std::optional<Json> output_schema;
  std::optional<ToolAnnotations> annotations;
  // Written as "execution": {"taskSupport": ...} when set.
  std::optional<TaskSupport> task_support;
  std::vector<Icon> icons;
  // "_meta"; left out when null.
  Json meta;

  Json ToJson() const;
};

struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
};

struct Prompt {
  std::string name;
  std::string title;
  std::string description;
  std::vector<PromptArgument> arguments;
  std::vector<Icon> icons;

  Json ToJson() const;
};

struct Resource {
  std::string uri;
  std::string name;
  std::string title;
  std::string description;
  std::string mime_type;
  std::optional<std::int64_t> size;

  Json ToJson() const;
};

struct ResourceTemplate {
  std::string uri_template;
  std::string name;
  std::string title;
  std::string description;
  std::string mime_type;

  Json ToJson() const;
};

// A content item {"type": "text", "text": ...}.
Json TextContent(std::string text);

struct CallToolResult {
  // Content items in their protocol form (see TextContent).
  std::vector<Json> content;
  std::optional<Json> structured_content;
  bool is_error = false;
  Json meta;

  Json ToJson() const;
  static base::Result<CallToolResult> FromJson(const Json& result);
};

struct PromptMessage {
  std::string role = "user";
  Json content;
};

struct GetPromptResult {
  std::string description;
  std::vector<PromptMessage> messages;

  Json ToJson() const;
};

struct ResourceContents {
  std::string uri;
  std::string mime_type;
  // Exactly one of text and blob (Base64) is set.
  std::optional<std::string> text;
  std::optional<std::string> blob;

  Json ToJson() const;
};

struct ReadResourceResult {
  std::vector<ResourceContents> contents;

  Json ToJson() const;
};

// Prompt arguments travel as texts.
using PromptArguments = std::map<std::string, std::string>;

struct ReadResourceRequest {
  std::string uri;
  // The variables that a resource template matched in the URI, as JSON texts.
  Json arguments = Json::object();
};

}  // namespace platform::mcp
