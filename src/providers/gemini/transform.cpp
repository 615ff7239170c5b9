/*
 * Turns the layer's chat request into the JSON body of a generate-content call.
 * BuildGenerateContentRequest first converts the messages: system texts are set aside for their
 * own field, and the rest become turns whose parts are built by PartsFor. It then lays the
 * request's settings over the configured defaults, adds tool declarations cut down by
 * SanitizeSchema, and writes the generation settings. The call ids the service gave are collected
 * from all messages before any is converted, so that tool results can name the call they answer. A
 * content part that cannot be expressed fails the whole request.
 */
#include "providers/gemini/transform.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "providers/gemini/schema.h"
#include "schemas/base64.h"

namespace gemini {
namespace {

using base::OrderedJson;

bool Blank(std::string_view text) {
  return base::TrimSpace(text).empty();
}

// Blank is the empty text; JSON is its value; anything else the text as given.
OrderedJson JSONOrText(const std::string& text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return "";
  // The text " 42 " becomes the number 42, while "done" does not parse and stays text, with its
  // outer blanks kept.
  auto parsed = base::ParseOrderedJson(trimmed);
  return parsed.ok() ? std::move(*parsed) : OrderedJson(text);
}

OrderedJson InlineData(std::string mime, const schemas::Bytes& data) {
  return {{"inlineData", {{"mimeType", std::move(mime)}, {"data", schemas::EncodeBase64(data)}}}};
}

// The parse is unwrapped without a check because NormalizeJSONBytes returns JSON for blank and
// malformed arguments too.
OrderedJson Args(const std::string& arguments) {
  return base::ParseOrderedJson(NormalizeJSONBytes(arguments)).value();
}

// Builds the service's form of one content part, or an error for a part that lacks its data or has
// an unknown type.
base::Result<OrderedJson> PartFor(const schemas::ContentPart& part) {
  const std::string& type = part.type;
  if (type == schemas::ContentTypeText) return OrderedJson{{"text", part.text}};
  if (type == schemas::ContentTypeImage) {
    if (!part.image) return base::Error("image content part has no image data");
    // Data wins over an address when an image has both. With an address alone, the address is sent
    // as a text part.
    if (!part.image->data.empty()) {
      std::string mime(base::TrimSpace(part.image->mime_type));
      // The service needs a type beside the data, so a blank one is taken as PNG.
      return InlineData(mime.empty() ? "image/png" : mime, part.image->data);
    }
    if (!Blank(part.image->url)) return OrderedJson{{"text", part.image->url}};
    return base::Error("image content part must have data or url");
  }
  if (type == schemas::ContentTypeAudio) {
    if (!part.audio || part.audio->data.empty())
      return base::Error("audio content part must have data");
    return InlineData(AudioMimeType(part.audio->format), part.audio->data);
  }
  if (type == schemas::ContentTypeDocument) {
    if (!part.document || part.document->data.empty())
      return base::Error("document content part must have data");
    std::string mime(base::TrimSpace(part.document->mime_type));
    return InlineData(mime.empty() ? "application/octet-stream" : mime, part.document->data);
  }
  if (type == schemas::ContentTypeToolUse) {
    if (!part.tool_use) return base::Error("tool_use part is missing tool data");
    return OrderedJson{{"functionCall",
                        {{"name", part.tool_use->name}, {"args", Args(part.tool_use->arguments)}}}};
  }
  if (type == schemas::ContentTypeToolResult) {
    if (!part.tool_result) return base::Error("tool_result part is missing tool result data");
    return OrderedJson{{"functionResponse",
                        {{"name", part.tool_result->tool_use_id},
                         {"response", {{"result", JSONOrText(part.tool_result->content)}}}}}};
  }
  return base::Error("unsupported content type for Gemini: " + type);
}

// A part the service sent keeps its call id and thought signature, which the
// service checks when the call comes back.
OrderedJson FunctionCallPart(const schemas::ToolCall& call) {
  // Extra content without a "functionCall" object is not in the service's form, so the call is
  // then rebuilt from its name and arguments.
  if (call.extra_content.is_object()) {
    if (const base::Json* fc = base::FindKey(call.extra_content, "functionCall");
        fc != nullptr && fc->is_object())
      return base::ParseOrderedJson(base::ToJsonText(call.extra_content, base::HtmlEscape::kNo))
          .value();
  }
  return {
      {"functionCall", {{"name", call.function.name}, {"args", Args(call.function.arguments)}}}};
}

// The name is part of the test because a function response is addressed by function name. A tool
// message with a blank name is sent as ordinary content instead.
bool IsToolResult(const schemas::ChatMessage& m) {
  const std::string role = base::ToLowerASCII(base::TrimSpace(m.role));
  return (role == "tool" || role == "function") && !Blank(m.name);
}

// The ids the service gave its calls, by the id each call has in the
// conversation. A made-up id never goes to the service, which would find no
// call of its own under it.
using ServiceCallIDs = std::map<std::string, std::string, std::less<>>;

// A call is listed just when its kept part has a non-blank "id". If two calls share a conversation
// id, the later one replaces the earlier.
ServiceCallIDs ServiceIDsOf(const std::vector<schemas::ChatMessage>& messages) {
  ServiceCallIDs ids;
  for (const auto& m : messages) {
    for (const auto& call : m.tool_calls) {
      const base::Json* fc = call.extra_content.is_object()
                                 ? base::FindKey(call.extra_content, "functionCall")
                                 : nullptr;
      const std::string id = fc != nullptr ? base::TextOf(base::FindKey(*fc, "id")) : "";
      if (!Blank(id)) ids[call.id] = id;
    }
  }
  return ids;
}

// A tool result gives exactly one part and ignores the message's other fields. Any other message
// gives its content first and its calls after it; a message with nothing to say gives an empty
// list, which the caller skips.
base::Result<std::vector<OrderedJson>> PartsFor(const schemas::ChatMessage& m,
                                                const ServiceCallIDs& ids) {
  std::vector<OrderedJson> parts;
  if (IsToolResult(m)) {
    OrderedJson response = {{"name", m.name}, {"response", {{"result", JSONOrText(m.content)}}}};
    // Two calls of one function are told apart by the id of each.
    if (const auto id = ids.find(m.tool_call_id); id != ids.end()) response["id"] = id->second;
    parts.push_back({{"functionResponse", std::move(response)}});
    return parts;
  }
  // Content parts replace the plain content instead of adding to it, so text held in both is not
  // sent twice.
  if (!m.content_parts.empty()) {
    for (const auto& p : m.content_parts)
      parts.push_back(TRY(PartFor(p)));
  } else if (!Blank(m.content)) {
    parts.push_back({{"text", m.content}});
  }
  for (const auto& call : m.tool_calls)
    parts.push_back(FunctionCallPart(call));
  return parts;
}

// Turns are sent under two roles, so tool results and unknown roles go as "user".
std::string RoleFor(std::string_view role) {
  const std::string r = base::ToLowerASCII(base::TrimSpace(role));
  return r == "assistant" || r == "model" ? "model" : "user";
}

// Media in a system message is left out; its text parts are joined without a separator and trimmed
// as a whole.
std::string SystemText(const schemas::ChatMessage& m) {
  if (m.content_parts.empty()) return std::string(base::TrimSpace(m.content));
  std::string text;
  for (const auto& p : m.content_parts)
    if (p.type == schemas::ContentTypeText) text += p.text;
  return std::string(base::TrimSpace(text));
}

struct Conversation {
  OrderedJson contents = OrderedJson::array();
  std::string system;
};

base::Result<Conversation> TransformMessages(const std::vector<schemas::ChatMessage>& messages) {
  Conversation out;
  std::vector<std::string> system;
  // Gathered over the whole conversation up front, since the call and its result are in different
  // messages.
  const ServiceCallIDs ids = ServiceIDsOf(messages);
  for (const auto& m : messages) {
    if (base::EqualFoldASCII(m.role, "system")) {
      if (std::string text = SystemText(m); !text.empty()) system.push_back(std::move(text));
      continue;
    }
    std::vector<OrderedJson> parts = TRY(PartsFor(m, ids));
    // Skipping here keeps turns without parts out of the body, and lets the messages on either
    // side merge if their roles match.
    if (parts.empty()) continue;
    const std::string role = RoleFor(m.role);
    // Neighbouring messages of one role share a turn. A user message, a call and two tool results
    // become three turns: user, model, and one user turn holding both results.
    if (out.contents.empty() || out.contents.back()["role"] != role)
      out.contents.push_back({{"role", role}, {"parts", OrderedJson::array()}});
    for (auto& p : parts)
      out.contents.back()["parts"].push_back(std::move(p));
  }
  // System texts keep their order and are parted by a blank line, wherever they stood in the
  // conversation.
  for (std::size_t i = 0; i < system.size(); ++i)
    out.system += (i == 0 ? "" : "\n\n") + system[i];
  return out;
}

// An empty type means plain output with no format asked for; a type without a schema asks for JSON
// of any shape.
struct ResponseFormat {
  std::string mime;
  std::optional<base::Json> schema;
};

// The nested "json_schema" form is tried first, then a "schema" directly in the object, then the
// type name alone. A format that fits none of these gives the empty result.
ResponseFormat ResponseFormatOf(const base::Json& format) {
  if (format.is_object()) {
    if (const base::Json* js = base::FindKey(format, "json_schema");
        js != nullptr && js->is_object() && js->contains("schema"))
      return {"application/json", SanitizeSchema(js->at("schema"))};
    if (format.contains("schema")) return {"application/json", SanitizeSchema(format.at("schema"))};
    // Any type name containing "json" counts, so "json_object" asks for JSON without a schema.
    if (const base::Json* t = base::FindKey(format, "type");
        t != nullptr && t->is_string() &&
        base::ToLowerASCII(base::TrimSpace(t->get_ref<const std::string&>())).find("json") !=
            std::string::npos)
      return {"application/json", std::nullopt};
    return {};
  }
  if (format.is_string() &&
      base::ToLowerASCII(base::TrimSpace(format.get_ref<const std::string&>())).find("json") !=
          std::string::npos)
    return {"application/json", std::nullopt};
  return {};
}

// Zero values stay out, so a temperature of 0 leaves the service's default.
OrderedJson GenerationConfig(const openai::Params& p) {
  OrderedJson g = OrderedJson::object();
  // The count is written even when unset, as 1.
  g["candidateCount"] = p.n == 0 ? 1 : p.n;
  if (p.max_tokens != 0) g["maxOutputTokens"] = p.max_tokens;
  if (p.temperature != 0) g["temperature"] = p.temperature;
  if (p.top_p != 0) g["topP"] = p.top_p;
  if (!p.stop_words.empty()) g["stopSequences"] = p.stop_words;
  if (p.seed) g["seed"] = *p.seed;
  if (p.presence_penalty != 0) g["presencePenalty"] = p.presence_penalty;
  if (p.frequency_penalty != 0) g["frequencyPenalty"] = p.frequency_penalty;
  ResponseFormat rf = ResponseFormatOf(p.response_format);
  if (!rf.mime.empty()) g["responseMimeType"] = rf.mime;
  // The schema is a different JSON type from the body, so it is carried over as text and parsed
  // again.
  if (rf.schema) g["responseJsonSchema"] = OrderedJson::parse(rf.schema->dump());
  return g;
}

OrderedJson Declaration(const schemas::Tool& tool) {
  base::Json schema = base::Json::object();
  const auto& params = tool.function.parameters;
  if (!params.type.empty()) schema["type"] = params.type;
  // Set even for a tool without parameters, so "properties" is present in its declaration.
  schema["properties"] = base::Json::object();
  for (const auto& [name, prop] : params.properties)
    schema["properties"][name] = prop;
  if (!params.required.empty()) schema["required"] = params.required;
  OrderedJson d{{"name", std::string(base::TrimSpace(tool.function.name))}};
  if (!tool.function.description.empty()) d["description"] = tool.function.description;
  // Sanitizing comes after the schema is complete, because it also drops required names that have
  // no property.
  d["parameters"] = OrderedJson::parse(SanitizeSchema(schema).dump());
  return d;
}

}  // namespace

// Blank text gives "{}", valid JSON is returned trimmed but otherwise as written, and anything
// else becomes a JSON string: abc turns into "abc" with its quotes.
std::string NormalizeJSONBytes(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return "{}";
  if (base::ParseJson(trimmed).ok()) return std::string(trimmed);
  return base::ToJsonText(base::Json(std::string(trimmed)), base::HtmlEscape::kNo);
}

// Gives the function calling mode, or null when the choice is not understood; the caller then
// sends no tool configuration. A mode name may be in any letter case.
OrderedJson ToolChoice(const base::Json& choice) {
  // The mode "ANY" makes the model call a function, and the list of one name narrows it to that
  // function.
  auto only = [](const std::string& name) {
    return OrderedJson{{"mode", "ANY"}, {"allowedFunctionNames", {name}}};
  };
  auto named = [](const base::Json* v) {
    return v != nullptr && v->is_string() && !Blank(v->get_ref<const std::string&>());
  };
  if (choice.is_string()) {
    std::string mode(base::TrimSpace(choice.get_ref<const std::string&>()));
    // The unsigned char matters: toupper is undefined for the negative values a plain char can
    // have.
    std::ranges::transform(mode, mode.begin(), [](unsigned char c) { return std::toupper(c); });
    if (mode.empty() || mode == "AUTO") return {{"mode", "AUTO"}};
    if (mode == "NONE") return {{"mode", "NONE"}};
    if (mode == "ANY" || mode == "REQUIRED") return {{"mode", "ANY"}};
    return nullptr;
  }
  if (!choice.is_object()) return nullptr;
  // The nested form {"function":{"name":"f"}} is tried first. If its name is missing or blank, a
  // "name" on the object itself is used.
  if (const base::Json* fn = base::FindKey(choice, "function"); fn != nullptr && fn->is_object()) {
    if (const base::Json* name = base::FindKey(*fn, "name"); named(name))
      return only(name->get<std::string>());
  }
  if (const base::Json* name = base::FindKey(choice, "name"); named(name))
    return only(name->get<std::string>());
  return nullptr;
}

// Maps the short format names to the types the service expects: "MP3 " gives "audio/mpeg", and no
// format at all is taken as WAV.
std::string AudioMimeType(std::string_view format) {
  const std::string f = base::ToLowerASCII(base::TrimSpace(format));
  if (f.empty() || f == "wav" || f == "wave") return "audio/wav";
  if (f == "mp3") return "audio/mpeg";
  if (f == "mp4" || f == "m4a") return "audio/mp4";
  return "audio/" + f;  // ogg, aac and flac name themselves
}

base::Result<OrderedJson> BuildGenerateContentRequest(const Config& config,
                                                      const schemas::ChatParams& params) {
  Conversation conv = TRY(TransformMessages(params.messages));
  const openai::Params base =
      config.default_params ? *config.default_params : openai::DefaultParams();
  // The defaults stay untouched in `base`, whose tools are still needed below; the request's
  // settings go into this copy.
  openai::Params effective = base;
  if (params.temperature) effective.temperature = *params.temperature;
  if (params.top_p) effective.top_p = *params.top_p;
  if (params.max_tokens) effective.max_tokens = *params.max_tokens;
  if (!params.stop_sequences.empty()) effective.stop_words = params.stop_sequences;
  // A null choice means the request made none, so the default stands.
  if (!params.tool_choice.is_null()) effective.tool_choice = params.tool_choice;

  OrderedJson body = OrderedJson::object();
  body["contents"] = std::move(conv.contents);
  // The request's tools replace the default ones as a whole; the two lists are not merged.
  const std::vector<schemas::Tool>& tools = params.tools.empty() ? base.tools : params.tools;
  OrderedJson declarations = OrderedJson::array();
  for (const auto& t : tools)
    if (!Blank(t.function.name)) declarations.push_back(Declaration(t));
  // The tool choice is sent just when a named tool remains, since a calling mode has nothing to
  // act on without declarations.
  if (!declarations.empty()) {
    body["tools"] = OrderedJson::array({{{"functionDeclarations", std::move(declarations)}}});
    if (OrderedJson mode = ToolChoice(effective.tool_choice); !mode.is_null())
      body["toolConfig"] = {{"functionCallingConfig", std::move(mode)}};
  }
  if (!Blank(conv.system))
    body["systemInstruction"] = {{"parts", OrderedJson::array({{{"text", conv.system}}})}};
  body["generationConfig"] = GenerationConfig(effective);
  // A zero default stays out so the service's own applies, but a zero the
  // request asks for is meant: a caller may want a temperature of 0.
  if (params.temperature) body["generationConfig"]["temperature"] = *params.temperature;
  if (params.top_p) body["generationConfig"]["topP"] = *params.top_p;
  if (params.max_tokens) body["generationConfig"]["maxOutputTokens"] = *params.max_tokens;
  return body;
}

}  // namespace gemini
