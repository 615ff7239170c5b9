/*
 * Lists the JSON keys of MCP input schemas and of the prompt and resource records that may carry
 * one; the macro lines at the end turn each list into its conversions.
 */
#include "schemas/input_schema.h"

#include "schemas/json_fields.h"

namespace schemas {

namespace {

template <typename F, typename R>
void MCPInputSchemaFields(F& field, R& r) {
  field("$defs", r.defs, json::kOmitEmpty);
  // Written even when empty, unlike the other schema keys.
  field("type", r.type);
  field("properties", r.properties, json::kOmitEmpty);
  field("required", r.required, json::kOmitEmpty);
  // Only null counts as unset, so an explicit false is written.
  field("additionalProperties", r.additional_properties, json::kOmitEmpty);
}

template <typename F, typename R>
void PromptFields(F& field, R& r) {
  field("name", r.name);
  field("description", r.description, json::kOmitEmpty);
  field("parameters", r.parameters, json::kOmitEmpty);
}

template <typename F, typename R>
void ResourceFields(F& field, R& r) {
  // A resource drops an empty name, whereas a prompt writes "name":"".
  field("name", r.name, json::kOmitEmpty);
  field("description", r.description, json::kOmitEmpty);
  field("mime_type", r.mime_type, json::kOmitEmpty);
  field("uri", r.uri, json::kOmitEmpty);
  field("uri_template", r.uri_template, json::kOmitEmpty);
  field("parameters", r.parameters, json::kOmitEmpty);
}

}  // namespace

SCHEMAS_JSON_FROM_FIELDS(MCPInputSchema, MCPInputSchemaFields)
SCHEMAS_JSON_FROM_FIELDS(Prompt, PromptFields)
SCHEMAS_JSON_FROM_FIELDS(Resource, ResourceFields)

}  // namespace schemas
