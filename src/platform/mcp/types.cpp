/*
 * Converts the protocol's descriptions of tools, prompts, resources and results to the JSON sent
 * on the wire, and reads a tool result back. Required keys are written even when their value is
 * empty, while optional ones are left out rather than sent as empty or null. Emptiness marks
 * absence for strings and lists, an unset optional for values where false, zero or empty means
 * something, and null for metadata.
 */
#include "platform/mcp/types.h"

namespace platform::mcp {
namespace {

void PutIfNotEmpty(Json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// Gives an empty array for no icons, so callers check first to leave the key out.
Json IconsJson(const std::vector<Icon>& icons) {
  Json out = Json::array();
  for (const auto& icon : icons)
    out.push_back(icon.ToJson());
  return out;
}

}  // namespace

Json Implementation::ToJson() const {
  Json out = {{"name", name}, {"version", version}};
  PutIfNotEmpty(out, "title", title);
  return out;
}

Json Icon::ToJson() const {
  Json out = {{"src", src}};
  PutIfNotEmpty(out, "mimeType", mime_type);
  if (!sizes.empty()) out["sizes"] = sizes;
  return out;
}

std::string_view TaskSupportName(TaskSupport support) {
  switch (support) {
    case TaskSupport::kOptional:
      return "optional";
    case TaskSupport::kRequired:
      return "required";
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumerators.
    case TaskSupport::kForbidden:
      break;
  }
  return "forbidden";
}

Json Tool::ToJson() const {
  Json out = {{"name", name}};
  PutIfNotEmpty(out, "title", title);
  PutIfNotEmpty(out, "description", description);
  // Written unconditionally, unlike the output schema.
  out["inputSchema"] = input_schema;
  if (output_schema) out["outputSchema"] = *output_schema;
  if (annotations) {
    // Starts as an object, so annotations that are present but have nothing set come out as {} and
    // not as null.
    Json a = Json::object();
    PutIfNotEmpty(a, "title", annotations->title);
    // The hints are optionals, so an explicit false is sent and differs from a hint that was not
    // given.
    if (annotations->read_only_hint) a["readOnlyHint"] = *annotations->read_only_hint;
    if (annotations->destructive_hint) a["destructiveHint"] = *annotations->destructive_hint;
    if (annotations->idempotent_hint) a["idempotentHint"] = *annotations->idempotent_hint;
    if (annotations->open_world_hint) a["openWorldHint"] = *annotations->open_world_hint;
    out["annotations"] = std::move(a);
  }
  if (task_support) out["execution"] = {{"taskSupport", TaskSupportName(*task_support)}};
  if (!icons.empty()) out["icons"] = IconsJson(icons);
  if (!meta.is_null()) out["_meta"] = meta;
  return out;
}

Json Prompt::ToJson() const {
  Json out = {{"name", name}};
  PutIfNotEmpty(out, "title", title);
  PutIfNotEmpty(out, "description", description);
  if (!arguments.empty()) {
    Json args = Json::array();
    for (const auto& a : arguments) {
      Json arg = {{"name", a.name}};
      PutIfNotEmpty(arg, "description", a.description);
      // Sent for false as well, so a reader need not know a default.
      arg["required"] = a.required;
      args.push_back(std::move(arg));
    }
    out["arguments"] = std::move(args);
  }
  if (!icons.empty()) out["icons"] = IconsJson(icons);
  return out;
}

Json Resource::ToJson() const {
  Json out = {{"uri", uri}, {"name", name}};
  PutIfNotEmpty(out, "title", title);
  PutIfNotEmpty(out, "description", description);
  PutIfNotEmpty(out, "mimeType", mime_type);
  // A size of 0 is sent; only an unknown size is left out.
  if (size) out["size"] = *size;
  return out;
}

Json ResourceTemplate::ToJson() const {
  Json out = {{"uriTemplate", uri_template}, {"name", name}};
  PutIfNotEmpty(out, "title", title);
  PutIfNotEmpty(out, "description", description);
  PutIfNotEmpty(out, "mimeType", mime_type);
  return out;
}

Json TextContent(std::string text) {
  return {{"type", "text"}, {"text", std::move(text)}};
}

Json CallToolResult::ToJson() const {
  // The content list is present even when there is nothing in it, as with a result that has only
  // structured content.
  Json out = {{"content", Json::array()}};
  for (const auto& item : content)
    out["content"].push_back(item);
  if (structured_content) out["structuredContent"] = *structured_content;
  // Written only when true; FromJson leaves is_error at its initial value when the key is missing,
  // so the two agree.
  if (is_error) out["isError"] = true;
  if (!meta.is_null()) out["_meta"] = meta;
  return out;
}

// Lenient about what is missing, strict about shape: a result that is not an object, or content
// that is not a list, is an error, but a missing content key gives an empty list. The items
// themselves are taken over unchecked.
base::Result<CallToolResult> CallToolResult::FromJson(const Json& result) {
  if (!result.is_object()) return base::Error("tool result is not an object");
  CallToolResult out;
  if (auto it = result.find("content"); it != result.end()) {
    if (!it->is_array()) return base::Error("tool result content is not a list");
    out.content.assign(it->begin(), it->end());
  }
  if (auto it = result.find("structuredContent"); it != result.end()) out.structured_content = *it;
  // A value that is not a boolean is ignored instead of failing the whole result; calling
  // get<bool> on it would throw.
  if (auto it = result.find("isError"); it != result.end() && it->is_boolean()) {
    out.is_error = it->get<bool>();
  }
  if (auto it = result.find("_meta"); it != result.end()) out.meta = *it;
  return out;
}

Json GetPromptResult::ToJson() const {
  Json out = Json::object();
  PutIfNotEmpty(out, "description", description);
  // Set before the loop so that a prompt without messages still carries an empty list.
  out["messages"] = Json::array();
  for (const auto& m : messages) {
    out["messages"].push_back({{"role", m.role}, {"content", m.content}});
  }
  return out;
}

Json ResourceContents::ToJson() const {
  Json out = {{"uri", uri}};
  PutIfNotEmpty(out, "mimeType", mime_type);
  // Text and blob are optionals, so an empty file still sends "text": "" and can be told from
  // contents without text.
  if (text) out["text"] = *text;
  if (blob) out["blob"] = *blob;
  return out;
}

Json ReadResourceResult::ToJson() const {
  // An empty list of contents is sent as [], not left out.
  Json out = {{"contents", Json::array()}};
  for (const auto& c : contents)
    out["contents"].push_back(c.ToJson());
  return out;
}

}  // namespace platform::mcp
