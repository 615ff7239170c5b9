#include "providers/anthropic/transform.h"

namespace anthropic {

MessageRequest NewMessageRequestFromConfig(const Config& config) {
  MessageRequest r;
  r.model = config.model_name;
  const Params& p = *config.default_params;
  if (p.temperature != 0) r.temperature = p.temperature;
  if (p.top_p != 0) r.top_p = p.top_p;
  r.max_tokens = p.max_tokens != 0 ? p.max_tokens : kFallbackMaxTokens;
  r.stop_sequences = p.stop_words;
  return r;
}

base::Result<base::Json> ToolChoice(const base::Json& choice) {
  if (choice.is_object()) return choice;
  if (choice.is_string()) {
    const std::string& name = choice.get_ref<const std::string&>();
    if (name == "auto" || name == "none" || name == "any") return base::Json{{"type", name}};
    if (name == "required") return base::Json{{"type", "any"}};
  }
  return base::Error("unsupported tool choice " + base::ToJsonText(choice));
}

base::Status ApplyParams(MessageRequest& request, const schemas::ChatParams& params,
                         const std::optional<std::vector<std::string>>& stop) {
  Transformed t = TRY(TransformMessages(params.messages));
  request.messages = std::move(t.messages);
  if (!t.system.empty()) request.system = std::move(t.system);
  if (params.temperature) request.temperature = params.temperature;
  if (params.top_p) request.top_p = params.top_p;
  if (params.max_tokens) request.max_tokens = *params.max_tokens;
  if (stop) {
    request.stop_sequences = *stop;
  } else if (!params.stop_sequences.empty()) {
    request.stop_sequences = params.stop_sequences;
  }
  if (!params.tools.empty()) request.tools = params.tools;
  if (!params.tool_choice.is_null()) request.tool_choice = TRY(ToolChoice(params.tool_choice));
  return base::Ok();
}

namespace {

// The service takes a call's arguments as an object; a model that called a
// tool without any sent nothing. Arguments that are no object stay in the
// session as the model wrote them and would fail every later turn, so they go
// as the empty object: the call was answered with an error, and the model
// retries it.
base::Json CallInput(const std::string& arguments) {
  if (arguments.empty()) return base::Json::object();
  auto input = base::ParseJson(arguments);
  if (!input.ok() || !input->is_object()) return base::Json::object();
  return std::move(*input);
}

base::Result<InputBlock> ConvertImage(const schemas::ImageContent& image) {
  ImageSource source;
  source.media_type = image.mime_type.empty() ? "image/png" : image.mime_type;
  if (!image.data.empty()) {
    source.type = "base64";
    source.data = schemas::EncodeBase64(image.data);
  } else if (!image.url.empty()) {
    source.type = "url";
    source.url = image.url;
  } else {
    return base::Error("image must have either URL or Data");
  }
  return InputBlock(ImageBlock{std::move(source)});
}

base::Result<InputBlock> ConvertDocument(const schemas::DocumentContent& document) {
  if (document.data.empty()) return base::Error("document must have Data");
  return InputBlock(
      DocumentBlock{document.mime_type.empty() ? "application/pdf" : document.mime_type,
                    schemas::EncodeBase64(document.data)});
}

base::Result<InputBlock> ConvertContentPart(const schemas::ContentPart& part) {
  const std::string& type = part.type;
  if (type == schemas::ContentTypeText) return InputBlock(TextBlock{part.text});
  if (type == schemas::ContentTypeImage) {
    if (!part.image) return base::Error("image content part has no image data");
    return ConvertImage(*part.image);
  }
  if (type == schemas::ContentTypeDocument) {
    if (!part.document) return base::Error("document content part has no document data");
    return ConvertDocument(*part.document);
  }
  if (type == schemas::ContentTypeToolUse) {
    if (!part.tool_use) return base::Error("tool_use content part has no tool use data");
    return InputBlock(
        ToolUseBlock{part.tool_use->id, part.tool_use->name, CallInput(part.tool_use->arguments)});
  }
  if (type == schemas::ContentTypeToolResult) {
    if (!part.tool_result) return base::Error("tool_result content part has no tool result data");
    return InputBlock(ToolResultBlock{part.tool_result->tool_use_id, part.tool_result->content,
                                      part.tool_result->is_error});
  }
  if (type == schemas::ContentTypeAudio)
    return base::Error("audio content type not supported by Anthropic");
  return base::Error("unsupported content type: " + type);
}

base::Result<Message> TransformMessage(const schemas::ChatMessage& m) {
  if (!m.tool_call_id.empty()) {
    return Message{"user", std::vector<InputBlock>{ToolResultBlock{m.tool_call_id, m.content}}};
  }
  if (m.content_parts.empty() && m.tool_calls.empty()) return Message{m.role, m.content};
  std::vector<InputBlock> blocks;
  if (!m.tool_calls.empty() && m.role == "assistant") {
    if (!m.content.empty()) blocks.push_back(TextBlock{m.content});
    for (const schemas::ToolCall& call : m.tool_calls)
      blocks.push_back(
          ToolUseBlock{call.id, call.function.name, CallInput(call.function.arguments)});
  } else if (!m.content_parts.empty()) {
    for (const schemas::ContentPart& part : m.content_parts)
      blocks.push_back(TRY(ConvertContentPart(part)));
  } else {
    blocks.push_back(TextBlock{m.content});
  }
  return Message{m.role, std::move(blocks)};
}

}  // namespace

base::Result<Transformed> TransformMessages(const std::vector<schemas::ChatMessage>& messages) {
  Transformed out;
  // Whether the last request message holds tool results: the results of one
  // assistant turn's calls go back together, in one user message, or the
  // service refuses the calls that the first message leaves unanswered.
  bool results_open = false;
  for (const schemas::ChatMessage& m : messages) {
    if (m.role == "system") {
      if (m.content_parts.empty()) {
        out.system += m.content;
      } else {
        for (const schemas::ContentPart& part : m.content_parts)
          if (part.type == schemas::ContentTypeText) out.system += part.text;
      }
      continue;
    }
    Message message = TRY_WRAP("failed to transform message", TransformMessage(m));
    const bool result = !m.tool_call_id.empty();
    if (result && results_open) {
      auto& into = std::get<std::vector<InputBlock>>(out.messages.back().content);
      for (InputBlock& block : std::get<std::vector<InputBlock>>(message.content))
        into.push_back(std::move(block));
      continue;
    }
    out.messages.push_back(std::move(message));
    results_open = result;
  }
  return out;
}

}  // namespace anthropic
