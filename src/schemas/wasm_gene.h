// The record of one loaded gene.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "schemas/gene_setting.h"
#include "schemas/stats.h"
#include "schemas/wasm_handles.h"

namespace schemas {

// Not copyable: it owns a lock and handle slots. Held by shared pointer by the
// gene registry and by every item the gene offers, so it lives as long as a
// call of one of its items can still reach it. It has no JSON form.
struct WASMGene {
  std::string file_name;
  std::string version;  // from the manifest; not carried into the registered record
  std::string author;   // as version
  std::string description;
  // The temporary instance that registration reads the gene's getters from.
  HandleSlot<WasmModuleInstance> wasm_module;
  // The base call context every call of the gene starts from.
  base::ContextPtr wasm_context;
  HandleSlot<WasmRuntime> wasm_runtime;
  HandleSlot<WasmCompiledModule> compiled_module;
  std::string data_space;
  std::string name;
  // Item name to the item's index in the gene's exports.
  std::map<std::string, std::uint32_t> tools;
  std::map<std::string, std::uint32_t> prompts;
  std::map<std::string, std::uint32_t> resources;
  std::map<std::string, std::uint32_t> tasks;
  // Host functions the module can reach.
  std::set<std::string> imports_called;
  // Permission category to the letters the reached host functions declare.
  std::map<std::string, std::set<std::string>> permissions_needed;
  std::string secrets_description;
  std::vector<std::string> secrets;
  std::string settings_description;
  std::map<std::string, GeneSetting> settings;

  // Guards the five statistics maps (not the counters inside the records).
  mutable std::shared_mutex stats_lock;
  std::map<std::string, std::shared_ptr<ToolStats>> tool_stats;
  std::map<std::string, std::shared_ptr<PromptStats>> prompt_stats;
  std::map<std::string, std::shared_ptr<ResourceStats>> resource_stats;
  std::map<std::string, std::shared_ptr<FlowStats>> flow_stats;
  std::map<std::string, std::shared_ptr<TaskStats>> task_stats;

  WASMGene() = default;
  WASMGene(const WASMGene&) = delete;
  WASMGene& operator=(const WASMGene&) = delete;

  // Closes the module instance, the compiled module and the runtime, in that
  // order, each only when present, and clears its slot; close errors are
  // ignored. Safe to call twice or from two threads: each object is closed
  // once.
  void Close(const base::ContextPtr& ctx);
};

using WASMGenePtr = std::shared_ptr<WASMGene>;

}  // namespace schemas
