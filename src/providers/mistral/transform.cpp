/*
 * Builds the Mistral request in two stages. A template is first filled from the config's defaults.
 * Each turn's parameters are then laid over it, so a value set for the turn replaces the default
 * and an unset one leaves it standing. Messages go through a chain of converters, from list to
 * message to content part to image, and an error at any depth travels back up through TRY and ends
 * the whole conversion.
 */
#include "providers/mistral/transform.h"

namespace mistral {

const std::set<std::string>& SupportedParams() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid and callers may hold it.
  static const std::set<std::string> names = {"temperature",
                                              "top_p",
                                              "max_tokens",
                                              "n",
                                              "stop",
                                              "frequency_penalty",
                                              "presence_penalty",
                                              "random_seed",
                                              "safe_prompt",
                                              "response_format",
                                              "tools",
                                              "tool_choice",
                                              "parallel_tool_calls"};
  return names;
}

ChatRequest NewChatRequestFromConfig(const Config& config) {
  ChatRequest r;
  r.model = config.model_name;
  // Without defaults the template carries just the model; every optional stays absent and the
  // service decides.
  if (!config.default_params) return r;
  const Params& p = *config.default_params;
  const std::set<std::string>& supported = SupportedParams();
  // Turns the plain numbers of Params into optionals: 0.7 becomes a present 0.7, while 0 becomes
  // absent and is later left out of the body. A config therefore cannot ask for a temperature of
  // 0; a turn's parameters can.
  auto nonzero = [](auto v) { return v != 0 ? std::optional(v) : std::nullopt; };
  if (supported.contains("temperature")) r.temperature = nonzero(p.temperature);
  if (supported.contains("top_p")) r.top_p = nonzero(p.top_p);
  if (supported.contains("max_tokens")) r.max_tokens = nonzero(p.max_tokens);
  if (supported.contains("n")) r.n = nonzero(p.n);
  // The list needs no such mapping, since an empty one is left out when the body is written.
  if (supported.contains("stop")) r.stop_words = p.stop_words;
  return r;
}

base::Status ApplyParams(ChatRequest& request, const schemas::ChatParams& params) {
  // Done before any other field is touched, so a message that fails leaves the request as it was.
  request.messages = TRY(TransformMessages(params.messages));
  // These tests ask whether the optional is present, not whether its value is nonzero. Over a
  // template of 0.7, a present 0.0 gives 0 and an absent value keeps 0.7.
  if (params.temperature) request.temperature = params.temperature;
  if (params.top_p) request.top_p = params.top_p;
  if (params.max_tokens) request.max_tokens = params.max_tokens;
  // A nonempty list replaces the template's stop words rather than adding to them. An empty one
  // counts as unset, so a turn cannot clear the defaults.
  if (!params.stop_sequences.empty()) request.stop_words = params.stop_sequences;
  // The turn offers its session's tools, none included.
  request.tools = params.tools;
  if (!params.tool_choice.is_null()) request.tool_choice = params.tool_choice;
  return base::Ok();
}

namespace {

base::Result<ContentPartOut> ConvertImagePart(const schemas::ImageContent& image) {
  std::string url;
  // A URL wins when both are given; the data is then ignored.
  if (!image.url.empty()) {
    url = image.url;
  } else if (!image.data.empty()) {
    // Data travels inline as a data URL, with PNG assumed when no type is named: a type of
    // "image/jpeg" gives "data:image/jpeg;base64," followed by the encoded bytes.
    url = "data:" + (image.mime_type.empty() ? std::string("image/png") : image.mime_type) +
          ";base64," + schemas::EncodeBase64(image.data);
  } else {
    return base::Error("image must have either URL or Data");
  }
  // The image_url field must be set along with the type, because the JSON writer picks the part's
  // form by that field's presence.
  return ContentPartOut{.type = "image_url", .image_url = ImageURL{std::move(url), image.detail}};
}

base::Result<ContentPartOut> ConvertContentPart(const schemas::ContentPart& part) {
  if (part.type == schemas::ContentTypeText)
    return ContentPartOut{.type = "text", .text = part.text};
  if (part.type == schemas::ContentTypeImage) {
    if (!part.image) return base::Error("image content part has no image data");
    return ConvertImagePart(*part.image);
  }
  if (part.type == schemas::ContentTypeAudio)
    return base::Error("audio content type not supported by Mistral");
  if (part.type == schemas::ContentTypeDocument)
    return base::Error("document content type not supported by Mistral");
  // Tool calls and tool results are refused as parts because they have their own places: the
  // message's tool_calls list, and a separate message with a tool_call_id.
  if (part.type == schemas::ContentTypeToolUse)
    return base::Error("tool_use content type should be in ToolCalls field");
  if (part.type == schemas::ContentTypeToolResult)
    return base::Error("tool_result content type should be a separate message");
  return base::Error("unsupported content type: " + part.type);
}

base::Result<MultimodalMessage> TransformMessage(const schemas::ChatMessage& m) {
  MultimodalMessage out;
  out.role = m.role;
  out.name = m.name;
  out.tool_call_id = m.tool_call_id;
  // The function's own id and a call's extra content have no place on this wire.
  out.tool_calls.reserve(m.tool_calls.size());
  for (const schemas::ToolCall& call : m.tool_calls)
    out.tool_calls.push_back({call.id, call.type, {call.function.name, call.function.arguments}});
  if (m.content_parts.empty()) {
    out.content = m.content;
    return out;
  }
  // Parts alone: a caller that wants text beside an image puts it in a part.
  std::vector<ContentPartOut> parts;
  parts.reserve(m.content_parts.size());
  // Order is kept, and the first part that fails fails the message; no part is silently dropped.
  for (const schemas::ContentPart& part : m.content_parts)
    parts.push_back(TRY(ConvertContentPart(part)));
  out.content = std::move(parts);
  return out;
}

}  // namespace

base::Result<std::vector<MultimodalMessage>> TransformMessages(
    const std::vector<schemas::ChatMessage>& messages) {
  std::vector<MultimodalMessage> out;
  out.reserve(messages.size());
  // The result is all or nothing: an error returns at once and the messages already converted are
  // discarded.
  for (const schemas::ChatMessage& m : messages)
    out.push_back(TRY_WRAP("failed to transform message", TransformMessage(m)));
  return out;
}

}  // namespace mistral
