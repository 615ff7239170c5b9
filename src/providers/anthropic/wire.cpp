#include "providers/anthropic/wire.h"

#include "schemas/json_fields.h"

namespace anthropic {

namespace json = schemas::json;

Params DefaultParams() {
  Params p;
  // No temperature and no top-p: the service's own apply. Current models
  // refuse a request that sets both, so only a caller that asks for one sends it.
  p.max_tokens = 8192;
  return p;
}

Config DefaultConfig() {
  Config c;
  c.base_url = kDefaultBaseURL;
  c.messages_path = kDefaultMessagesPath;
  c.models_url = kDefaultModelsPath;
  c.api_version = kDefaultAPIVersion;
  c.default_params = std::make_shared<const Params>(DefaultParams());
  return c;
}

base::OrderedJson ParamsToJson(const Params& p) {
  base::OrderedJson j = base::OrderedJson::object();
  json::Put(j, "temperature", p.temperature);
  json::Put(j, "top_p", p.top_p);
  json::Put(j, "max_tokens", p.max_tokens);
  json::Put(j, "stop_sequences", p.stop_words);
  return j;
}

base::Result<Params> ParamsFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("default params: not an object");
  Params p;
  try {
    json::Get(j, "temperature", p.temperature);
    json::Get(j, "top_p", p.top_p);
    json::Get(j, "max_tokens", p.max_tokens);
    json::Get(j, "stop_sequences", p.stop_words);
  } catch (const std::exception& e) {
    return base::Error(std::string("default params: ") + e.what());
  }
  return p;
}

base::OrderedJson ConfigToJson(const Config& c) {
  base::OrderedJson j = {{"base_url", c.base_url},
                         {"messages_path", c.messages_path},
                         {"models_url", c.models_url},
                         {"model", c.model_name},
                         {"api_version", c.api_version}};
  if (c.default_params) j["default_params"] = ParamsToJson(*c.default_params);
  return j;
}

base::Result<Config> ConfigFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("config: not an object");
  Config c;
  try {
    json::Get(j, "base_url", c.base_url);
    json::Get(j, "messages_path", c.messages_path);
    json::Get(j, "models_url", c.models_url);
    json::Get(j, "model", c.model_name);
    json::Get(j, "api_key", c.api_key);
    json::Get(j, "api_version", c.api_version);
  } catch (const std::exception& e) {
    return base::Error(std::string("config: ") + e.what());
  }
  if (const base::Json* params = base::FindKey(j, "default_params"); params && !params->is_null())
    c.default_params = std::make_shared<const Params>(TRY(ParamsFromJson(*params)));
  return c;
}

// ---- The request ----

namespace {

struct BlockJson {
  base::OrderedJson operator()(const TextBlock& b) const {
    return {{"type", "text"}, {"text", b.text}};
  }
  base::OrderedJson operator()(const ImageBlock& b) const {
    base::OrderedJson source = {{"type", b.source.type}, {"media_type", b.source.media_type}};
    json::PutOmitEmpty(source, "data", b.source.data);
    json::PutOmitEmpty(source, "url", b.source.url);
    return {{"type", "image"}, {"source", std::move(source)}};
  }
  base::OrderedJson operator()(const DocumentBlock& b) const {
    return {{"type", "document"},
            {"source", {{"type", "base64"}, {"media_type", b.media_type}, {"data", b.data}}}};
  }
  base::OrderedJson operator()(const ToolUseBlock& b) const {
    return {{"type", "tool_use"},
            {"id", b.id},
            {"name", b.name},
            {"input", base::OrderedJson(b.input)}};
  }
  base::OrderedJson operator()(const ToolResultBlock& b) const {
    base::OrderedJson j = {
        {"type", "tool_result"}, {"tool_use_id", b.tool_use_id}, {"content", b.content}};
    json::PutOmitEmpty(j, "is_error", b.is_error);
    return j;
  }
};

base::OrderedJson MessageJson(const Message& m) {
  base::OrderedJson j = {{"role", m.role}};
  if (const auto* text = std::get_if<std::string>(&m.content)) {
    j["content"] = *text;
    return j;
  }
  base::OrderedJson blocks = base::OrderedJson::array();
  for (const InputBlock& block : std::get<std::vector<InputBlock>>(m.content))
    blocks.push_back(std::visit(BlockJson{}, block));
  j["content"] = std::move(blocks);
  return j;
}

base::OrderedJson ToolJson(const schemas::Tool& tool) {
  base::OrderedJson j = {{"name", tool.function.name}};
  json::PutOmitEmpty(j, "description", tool.function.description);
  j["input_schema"] = base::OrderedJson(tool.function.SanitizedParameters());
  return j;
}

}  // namespace

base::OrderedJson ToJson(const MessageRequest& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["model"] = r.model;
  base::OrderedJson messages = base::OrderedJson::array();
  for (const Message& m : r.messages)
    messages.push_back(MessageJson(m));
  j["messages"] = std::move(messages);
  j["max_tokens"] = r.max_tokens;
  json::PutOmitEmpty(j, "system", r.system);
  json::PutOmitEmpty(j, "temperature", r.temperature);
  json::PutOmitEmpty(j, "top_p", r.top_p);
  json::PutOmitEmpty(j, "stop_sequences", r.stop_sequences);
  json::PutOmitEmpty(j, "stream", r.stream);
  if (!r.tools.empty()) {
    base::OrderedJson tools = base::OrderedJson::array();
    for (const schemas::Tool& tool : r.tools)
      tools.push_back(ToolJson(tool));
    j["tools"] = std::move(tools);
  }
  json::PutOmitEmpty(j, "tool_choice", r.tool_choice);
  return j;
}

// ---- The answers ----

void from_json(const base::Json& j, ContentBlock& b) {
  json::ExpectObject(j);
  json::Get(j, "type", b.type);
  json::Get(j, "text", b.text);
  json::Get(j, "id", b.id);
  json::Get(j, "name", b.name);
  if (const base::Json* input = base::FindKey(j, "input"); input != nullptr)
    b.input = base::ToJsonText(*input, base::HtmlEscape::kNo);
}

void from_json(const base::Json& j, Usage& u) {
  json::ExpectObject(j);
  json::Get(j, "input_tokens", u.input_tokens);
  json::Get(j, "output_tokens", u.output_tokens);
}

void from_json(const base::Json& j, MessageResponse& r) {
  json::ExpectObject(j);
  json::Get(j, "id", r.id);
  json::Get(j, "model", r.model);
  json::Get(j, "type", r.type);
  json::Get(j, "role", r.role);
  json::Get(j, "content", r.content);
  json::Get(j, "stop_reason", r.stop_reason);
  json::Get(j, "stop_sequence", r.stop_sequence);
  json::Get(j, "usage", r.usage);
}

base::Result<MessageResponse> ParseMessageResponse(std::string_view text) {
  return schemas::FromJsonText<MessageResponse>(text);
}

std::string GetTextContent(const MessageResponse& response) {
  std::string text;
  for (const ContentBlock& block : response.content)
    if (block.type == "text") text += block.text;
  return text;
}

std::vector<schemas::ToolCall> GetToolCalls(const MessageResponse& response) {
  std::vector<schemas::ToolCall> calls;
  for (const ContentBlock& block : response.content) {
    if (block.type != "tool_use") continue;
    schemas::ToolCall call;
    call.id = block.id;
    call.type = "function";
    call.function.name = block.name;
    call.function.arguments = block.input;
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace anthropic
