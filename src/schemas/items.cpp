/*
 * Gives tools, tasks, prompts, resources and flows their JSON form and settles a tool's task
 * support mode. The field lists name descriptive members only; contexts, runtimes, functions, item
 * indexes and gene pointers are not in them, so a record read from JSON has those at their
 * defaults and cannot run until they are filled in.
 */
#include "schemas/items.h"

#include <type_traits>

#include "schemas/json_fields.h"

namespace schemas {

std::string_view MCPTool::TaskSupportMode() const {
  // The view points into this tool's own string, so it must not outlive the tool or a change to
  // task_support.
  if (task_support == "optional" || task_support == "required") return task_support;
  return "forbidden";
}

namespace {

// Tools and tasks share their JSON form; only tools carry "cacheable" and
// "task_support".
template <typename F, typename R>
void MCPToolFields(F& field, R& r) {
  // R is const when a const record is written; without remove_const the comparison would then fail
  // and both tool keys would vanish from the output.
  constexpr bool kIsTool = std::is_same_v<std::remove_const_t<R>, MCPTool>;
  field("name", r.name, json::kOmitEmpty);
  field("title", r.title, json::kOmitEmpty);
  field("description", r.description, json::kOmitEmpty);
  field("version", r.version, json::kOmitEmpty);
  field("read_only", r.read_only, json::kOmitEmpty);
  field("destructive", r.destructive, json::kOmitEmpty);
  field("idempotent", r.idempotent, json::kOmitEmpty);
  // Has to be if constexpr: MCPTask lacks this member, so a plain if would not compile for it.
  if constexpr (kIsTool) field("cacheable", r.cacheable, json::kOmitEmpty);
  field("open_world", r.open_world, json::kOmitEmpty);
  if constexpr (kIsTool) field("task_support", r.task_support, json::kOmitEmpty);
  field("icons", r.icons, json::kOmitEmpty);
  field("params", r.params, json::kOmitEmpty);
  field("gene_file", r.gene_file, json::kOmitEmpty);
}

template <typename F, typename R>
void MCPPromptFields(F& field, R& r) {
  field("name", r.name, json::kOmitEmpty);
  field("version", r.version, json::kOmitEmpty);
  field("title", r.title, json::kOmitEmpty);
  field("description", r.description, json::kOmitEmpty);
  field("arguments", r.arguments, json::kOmitEmpty);
  field("parameters", r.parameters, json::kOmitEmpty);
  field("prompts", r.prompts, json::kOmitEmpty);
}

template <typename F, typename R>
void MCPResourceFields(F& field, R& r) {
  field("name", r.name, json::kOmitEmpty);
  field("description", r.description, json::kOmitEmpty);
  field("uri", r.uri, json::kOmitEmpty);
  field("template_uri", r.template_uri, json::kOmitEmpty);
  field("mime_type", r.mime_type, json::kOmitEmpty);
}

template <typename F, typename R>
void MCPFlowFields(F& field, R& r) {
  field("name", r.name, json::kOmitEmpty);
  field("description", r.description, json::kOmitEmpty);
  field("version", r.version, json::kOmitEmpty);
  field("flow_data", r.flow_data, json::kOmitEmpty);
}

}  // namespace

// Tool and task share one list, so a key added there must exist in both records or be guarded by
// kIsTool.
SCHEMAS_JSON_FROM_FIELDS(MCPTool, MCPToolFields)
SCHEMAS_JSON_FROM_FIELDS(MCPTask, MCPToolFields)
SCHEMAS_JSON_FROM_FIELDS(MCPPrompt, MCPPromptFields)
SCHEMAS_JSON_FROM_FIELDS(MCPResource, MCPResourceFields)
SCHEMAS_JSON_FROM_FIELDS(MCPFlow, MCPFlowFields)

}  // namespace schemas
