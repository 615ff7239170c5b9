#include "mcpservermanager/gene_call.h"

#include <chrono>

#include "mcpservermanager/call_metadata.h"
#include "mcpservermanager/tool_answer.h"
#include "mcpservermanager/tool_params.h"

namespace mcpservermanager {
namespace {

// Ends a call's context when its request's context ends, for as long as it lives, and once
// more when it goes (so that nothing below the call outlives it).
class EndWithRequest {
 public:
  EndWithRequest(base::ContextPtr request, base::CancelFunc end)
      : request_(std::move(request)), end_(std::move(end)) {
    if (request_) link_ = request_->OnDone(end_);
  }
  ~EndWithRequest() {
    if (request_) request_->RemoveOnDone(link_);
    end_();
  }
  EndWithRequest(const EndWithRequest&) = delete;
  EndWithRequest& operator=(const EndWithRequest&) = delete;

 private:
  base::ContextPtr request_;
  base::CancelFunc end_;
  std::uint64_t link_ = 0;
};

}  // namespace

platform::mcp::ToolHandler GeneCallHandler(GeneCallSpec spec) {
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
      if (stats) ++stats->calls;
    }

    schemas::CallParams args = requestToToolInput(arguments);
    if (!s->params.empty()) {
      auto violations = validateStringToolParams(s->params, args, true);
      if (!violations.empty())
        return makeToolCallResult(s->mode, s->payload(args, violations), true);
      args = prefillOptionalStringParams(s->params, args);
    }

    // The gene's own context (its values and deadlines), ended also with the request: a
    // client that cancels the call, or goes away before its answer, or a task that is
    // cancelled, stops the instance instead of leaving it to run to its deadline.
    auto [call_ctx, end_call] = base::WithCancel(s->wasm_context);
    const EndWithRequest end_with_request(rc.context(), end_call);
    base::ContextPtr ctx = WithRequestToolMetadata(call_ctx, rc);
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
    return makeToolCallResult(s->mode, ToolAnswer(r.success, r.result, r.data), !r.success);
  };
}

}  // namespace mcpservermanager
