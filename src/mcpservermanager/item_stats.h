// The statistics record of a gene item, made in its gene's maps on first use.
#pragma once

#include <chrono>
#include <memory>

#include "schemas/items.h"

namespace mcpservermanager {

// None when the item has no gene; else the record of its name, made under the write
// lock of the gene's StatsLock when missing.
std::shared_ptr<schemas::ToolStats> ensureToolStats(const schemas::MCPTool& tool);
std::shared_ptr<schemas::TaskStats> ensureTaskStats(const schemas::MCPTask& task);
std::shared_ptr<schemas::PromptStats> ensurePromptStats(const schemas::MCPPrompt& prompt);
std::shared_ptr<schemas::ResourceStats> ensureResourceStats(const schemas::MCPResource& resource);

// Runs `call`, counting it in `stats` (when there is a record) with atomic additions:
// one call before, the nanoseconds it took after.
template <typename F>
auto CountedCall(const std::shared_ptr<schemas::CallStats>& stats, F&& call) {
  if (stats) ++stats->calls;
  const auto start = std::chrono::steady_clock::now();
  auto result = std::forward<F>(call)();
  if (stats) {
    stats->time_total += std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  }
  return result;
}

}  // namespace mcpservermanager
