/*
 * Turns a registry tool or task into the MCP tool record a server announces. Both public builders
 * go through one template that fills in the shared fields, and then each sets the task support
 * itself, because that is where tools and tasks differ. The mode only decides whether the output
 * schema is attached. The schema and the default icon are function-local statics, built on first
 * use and then copied into the records that need them.
 */
#include "mcpservermanager/tool_record.h"

#include "base/embedded.h"
#include "mcpservermanager/mcp_server.h"
#include "mcpservermanager/tool_params.h"
#include "schemas/base64.h"

namespace mcpservermanager {
namespace {

namespace mcp = platform::mcp;
using base::Json;

// The schema has no "required" list, so an answer that leaves out "data", as a failed call may,
// still conforms to it.
const Json& OutputSchema() {
  static const Json schema = {
      {"type", "object"},
      {"properties",
       {{"success",
         {{"type", "boolean"},
          {"description", "Indicates whether the tool executed successfully."}}},
        {"result",
         {{"type", "string"},
          {"description",
           "Result message from the tool, e.g. error message or summary of tool activity, not "
           "the content of the tool execution."}}},
        {"data",
         {{"type", "string"},
          {"description",
           "Data payload returned by the tool, semantics defined by the tool. Only if the tool "
           "executed successfully."}}}}}};
  return schema;
}

// The match is exact and case-sensitive: any other text, the empty one included, gives kForbidden.
mcp::TaskSupport TaskSupportOf(std::string_view mode) {
  if (mode == "optional") return mcp::TaskSupport::kOptional;
  if (mode == "required") return mcp::TaskSupport::kRequired;
  return mcp::TaskSupport::kForbidden;
}

// The fields tools and tasks share.
template <typename Item>
mcp::Tool Record(int mode, const Item& item) {
  mcp::Tool t;
  t.name = item.name;
  t.description = item.description;
  t.input_schema = toolToToolInputSchema(item.params);
  if (mode == ToolResultStructured || mode == ToolResultBoth) t.output_schema = OutputSchema();
  t.annotations = mcp::ToolAnnotations{.title = item.title,
                                       .read_only_hint = item.read_only,
                                       .destructive_hint = item.destructive,
                                       .idempotent_hint = item.idempotent,
                                       .open_world_hint = item.open_world};
  for (const auto& icon : item.icons)
    t.icons.push_back(mcp::Icon{icon.src, icon.mime_type, icon.sizes});
  // Tested after the loop, so the default icon stands in only for an item without icons and never
  // joins an item's own.
  if (t.icons.empty()) t.icons.push_back(DefaultToolIcon());
  return t;
}

}  // namespace

const mcp::Icon& DefaultToolIcon() {
  static const mcp::Icon icon = [] {
    const base::EmbeddedFile* png =
        base::FindEmbedded(mcpservermanager_icons(), "default_tool_icon.png");
    const schemas::Bytes bytes(png->data.begin(), png->data.end());
    // The image travels inside the URI itself, so a client needs no further request to show it.
    return mcp::Icon{
        "data:image/png;base64," + schemas::EncodeBase64(bytes), "image/png", {"48x48"}};
  }();
  return icon;
}

mcp::Tool ServerToolRecord(int mode, const schemas::MCPTool& tool) {
  mcp::Tool t = Record(mode, tool);
  t.task_support = TaskSupportOf(tool.TaskSupportMode());
  return t;
}

mcp::Tool ServerTaskRecord(int mode, const schemas::MCPTask& task) {
  mcp::Tool t = Record(mode, task);
  // A task has no mode to consult here, unlike a tool.
  t.task_support = mcp::TaskSupport::kRequired;
  return t;
}

}  // namespace mcpservermanager
