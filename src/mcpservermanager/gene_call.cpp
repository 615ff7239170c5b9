/*
 * Turns one GeneCallSpec into the handler that the protocol engine runs for each call. A call
 * passes a readiness check, the parameter check, the set-up of its context and then the gene, and
 * each return goes through makeToolCallResult, so failures reach the client as tool results, not
 * protocol errors.
 */
#include "mcpservermanager/gene_call.h"

#include <chrono>

#include "genemanager/call_link.h"
#include "mcpservermanager/call_metadata.h"
#include "mcpservermanager/tool_answer.h"
#include "mcpservermanager/tool_params.h"

namespace mcpservermanager {

platform::mcp::ToolHandler GeneCallHandler(GeneCallSpec spec) {
  // Copies of the handler share this one immutable spec; the statistics record it leads to does
  // change, and is touched only under the spec's lock.
  auto s = std::make_shared<const GeneCallSpec>(std::move(spec));
  return [s](const platform::mcp::RequestContext& rc,
             const base::Json& arguments) -> base::Result<platform::mcp::CallToolResult> {
    std::shared_ptr<schemas::CallStats> stats;
    {
      std::lock_guard lock(*s->lock);
      if (!s->execute || !s->wasm_context || !s->has_runtime) {
        return makeToolCallResult(s->mode, ToolAnswer(false, s->kind + " not initialized", ""),
                                  true);
      }
      stats = s->stats();
      // Calls refused by the parameter check below are counted too but add no time, since they
      // return before the clock starts.
      if (stats) ++stats->calls;
    }

    schemas::CallParams args = requestToToolInput(arguments);
    if (!s->params.empty()) {
      auto violations = validateStringToolParams(s->params, args, true);
      if (!violations.empty())
        return makeToolCallResult(s->mode, s->payload(args, violations), true);
      args = prefillOptionalStringParams(s->params, args);
    }

    const genemanager::CallLink call(s->wasm_context, rc.context());
    base::ContextPtr ctx = WithRequestToolMetadata(call.context(), rc);
    if (s->always_progress || rc.task_augmented()) {
      ctx = genemanager::WithTaskProgress(ctx, RequestProgressFunc(rc));
    }

    const auto start = std::chrono::steady_clock::now();
    base::Result<schemas::OrluneToolResponse> response = s->execute(ctx, s->index, args);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (stats) {
      std::lock_guard lock(*s->lock);
      stats->time_total += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    }

    if (!response.ok()) {
      return makeToolCallResult(s->mode, ToolAnswer(false, response.error().message(), ""), true);
    }
    const schemas::OrluneToolResponse& r = *response;
    // A gene that reports failure still has its result and data passed on; only the error flag
    // differs.
    return makeToolCallResult(s->mode, ToolAnswer(r.success, r.result, r.data), !r.success);
  };
}

}  // namespace mcpservermanager
