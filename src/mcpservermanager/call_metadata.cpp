/*
 * Carries data between a served request and the work it runs: request metadata goes into the call
 * context, and progress reports come back out to the task and the client.
 */
#include "mcpservermanager/call_metadata.h"

#include "mcpservermanager/arg_text.h"

namespace mcpservermanager {

std::optional<genemanager::ToolMetadata> RequestToolMetadata(
    const platform::mcp::RequestContext& rc) {
  genemanager::ToolMetadata metadata;
  if (rc.meta().is_object()) {
    for (const auto& [key, value] : rc.meta().items()) {
      if (key != "progressToken") metadata[key] = value;
    }
  }
  if (rc.peer() != platform::mcp::Peer::kInProcess) {
    metadata.erase("permissions");
    metadata.erase("session_id");
    if (!rc.session_id().empty()) metadata["session_id"] = rc.session_id();
  }
  // Tested after the removals, so a remote request that sent nothing but "permissions" counts as
  // having no metadata.
  if (metadata.empty()) return std::nullopt;
  return metadata;
}

base::ContextPtr WithRequestToolMetadata(const base::ContextPtr& ctx,
                                         const platform::mcp::RequestContext& rc) {
  auto metadata = RequestToolMetadata(rc);
  return metadata ? genemanager::WithToolMetadata(ctx, std::move(*metadata)) : ctx;
}

genemanager::TaskProgressFunc RequestProgressFunc(const platform::mcp::RequestContext& rc) {
  // Holds its own copy of rc, as the callback may run after the caller's reference has ended.
  return [rc](double progress, const std::string& message) {
    const bool blank = IsBlank(message);
    if (!blank) rc.SetTaskStatusMessage(message);
    // Comes after the status update, which a task gets even when the client gave no progress
    // token.
    if (rc.progress_token().is_null()) return;
    (void)rc.SendProgress(progress, 1.0, blank ? std::string() : message);
  };
}

}  // namespace mcpservermanager
