/*
 * Turns a registry entry for a gene tool or task into the pair a protocol engine takes: a tool
 * record and a call handler. Both builders go through one template that copies the entry and fills
 * a GeneCallSpec from it. They then set the kind, and for tasks the progress rule, before
 * GeneCallHandler makes the handler from the finished spec.
 */
#include "mcpservermanager/server_tool.h"

#include "mcpservermanager/gene_call.h"
#include "mcpservermanager/item_stats.h"
#include "mcpservermanager/tool_record.h"

namespace mcpservermanager {
namespace {

// What tools and tasks share: the handler holds its own copy of the entry.
template <typename Item, typename Stats, typename Payload>
GeneCallSpec SpecOf(int mode, const Item& item, std::uint32_t index,
                    std::shared_ptr<std::mutex> lock, Stats stats, Payload payload) {
  // Both closures below share this one const copy, so they stay valid after the caller's entry is
  // gone and do not see later changes to it.
  auto entry = std::make_shared<const Item>(item);
  GeneCallSpec spec;
  spec.mode = mode;
  spec.name = item.name;
  spec.params = item.params;
  spec.wasm_context = item.wasm_context;
  // Read once, when the handler is built. An entry without a runtime still gets a handler, whose
  // calls answer "tool not initialized".
  spec.has_runtime = item.wasm_runtime != nullptr;
  spec.index = index;
  spec.execute = item.wasm_execute_func;
  spec.lock = std::move(lock);
  spec.stats = [entry, stats] { return stats(*entry); };
  spec.payload = [entry, payload](const schemas::CallParams& args,
                                  const std::vector<toolParamViolation>& violations) {
    return payload(args, violations, *entry);
  };
  return spec;
}

}  // namespace

ServerTool NewServerTool(int mode, const schemas::MCPTool& tool,
                         registrymanager::Registries& registries) {
  GeneCallSpec spec = SpecOf(
      mode, tool, tool.wasm_tool_idx, registries.GetToolLock(tool.name),
      [](const schemas::MCPTool& t) { return ensureToolStats(t); },
      [](const auto& args, const auto& violations, const schemas::MCPTool& t) {
        return buildToolParamValidationPayload(args, violations, t);
      });
  spec.kind = "tool";
  return {ServerToolRecord(mode, tool), GeneCallHandler(std::move(spec))};
}

ServerTool NewServerTaskTool(int mode, const schemas::MCPTask& task,
                             registrymanager::Registries& registries) {
  GeneCallSpec spec = SpecOf(
      mode, task, task.wasm_task_idx, registries.GetTaskLock(task.name),
      [](const schemas::MCPTask& t) { return ensureTaskStats(t); },
      [](const auto& args, const auto& violations, const schemas::MCPTask& t) {
        return buildTaskParamValidationPayload(args, violations, t);
      });
  spec.kind = "task";
  // Tools leave this at its default, so they get a callback only in a task-augmented call.
  spec.always_progress = true;
  return {ServerTaskRecord(mode, task), GeneCallHandler(std::move(spec))};
}

}  // namespace mcpservermanager
