/*
 * Turns stored resources into items a server can offer and flattens read requests into the text
 * parameters a gene takes. With a gene file and an execute function, the handler converts the
 * request, runs the gene under its counter and returns the data as one content entry under the
 * requested address. Other entries get a handler that answers with an error.
 */
#include "mcpservermanager/server_resource.h"

#include "mcpservermanager/arg_text.h"
#include "mcpservermanager/item_stats.h"

namespace mcpservermanager {
namespace {

namespace mcp = platform::mcp;

mcp::ResourceHandler GeneResourceHandler(const schemas::MCPResource& resource) {
  // The copy is shared with the handler, which therefore does not depend on the caller's object.
  auto entry = std::make_shared<const schemas::MCPResource>(resource);
  auto stats = ensureResourceStats(resource);
  return [entry, stats](
             const mcp::RequestContext&,
             const mcp::ReadResourceRequest& request) -> base::Result<mcp::ReadResourceResult> {
    // Tested on each read, before the counter is touched, so an entry that is not ready adds no
    // call.
    if (!entry->wasm_execute_func || !entry->wasm_context || !entry->wasm_runtime) {
      return base::Error("resource not initialized");
    }
    const schemas::CallParams params = resourceRequestToParams(request);
    auto response = CountedCall(stats, [&] {
      return entry->wasm_execute_func(entry->wasm_context, entry->wasm_tool_idx, params);
    });
    if (!response.ok()) return response.error();
    if (!response->success) {
      return base::Error(response->result.empty() ? "resource execution failed" : response->result);
    }
    mcp::ReadResourceResult result;
    result.contents.push_back({request.uri,
                               entry->mime_type.empty() ? "application/json" : entry->mime_type,
                               response->data, std::nullopt});
    return result;
  };
}

}  // namespace

schemas::CallParams resourceRequestToParams(const mcp::ReadResourceRequest& request) {
  schemas::CallParams params;
  // Arguments that are not a JSON object add nothing.
  if (request.arguments.is_object()) {
    for (const auto& [key, value] : request.arguments.items())
      params[key] = ArgumentText(value);
  }
  // Set after the arguments so that it overwrites one named "__uri"; the gene then sees the
  // address really requested.
  if (!request.uri.empty()) params["__uri"] = request.uri;
  return params;
}

ServerResource NewServerResource(const schemas::MCPResource& resource) {
  ServerResource out;
  out.resource.uri = resource.uri;
  out.resource.name = resource.name;
  out.resource.description = resource.description;
  out.resource.mime_type = resource.mime_type;
  // Decided once, when the item is built; a function added to the stored resource later does not
  // change the handler.
  if (!resource.gene_file.empty() && resource.wasm_execute_func) {
    out.handler = GeneResourceHandler(resource);
  } else {
    // Entries without gene carry no resource function of their own.
    out.handler = [](const mcp::RequestContext&,
                     const mcp::ReadResourceRequest&) -> base::Result<mcp::ReadResourceResult> {
      return base::Error("resource handler not defined");
    };
  }
  return out;
}

}  // namespace mcpservermanager
