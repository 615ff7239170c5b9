// The call handler that gene tools and gene tasks share: count the call under the item's
// lock, check and complete the arguments, run the gene outside the lock from the gene's
// own context, add the time under the lock and answer {"success", "result", "data"}.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mcpservermanager/tool_params.h"
#include "platform/mcp/server.h"
#include "schemas/items.h"

namespace mcpservermanager {

struct GeneCallSpec {
  int mode = 0;  // the server's ToolResultMode
  std::string name;
  std::vector<schemas::MCPToolParam> params;
  base::ContextPtr wasm_context;
  bool has_runtime = false;
  std::uint32_t index = 0;
  schemas::ToolExecuteFunc execute;
  // The item's lock from the registries, shared by every server that offers it.
  std::shared_ptr<std::mutex> lock;
  // Finds (or makes) the statistics record; none for an item without gene.
  std::function<std::shared_ptr<schemas::CallStats>()> stats;
  // "tool" or "task", for the texts "... not initialized" and "... returned nil result".
  std::string kind;
  // The validation payload of refused arguments.
  std::function<base::OrderedJson(const schemas::CallParams&,
                                  const std::vector<toolParamViolation>&)>
      payload;
  // Tasks always get a progress callback; tools only in task-augmented calls.
  bool always_progress = false;
};

platform::mcp::ToolHandler GeneCallHandler(GeneCallSpec spec);

}  // namespace mcpservermanager
