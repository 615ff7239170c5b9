/*
 * Builds text parameters, maps parameter kinds to JSON-schema type names, and ties the JSON keys
 * of parameters and icons to their members. Each struct has one field list, a template over the
 * record type, which the macro lines at the end take by name.
 */
#include "schemas/tool_param.h"

#include <utility>

#include "schemas/json_fields.h"

namespace schemas {

// The type must be set here because a fresh MCPToolParam is MCPBool; the members left alone keep
// defaults that mean no limit.
MCPToolParam StringParam(std::string name, std::string description, bool required) {
  MCPToolParam p;
  p.type = MCPToolParamType::MCPString;
  p.name = std::move(name);
  p.description = std::move(description);
  p.required = required;
  return p;
}

// The default branch serves MCPString and integers without a name alike: 2 and 9 both give
// "string".
std::string_view JsonSchemaType(MCPToolParamType type) {
  switch (type) {
    case MCPToolParamType::MCPBool:
      return "boolean";
    case MCPToolParamType::MCPNumber:
      return "number";
    case MCPToolParamType::MCPObject:
      return "object";
    case MCPToolParamType::MCPArray:
      return "array";
    default:
      return "string";
  }
}

namespace {

template <typename F, typename R>
void MCPToolParamFields(F& field, R& r) {
  // A fresh MCPToolParam already holds zero, false or empty in these members, so a key left out
  // for being empty loses nothing when read into one.
  field("type", r.type, json::kOmitEmpty);
  field("name", r.name, json::kOmitEmpty);
  field("description", r.description, json::kOmitEmpty);
  field("required", r.required, json::kOmitEmpty);
  field("has_default", r.has_default, json::kOmitEmpty);
  field("string_default", r.string_default, json::kOmitEmpty);
  field("string_enum", r.string_enum, json::kOmitEmpty);
  field("string_max_length", r.string_max_length, json::kOmitEmpty);
  field("string_min_length", r.string_min_length, json::kOmitEmpty);
  field("string_regex", r.string_regex, json::kOmitEmpty);
  field("number_default", r.number_default, json::kOmitEmpty);
  field("number_max", r.number_max, json::kOmitEmpty);
  field("number_min", r.number_min, json::kOmitEmpty);
  field("number_multiple_of", r.number_multiple_of, json::kOmitEmpty);
  field("bool_default", r.bool_default, json::kOmitEmpty);
}

template <typename F, typename R>
void MCPToolIconFields(F& field, R& r) {
  // Passed without kOmitEmpty, so an empty source isn't dropped the way an empty mimeType or sizes
  // is.
  field("src", r.src);
  field("mimeType", r.mime_type, json::kOmitEmpty);
  field("sizes", r.sizes, json::kOmitEmpty);
}

}  // namespace

SCHEMAS_JSON_FROM_FIELDS(MCPToolParam, MCPToolParamFields)
SCHEMAS_JSON_FROM_FIELDS(MCPToolIcon, MCPToolIconFields)

}  // namespace schemas
