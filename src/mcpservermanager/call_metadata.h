// What a served call puts into the call context of the work it runs: the request's
// tool metadata, and the progress callback of task calls.
#pragma once

#include <optional>

#include "base/context.h"
#include "genemanager/call_context.h"
#include "platform/mcp/server.h"

namespace mcpservermanager {

// The request's "_meta" without its progress token, none when nothing else is in it.
//
// The in-process link (flows) may set every key. A remote client may not name the keys
// the server owns: "session_id" is always its own session's id (absent for a request
// without a session), so that it cannot reach another session's data, and "permissions"
// is dropped, so that it cannot lift the URL policy a flow would set.
std::optional<genemanager::ToolMetadata> RequestToolMetadata(
    const platform::mcp::RequestContext& rc);

// `ctx` with the request's tool metadata, when there is any.
base::ContextPtr WithRequestToolMetadata(const base::ContextPtr& ctx,
                                         const platform::mcp::RequestContext& rc);

// The progress callback of a call: a status message that is not blank goes to the task
// the request runs as, and with a progress token "notifications/progress" goes to the
// client (total 1, the message only when it is not blank). Failures to send are ignored.
genemanager::TaskProgressFunc RequestProgressFunc(const platform::mcp::RequestContext& rc);

}  // namespace mcpservermanager
