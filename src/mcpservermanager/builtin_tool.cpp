/*
 * Wraps a built-in tool function as a tool that a server can offer. The handler made by
 * NewCoreServerTool brings the arguments into object form, runs the function and hands its outcome
 * to BuiltinAnswer. Failures of all kinds take that same path as an error outcome, so the
 * "success" field of the answer alone decides whether the call result is marked as an error.
 */
#include "mcpservermanager/builtin_tool.h"

#include "mcpservermanager/arg_text.h"
#include "mcpservermanager/call_metadata.h"
#include "mcpservermanager/tool_answer.h"
#include "mcpservermanager/tool_record.h"

namespace mcpservermanager {
namespace {

using base::Json;

// Keeps 1000000 as "1000000", where the default form would give "1e+06".
std::string ValueText(const Json& value) {
  return ArgumentText(value, /*integers_as_digits=*/true);
}

}  // namespace

base::OrderedJson BuiltinAnswer(const base::Result<schemas::MCPToolResult>& outcome) {
  if (!outcome.ok()) return ToolAnswer(false, outcome.error().message(), "");
  const schemas::MCPToolResult& r = *outcome;
  const auto code = static_cast<std::int32_t>(r.type);
  switch (code) {
    case 0:
      return ToolAnswer(true, "ok", ValueText(r.val));
    case 1:
    case 2:
    case 3: {
      const Json typed = {{"type", code},
                          {"val", ValueText(r.val)},
                          {"payload", r.payload},
                          {"mime_type", r.mime_type}};
      return ToolAnswer(true, "ok", base::ToJsonText(typed));
    }
    case 4:
      return ToolAnswer(false, ValueText(r.val), "");
    default:
      return ToolAnswer(false, "unknown result type", "");
  }
}

ServerTool NewCoreServerTool(int mode, const schemas::MCPTool& tool) {
  // Runs once per built tool, not once per process: an entry offered by two servers is initialised
  // twice.
  if (tool.init_tool) (void)tool.init_tool();
  // Copied into the handler, which outlives this call and must not refer to the caller's entry.
  auto fn = tool.tool;
  auto handler = [mode, fn](const platform::mcp::RequestContext& rc,
                            const Json& arguments) -> base::Result<platform::mcp::CallToolResult> {
    base::Result<schemas::MCPToolResult> outcome = schemas::MCPToolResult{};
    if (!fn) {
      outcome = base::Error("tool call failed");
    } else if (arguments.is_object() || arguments.is_string() || arguments.is_null()) {
      // The text "abc" becomes {"param": "abc"} and null becomes {}, so the function sees an
      // object in each accepted case.
      Json args = arguments.is_string()   ? Json{{"param", arguments}}
                  : arguments.is_object() ? arguments
                                          : Json::object();
      try {
        outcome = fn(args, WithRequestToolMetadata(rc.context(), rc),
                     std::make_shared<RequestServer>(rc), rc.progress_token());
      } catch (...) {
        // The exception's own message is dropped; the client sees the same text as for an entry
        // without a function.
        outcome = base::Error("tool call failed");
      }
    } else {
      outcome = base::Error("tool arguments must be a JSON object");
    }
    const base::OrderedJson answer = BuiltinAnswer(outcome);
    const bool is_error = !answer["success"].get<bool>();
    return makeToolCallResult(mode, answer, is_error);
  };
  // The resources tool reads gene resources, which runs gene code: that stays on the server's
  // threads, whose WebAssembly engines live as long as they do. The others may run on the
  // thread of an in-process caller.
  const bool runs_gene_code = tool.name == "resources_tool";
  return {ServerToolRecord(mode, tool), std::move(handler), {.any_thread = !runs_gene_code}};
}

}  // namespace mcpservermanager
