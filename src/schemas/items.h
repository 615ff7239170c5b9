// The tools, tasks, prompts, resources and flows that genes and built-in
// packages offer.
//
// An item is a gene item when its GeneFile is not empty: it then refers to its
// gene (OrgGene) and carries the gene's base call context, runtime and an
// execute function. Records are copied by value into the registries; their
// shared pointers and functions are shared by all copies, so a copy taken for
// a call keeps the gene alive for the length of the call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "schemas/responses.h"
#include "schemas/tool_param.h"
#include "schemas/wasm_gene.h"
#include "schemas/wasm_handles.h"

namespace schemas {

// Parameter name to text value, as the MCP server hands them to a gene.
using CallParams = std::map<std::string, std::string>;

// Runs one call of a gene item in a fresh instance of the gene's module:
// (call context, the item's index in the gene, parameters).
template <typename Response>
using ExecuteFunc = std::function<base::Result<Response>(const base::ContextPtr&, std::uint32_t,
                                                         const CallParams&)>;
using ToolExecuteFunc = ExecuteFunc<OrluneToolResponse>;
using PromptExecuteFunc = ExecuteFunc<OrlunePromptResponse>;
using ResourceExecuteFunc = ExecuteFunc<OrluneResourceResponse>;

// Whatever the MCP server that serves a built-in tool call hands the tool;
// the serving package derives from it, so built-in tools can send their own
// notifications without this package knowing the protocol engine.
class MCPServerHandle {
 public:
  virtual ~MCPServerHandle() = default;
};

// Initialisation the MCP server runs each time it builds a built-in tool.
using InitToolFunc = std::function<base::Status()>;

// The work of a built-in tool: (arguments as a JSON object, call context, the
// serving MCP server or none, the request's progress token or null).
using BuiltinToolFunc = std::function<base::Result<MCPToolResult>(
    const base::Json& args, const base::ContextPtr& ctx,
    const std::shared_ptr<MCPServerHandle>& server, const base::Json& progress_token)>;

// The work of a prompt loaded from a text file: takes the MCP get-prompt
// request parameters ({"name", "arguments"}) and answers the MCP get-prompt
// result ({"description", "messages"}).
using PromptHandler =
    std::function<base::Result<base::Json>(const base::ContextPtr&, const base::Json& request)>;

struct MCPTool {
  std::string name;
  std::string title;
  std::string description;
  std::string version;
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool cacheable = false;  // kept with the tool, not sent over MCP
  bool open_world = false;
  std::string task_support;  // see TaskSupportMode
  std::vector<MCPToolIcon> icons;
  std::vector<MCPToolParam> params;
  InitToolFunc init_tool;
  std::string gene_file;  // empty for a built-in tool
  base::ContextPtr wasm_context;
  std::shared_ptr<WasmRuntime> wasm_runtime;
  std::uint32_t wasm_tool_idx = 0;
  ToolExecuteFunc wasm_execute_func;
  WASMGenePtr org_gene;
  BuiltinToolFunc tool;

  // "optional" or "required" when TaskSupport is exactly that, else "forbidden".
  std::string_view TaskSupportMode() const;
};

struct MCPTask {
  std::string name;
  std::string title;
  std::string description;
  std::string version;
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
  std::vector<MCPToolIcon> icons;
  std::vector<MCPToolParam> params;
  std::string gene_file;
  base::ContextPtr wasm_context;
  std::shared_ptr<WasmRuntime> wasm_runtime;
  std::uint32_t wasm_task_idx = 0;
  ToolExecuteFunc wasm_execute_func;
  WASMGenePtr org_gene;
};

struct MCPPrompt {
  std::string name;
  std::string version;
  std::string title;
  std::string description;
  std::map<std::string, MCPToolParam> arguments;
  std::vector<MCPToolParam> parameters;
  std::vector<std::string> prompts;
  PromptHandler handler;  // prompts loaded from text files
  std::string gene_file;  // empty for a file prompt; not serialised
  base::ContextPtr wasm_context;
  std::shared_ptr<WasmRuntime> wasm_runtime;
  std::uint32_t wasm_tool_idx = 0;
  PromptExecuteFunc wasm_execute_func;
  WASMGenePtr org_gene;
};

struct MCPResource {
  std::string name;
  std::string description;
  std::string uri;  // "orlune-resource:///" and the escaped name
  std::string template_uri;
  std::string mime_type;
  WASMGenePtr org_gene;
  std::string gene_file;  // not serialised
  base::ContextPtr wasm_context;
  std::shared_ptr<WasmRuntime> wasm_runtime;
  std::uint32_t wasm_tool_idx = 0;
  ResourceExecuteFunc wasm_execute_func;
};

struct MCPFlow {
  std::string name;
  std::string description;
  std::string version;
  std::string flow_data;  // the flow definition as flow-file JSON text
  WASMGenePtr org_gene;
  std::string gene_file;  // not serialised
};

void to_json(base::OrderedJson& j, const MCPTool& t);
void from_json(const base::Json& j, MCPTool& t);
void to_json(base::OrderedJson& j, const MCPTask& t);
void from_json(const base::Json& j, MCPTask& t);
void to_json(base::OrderedJson& j, const MCPPrompt& p);
void from_json(const base::Json& j, MCPPrompt& p);
void to_json(base::OrderedJson& j, const MCPResource& r);
void from_json(const base::Json& j, MCPResource& r);
void to_json(base::OrderedJson& j, const MCPFlow& f);
void from_json(const base::Json& j, MCPFlow& f);

}  // namespace schemas
