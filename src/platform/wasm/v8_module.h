// The engine's side of a compiled module.
#pragma once

#include <v8-wasm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/wasm/rewrite/prepare.h"
#include "platform/wasm/wasm.h"

namespace platform::wasm::v8impl {

class ModuleImpl final : public Module {
 public:
  ModuleImpl(rewrite::PreparedModule prepared, const v8::CompiledWasmModule& compiled);

  const std::vector<ImportInfo>& imports() const override { return imports_; }
  const std::vector<ExportInfo>& exports() const override { return exports_; }
  const ExportInfo* FindExport(std::string_view name) const override { return Find(name).info; }
  // The export `name` and where its function or global sits (FunctionSlot, GlobalSlot): the one
  // lookup a call makes.
  struct FoundExport {
    const ExportInfo* info = nullptr;
    std::optional<std::uint32_t> slot;
  };
  FoundExport Find(std::string_view name) const {
    auto it = export_index_.find(name);
    if (it == export_index_.end()) return {};
    return {&exports_[it->second], export_slots_[it->second]};
  }
  std::optional<std::vector<std::uint32_t>> ImportsReachedFrom(
      std::string_view name) const override;

  // Unique in the process, never reused: the key of the per-thread caches.
  std::uint64_t id() const { return id_; }
  const v8::CompiledWasmModule& compiled() const { return *compiled_; }
  bool has_memory() const { return has_memory_; }
  std::uint32_t memory_min_pages() const { return memory_min_pages_; }
  std::uint32_t memory_max_pages() const { return memory_max_pages_; }
  bool has_start() const { return has_start_; }
  // Whether instances are put back with rewrite::kResetExport and reused.
  bool resettable() const { return resettable_; }
  // Whether instances can keep their state after start code and return to it
  // (rewrite::kSaveExport, rewrite::kRestoreExport).
  bool snapshots() const { return snapshots_; }
  // The host imports that calls of the module's function imports go through.
  const std::vector<rewrite::DispatchImport>& dispatch() const { return dispatch_; }
  // Where the function exported as `name` sits in the exports table.
  std::optional<std::uint32_t> FunctionSlot(std::string_view name) const {
    auto it = function_slots_.find(name);
    return it == function_slots_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  // Whether the function of `slot` is called through the entry export (rewrite::kCallExport).
  bool EntryServes(std::uint32_t slot) const {
    return slot < entry_slots_.size() && entry_slots_[slot];
  }
  std::uint32_t entry_params() const { return entry_params_; }
  std::uint32_t fill_slot() const { return fill_slot_; }
  // Where the function that returns the exported global `name` sits.
  std::optional<std::uint32_t> GlobalSlot(std::string_view name) const {
    auto it = global_slots_.find(name);
    return it == global_slots_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }

  // For maps looked up by name on every call; a gene exports hundreds of functions.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };

 private:
  std::uint64_t id_;
  std::optional<v8::CompiledWasmModule> compiled_;
  std::vector<ImportInfo> imports_;
  std::vector<ExportInfo> exports_;
  std::vector<std::optional<std::uint32_t>> export_slots_;  // by position in exports_
  // By position in exports_: whether the imports that the export reaches are known, and which,
  // as a bit per import in reach_words_ words per export. A list of numbers per export took most
  // of a module's memory: a gene has hundreds of exports and a hundred imports.
  std::vector<bool> reach_known_;
  std::vector<std::uint64_t> reach_bits_;
  std::size_t reach_words_;
  // By name, into exports_ (which never changes after construction).
  std::unordered_map<std::string_view, std::size_t> export_index_;
  bool has_memory_;
  std::uint32_t memory_min_pages_;
  std::uint32_t memory_max_pages_;
  bool has_start_;
  bool resettable_;
  bool snapshots_;
  std::vector<rewrite::DispatchImport> dispatch_;
  using Slots = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;
  Slots function_slots_;
  Slots global_slots_;
  std::vector<bool> entry_slots_;
  std::uint32_t entry_params_;
  std::uint32_t fill_slot_;
};

}  // namespace platform::wasm::v8impl
