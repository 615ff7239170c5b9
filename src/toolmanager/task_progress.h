// Progress of task tools called through the tool manager: a caller puts a sink into the
// call's context and hears of each change of a task's status.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"

namespace toolmanager {

struct TaskProgressUpdate {
  std::string TaskID;
  std::string ToolName;  // the tool's own, unprefixed name
  std::string Status;    // "working" when the server gave none
  std::string Message;
};

using TaskProgressSink = std::function<void(const TaskProgressUpdate&)>;

// `ctx` itself for an empty sink, else a child carrying it.
base::ContextPtr WithTaskProgressSink(const base::ContextPtr& ctx, TaskProgressSink sink);
// The sink the context carries, when it carries a non-empty one.
std::optional<TaskProgressSink> taskProgressSinkFromContext(const base::ContextPtr& ctx);

}  // namespace toolmanager
