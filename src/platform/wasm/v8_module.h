// The engine's side of a compiled module.
#pragma once

#include <v8-wasm.h>

#include <cstdint>
#include <optional>

#include "platform/wasm/rewrite/prepare.h"
#include "platform/wasm/wasm.h"

namespace platform::wasm::v8impl {

class ModuleImpl final : public Module {
 public:
  ModuleImpl(rewrite::PreparedModule prepared, const v8::CompiledWasmModule& compiled);

  const std::vector<ImportInfo>& imports() const override { return imports_; }
  const std::vector<ExportInfo>& exports() const override { return exports_; }

  // Unique in the process, never reused: the key of the per-thread caches.
  std::uint64_t id() const { return id_; }
  const v8::CompiledWasmModule& compiled() const { return *compiled_; }
  bool has_memory() const { return has_memory_; }
  std::uint32_t memory_min_pages() const { return memory_min_pages_; }
  std::uint32_t memory_max_pages() const { return memory_max_pages_; }
  bool has_start() const { return has_start_; }

 private:
  std::uint64_t id_;
  std::optional<v8::CompiledWasmModule> compiled_;
  std::vector<ImportInfo> imports_;
  std::vector<ExportInfo> exports_;
  bool has_memory_;
  std::uint32_t memory_min_pages_;
  std::uint32_t memory_max_pages_;
  bool has_start_;
};

}  // namespace platform::wasm::v8impl
