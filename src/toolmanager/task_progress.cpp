/*
 * Carries a progress sink as a context value under one file-local key, so a call needs no extra
 * parameter for it.
 */
#include "toolmanager/task_progress.h"

namespace toolmanager {
namespace {

const base::ContextKey<TaskProgressSink> taskProgressSinkContextKey("task progress sink");

}  // namespace

base::ContextPtr WithTaskProgressSink(const base::ContextPtr& ctx, TaskProgressSink sink) {
  if (!sink) return ctx;
  return base::WithValue(ctx, taskProgressSinkContextKey, std::move(sink));
}

std::optional<TaskProgressSink> taskProgressSinkFromContext(const base::ContextPtr& ctx) {
  if (!ctx) return std::nullopt;
  const TaskProgressSink* sink = ctx->Value(taskProgressSinkContextKey);
  // A std::function can be stored and still be empty; both cases count as no sink.
  if (!sink || !*sink) return std::nullopt;
  return *sink;
}

}  // namespace toolmanager
