// Provider-neutral records of a conversation with a language model.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "schemas/base64.h"
#include "schemas/input_schema.h"

namespace schemas {

// "text", "image", "audio", "video", "document", "tool_use", "tool_result".
using ContentType = std::string;
inline constexpr std::string_view ContentTypeText = "text";
inline constexpr std::string_view ContentTypeImage = "image";
inline constexpr std::string_view ContentTypeAudio = "audio";
inline constexpr std::string_view ContentTypeVideo = "video";
inline constexpr std::string_view ContentTypeDocument = "document";
inline constexpr std::string_view ContentTypeToolUse = "tool_use";
inline constexpr std::string_view ContentTypeToolResult = "tool_result";

struct ImageContent {
  Bytes data;
  std::string url;
  std::string mime_type;
  std::string detail;
  bool is_generated = false;  // made by the model
  std::string id;
  std::string revised_prompt;
  std::int64_t expires_at = 0;
  std::string size;
  std::string quality;
  std::string style;
};

struct AudioContent {
  Bytes data;
  std::string format;  // such as "wav" or "mp3"
  std::string transcript;
  std::string id;
  std::int64_t expires_at = 0;
};

struct VideoContent {
  Bytes data;
  std::string url;
  std::string mime_type;
  double duration_seconds = 0;
};

struct DocumentContent {
  Bytes data;
  std::string mime_type;
  std::string filename;
};

struct ToolUseContent {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text
};

struct ToolResultContent {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;
};

// The part's Type says which one of the other fields holds its content.
struct ContentPart {
  ContentType type;
  std::string text;
  std::optional<ImageContent> image;
  std::optional<AudioContent> audio;
  std::optional<VideoContent> video;
  std::optional<DocumentContent> document;
  std::optional<ToolUseContent> tool_use;
  std::optional<ToolResultContent> tool_result;
};

struct FunctionCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text
};

struct ToolCall {
  std::string id;
  std::string type;  // "function"
  FunctionCall function;
  base::Json extra_content;  // dialect data sent back with the call; null when none
};

struct ChatMessage {
  std::string role;  // "system", "user", "assistant", "tool"
  std::string content;
  std::vector<ContentPart> content_parts;
  std::string name;
  std::optional<FunctionCall> function_call;
  std::vector<ToolCall> tool_calls;
  std::string tool_call_id;  // on a tool answer, the call it answers

  bool IsMultimodal() const { return !content_parts.empty(); }
  // Content without parts; with parts, the texts of the "text" parts joined.
  std::string GetTextContent() const;
  bool HasFeature(std::string_view type) const;
  bool HasImages() const { return HasFeature(ContentTypeImage); }
  bool HasGeneratedImages() const;
  // The generated images in order; the pointers live as long as the message.
  std::vector<const ImageContent*> GetGeneratedImages() const;
  bool HasAudio() const { return HasFeature(ContentTypeAudio); }
  bool HasVideo() const { return HasFeature(ContentTypeVideo); }
  bool HasDocuments() const { return HasFeature(ContentTypeDocument); }
};

ContentPart NewTextPart(std::string text);
ContentPart NewImagePartFromData(Bytes data, std::string mime_type);
ContentPart NewGeneratedImagePart(std::string url, std::string revised_prompt);
ContentPart NewGeneratedImagePartFromData(Bytes data, std::string mime_type,
                                          std::string revised_prompt);
ContentPart NewAudioPart(Bytes data, std::string format);
ContentPart NewAudioPartWithTranscript(Bytes data, std::string format, std::string transcript);
ContentPart NewDocumentPart(Bytes data, std::string mime_type, std::string filename);

struct ToolFunction {
  std::string name;
  std::string description;
  MCPInputSchema parameters;

  // The parameters as a plain map: "type" always; "$defs" when present;
  // "properties" (an empty object when there are none); "required" when not
  // empty; "additionalProperties" when set. Nothing else.
  base::Json SanitizedParameters() const;
};

struct Tool {
  std::string type;  // "function"
  ToolFunction function;
  std::string task_support;  // not serialised
};

struct ToolResult {
  std::string tool_call_id;
  std::string function_name;
  std::string arguments;
  base::Json result;
};

struct TokenUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t response_tokens = 0;
  std::int64_t total_tokens = 0;
};

// A request; it has no JSON form. Absent optionals leave the dialect's default.
struct ChatParams {
  std::vector<ChatMessage> messages;
  std::vector<Tool> tools;
  base::Json tool_choice;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::int64_t> max_tokens;
  std::vector<std::string> stop_sequences;
};

// Overrides an LLM client keeps for one conversation.
struct ChatParamOverrides {
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::int64_t> max_tokens;
  // An empty but present list counts as set.
  std::optional<std::vector<std::string>> stop_sequences;
  base::Json tool_choice;  // null when absent

  bool IsZero() const;
};

struct ModelResponse {
  std::map<std::string, std::string> metadata;
  ChatMessage message;
  TokenUsage token_usage;
  std::optional<std::string> finish_reason;
};

struct ChatResponse {
  std::string id;
  std::int64_t created = 0;
  std::string provider;
  std::string router_id;
  std::string model_id;
  std::string model_name;
  bool cached = false;
  ModelResponse model_response;
};

struct ModelChunkResponse {
  std::map<std::string, base::Json> metadata;
  ChatMessage message;  // the chunk's piece of the message
};

struct ChatStreamChunk {
  std::string model_id;
  std::string provider;
  std::string model_name;
  bool cached = false;
  ModelChunkResponse model_response;
  std::optional<std::string> finish_reason;
};

#define SCHEMAS_JSON_FORM(T)                          \
  void to_json(base::OrderedJson& j, const T& value); \
  void from_json(const base::Json& j, T& value);
SCHEMAS_JSON_FORM(ImageContent)
SCHEMAS_JSON_FORM(AudioContent)
SCHEMAS_JSON_FORM(VideoContent)
SCHEMAS_JSON_FORM(DocumentContent)
SCHEMAS_JSON_FORM(ToolUseContent)
SCHEMAS_JSON_FORM(ToolResultContent)
SCHEMAS_JSON_FORM(ContentPart)
SCHEMAS_JSON_FORM(FunctionCall)
SCHEMAS_JSON_FORM(ToolCall)
SCHEMAS_JSON_FORM(ChatMessage)
SCHEMAS_JSON_FORM(ToolFunction)
SCHEMAS_JSON_FORM(Tool)
SCHEMAS_JSON_FORM(ToolResult)
SCHEMAS_JSON_FORM(TokenUsage)
SCHEMAS_JSON_FORM(ChatParamOverrides)
SCHEMAS_JSON_FORM(ModelResponse)
SCHEMAS_JSON_FORM(ChatResponse)
SCHEMAS_JSON_FORM(ModelChunkResponse)
SCHEMAS_JSON_FORM(ChatStreamChunk)
#undef SCHEMAS_JSON_FORM

}  // namespace schemas
