// JSON forms of the chat records.
#include "schemas/chat.h"
#include "schemas/json_fields.h"

namespace schemas {
namespace {

using json::kOmitEmpty;

// One field list serves both directions: F is the visitor that is handed a key with its member, R
// is the record, and the macro lines further down tie the list to its type. Keys are written in
// the order of the calls, so moving a line changes the written text.
template <typename F, typename R>
void ImageContentFields(F& field, R& r) {
  // The bytes travel as base64 text: {'h','i','!'} is written as "aGkh", and text that is not
  // base64 makes reading fail.
  field("data", r.data, kOmitEmpty);
  field("url", r.url, kOmitEmpty);
  field("mime_type", r.mime_type, kOmitEmpty);
  field("detail", r.detail, kOmitEmpty);
  field("is_generated", r.is_generated, kOmitEmpty);
  field("id", r.id, kOmitEmpty);
  field("revised_prompt", r.revised_prompt, kOmitEmpty);
  field("expires_at", r.expires_at, kOmitEmpty);
  field("size", r.size, kOmitEmpty);
  field("quality", r.quality, kOmitEmpty);
  field("style", r.style, kOmitEmpty);
}

template <typename F, typename R>
void AudioContentFields(F& field, R& r) {
  field("data", r.data, kOmitEmpty);
  field("format", r.format, kOmitEmpty);
  field("transcript", r.transcript, kOmitEmpty);
  field("id", r.id, kOmitEmpty);
  field("expires_at", r.expires_at, kOmitEmpty);
}

template <typename F, typename R>
void VideoContentFields(F& field, R& r) {
  field("data", r.data, kOmitEmpty);
  field("url", r.url, kOmitEmpty);
  field("mime_type", r.mime_type, kOmitEmpty);
  field("duration_seconds", r.duration_seconds, kOmitEmpty);
}

template <typename F, typename R>
void DocumentContentFields(F& field, R& r) {
  field("data", r.data, kOmitEmpty);
  field("mime_type", r.mime_type, kOmitEmpty);
  field("filename", r.filename, kOmitEmpty);
}

template <typename F, typename R>
void ToolUseContentFields(F& field, R& r) {
  // These keys are written even when empty, so a default record gives
  // {"id":"","name":"","arguments":""}.
  field("id", r.id);
  field("name", r.name);
  field("arguments", r.arguments);
}

template <typename F, typename R>
void ToolResultContentFields(F& field, R& r) {
  field("tool_use_id", r.tool_use_id);
  field("content", r.content);
  // A false flag leaves no key, so a missing is_error stands for false.
  field("is_error", r.is_error, kOmitEmpty);
}

template <typename F, typename R>
void ContentPartFields(F& field, R& r) {
  // Nothing here ties the type to the payload: a part of type "image" whose image is unset writes
  // just its type. Payloads go by presence, not by content, so a tool_use that is set but blank is
  // still written with its empty keys.
  field("type", r.type);
  field("text", r.text, kOmitEmpty);
  field("image", r.image, kOmitEmpty);
  field("audio", r.audio, kOmitEmpty);
  field("video", r.video, kOmitEmpty);
  field("document", r.document, kOmitEmpty);
  field("tool_use", r.tool_use, kOmitEmpty);
  field("tool_result", r.tool_result, kOmitEmpty);
}

template <typename F, typename R>
void FunctionCallFields(F& field, R& r) {
  // Since each key may be left out, a blank call is written as {}.
  field("id", r.id, kOmitEmpty);
  field("name", r.name, kOmitEmpty);
  field("arguments", r.arguments, kOmitEmpty);
}

template <typename F, typename R>
void ToolCallFields(F& field, R& r) {
  field("id", r.id);
  field("type", r.type);
  // Has no omit flag, so a tool call with a blank function still carries "function":{}.
  field("function", r.function);
  field("extra_content", r.extra_content, kOmitEmpty);
}

template <typename F, typename R>
void ChatMessageFields(F& field, R& r) {
  // The role is the one key that a blank message keeps, giving {"role":""}.
  field("role", r.role);
  field("content", r.content, kOmitEmpty);
  // Written next to content, not instead of it; it is GetTextContent that lets the parts take the
  // place of the content.
  field("content_parts", r.content_parts, kOmitEmpty);
  field("name", r.name, kOmitEmpty);
  field("function_call", r.function_call, kOmitEmpty);
  field("tool_calls", r.tool_calls, kOmitEmpty);
  field("tool_call_id", r.tool_call_id, kOmitEmpty);
}

template <typename F, typename R>
void ToolFields(F& field, R& r) {
  // The record's task_support has no line in this list, so a tool that has it set to "required" is
  // written without it.
  field("type", r.type);
  field("function", r.function);
}

template <typename F, typename R>
void ToolResultFields(F& field, R& r) {
  field("tool_call_id", r.tool_call_id);
  field("function_name", r.function_name, kOmitEmpty);
  field("arguments", r.arguments, kOmitEmpty);
  // An unset result is written as null rather than dropped.
  field("result", r.result);
}

template <typename F, typename R>
void TokenUsageFields(F& field, R& r) {
  // Zero counts are written too, so a blank usage record still shows its three keys.
  field("prompt_tokens", r.prompt_tokens);
  field("response_tokens", r.response_tokens);
  field("total_tokens", r.total_tokens);
}

template <typename F, typename R>
void ModelResponseFields(F& field, R& r) {
  field("metadata", r.metadata);
  field("message", r.message);
  field("token_usage", r.token_usage);
  // Left out when unset, yet a reason that is set to the empty string is written as
  // "finish_reason":"".
  field("finish_reason", r.finish_reason, kOmitEmpty);
}

template <typename F, typename R>
void ChatResponseFields(F& field, R& r) {
  field("id", r.id);
  // Key and member differ here and on the next line: created goes under created_at and provider
  // under provider_id. Renaming a member leaves the JSON as it is; renaming a key changes it for
  // whoever reads it.
  field("created_at", r.created);
  field("provider_id", r.provider);
  field("router_id", r.router_id);
  field("model_id", r.model_id);
  field("model_name", r.model_name);
  field("cached", r.cached);
  field("model_response", r.model_response);
}

template <typename F, typename R>
void ModelChunkResponseFields(F& field, R& r) {
  // Unlike in ModelResponse, empty metadata is dropped, so a blank body is {"message":{"role":""}}
  // without "metadata":{}.
  field("metadata", r.metadata, kOmitEmpty);
  field("message", r.message);
}

template <typename F, typename R>
void ChatStreamChunkFields(F& field, R& r) {
  field("model_id", r.model_id);
  field("provider_id", r.provider);
  field("model_name", r.model_name);
  field("cached", r.cached);
  field("model_response", r.model_response);
  // A chunk holds its finish reason at this level, while a full response holds it inside
  // model_response.
  field("finish_reason", r.finish_reason, kOmitEmpty);
}

}  // namespace

// A field list takes effect through its line here, so a new record needs both the list and the
// line.
SCHEMAS_JSON_FROM_FIELDS(ImageContent, ImageContentFields)
SCHEMAS_JSON_FROM_FIELDS(AudioContent, AudioContentFields)
SCHEMAS_JSON_FROM_FIELDS(VideoContent, VideoContentFields)
SCHEMAS_JSON_FROM_FIELDS(DocumentContent, DocumentContentFields)
SCHEMAS_JSON_FROM_FIELDS(ToolUseContent, ToolUseContentFields)
SCHEMAS_JSON_FROM_FIELDS(ToolResultContent, ToolResultContentFields)
SCHEMAS_JSON_FROM_FIELDS(ContentPart, ContentPartFields)
SCHEMAS_JSON_FROM_FIELDS(FunctionCall, FunctionCallFields)
SCHEMAS_JSON_FROM_FIELDS(ToolCall, ToolCallFields)
SCHEMAS_JSON_FROM_FIELDS(ChatMessage, ChatMessageFields)
SCHEMAS_JSON_FROM_FIELDS(Tool, ToolFields)
SCHEMAS_JSON_FROM_FIELDS(ToolResult, ToolResultFields)
SCHEMAS_JSON_FROM_FIELDS(TokenUsage, TokenUsageFields)
SCHEMAS_JSON_FROM_FIELDS(ModelResponse, ModelResponseFields)
SCHEMAS_JSON_FROM_FIELDS(ChatResponse, ChatResponseFields)
SCHEMAS_JSON_FROM_FIELDS(ModelChunkResponse, ModelChunkResponseFields)
SCHEMAS_JSON_FROM_FIELDS(ChatStreamChunk, ChatStreamChunkFields)

// A tool function is written with its sanitized parameters, so a schema
// without properties still carries "properties": {}.
void to_json(base::OrderedJson& j, const ToolFunction& f) {
  j = base::OrderedJson::object();
  json::Put(j, "name", f.name);
  json::PutOmitEmpty(j, "description", f.description);
  json::Put(j, "parameters", f.SanitizedParameters());
}

// Takes the parameters as they come: a schema read without properties keeps them empty, and gains
// the empty object when it is written again.
void from_json(const base::Json& j, ToolFunction& f) {
  json::ExpectObject(j);
  json::Get(j, "name", f.name);
  json::Get(j, "description", f.description);
  json::Get(j, "parameters", f.parameters);
}

// Presence decides, not value: a temperature that is set to 0 is written as "temperature":0, while
// an unset one leaves no key.
void to_json(base::OrderedJson& j, const ChatParamOverrides& o) {
  j = base::OrderedJson::object();
  json::PutOmitEmpty(j, "temperature", o.temperature);
  json::PutOmitEmpty(j, "top_p", o.top_p);
  json::PutOmitEmpty(j, "max_tokens", o.max_tokens);
  // An empty list is left out like an absent one.
  if (o.stop_sequences && !o.stop_sequences->empty())
    json::Put(j, "stop_sequences", *o.stop_sequences);
  json::PutOmitEmpty(j, "tool_choice", o.tool_choice);
}

void from_json(const base::Json& j, ChatParamOverrides& o) {
  json::ExpectObject(j);
  json::Get(j, "temperature", o.temperature);
  json::Get(j, "top_p", o.top_p);
  json::Get(j, "max_tokens", o.max_tokens);
  // A present [] is read as a set but empty list, which makes IsZero false. Writing drops such a
  // list, so that difference does not survive a trip through text.
  json::Get(j, "stop_sequences", o.stop_sequences);
  json::Get(j, "tool_choice", o.tool_choice);
}

}  // namespace schemas
