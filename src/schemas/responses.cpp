/*
 * Converts tool answers to and from JSON and turns a built-in tool's outcome into the answer its
 * caller gets. A failed outcome, a failure type and an unknown type all end as success false with
 * a message in result.
 */
#include "schemas/responses.h"

#include "schemas/json_fields.h"

namespace schemas {

namespace {

template <typename F, typename R>
void OrluneToolResponseFields(F& field, R& r) {
  field("success", r.success, json::kOmitEmpty);
  field("result", r.result, json::kOmitEmpty);
  field("data", r.data, json::kOmitEmpty);
}

template <typename F, typename R>
void MCPToolResultFields(F& field, R& r) {
  // Type 0 is omitted when written and comes back as the default, Text.
  field("type", r.type, json::kOmitEmpty);
  field("val", r.val, json::kOmitEmpty);
  field("payload", r.payload, json::kOmitEmpty);
  field("mime_type", r.mime_type, json::kOmitEmpty);
}

}  // namespace

SCHEMAS_JSON_FROM_FIELDS(OrluneToolResponse, OrluneToolResponseFields)
SCHEMAS_JSON_FROM_FIELDS(MCPToolResult, MCPToolResultFields)

std::string ValueText(const base::Json& v) {
  // Returned directly because JSON text would add quotes and escapes.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return base::ToJsonText(v, base::HtmlEscape::kNo);
}

OrluneToolResponse AnswerFromToolResult(const base::Result<MCPToolResult>& outcome) {
  if (!outcome.ok()) return {false, outcome.error().message(), ""};
  const MCPToolResult& r = *outcome;
  // Switches on the number because 1 to 3 have no enumerator.
  switch (static_cast<std::int32_t>(r.type)) {
    case 0:
      return {true, "ok", ValueText(r.val)};
    case 1:
    case 2:
    case 3: {
      base::OrderedJson typed = base::OrderedJson::object();
      typed["type"] = static_cast<std::int32_t>(r.type);
      typed["val"] = ValueText(r.val);
      typed["payload"] = r.payload;
      typed["mime_type"] = r.mime_type;
      // The typed payload travels as JSON text inside data.
      return {true, "ok", base::ToJsonText(typed)};
    }
    case 4:
      return {false, ValueText(r.val), ""};
    default:
      return {false, "unknown result type", ""};
  }
}

}  // namespace schemas
