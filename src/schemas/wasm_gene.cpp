/*
 * Closes a gene's WebAssembly objects, emptying each slot before closing what it held.
 */
#include "schemas/wasm_gene.h"

namespace schemas {
namespace {

template <typename T>
void CloseSlot(HandleSlot<T>& slot, const base::ContextPtr& ctx) {
  // The exchange empties the slot under its lock, so racing closers can't both get the handle.
  if (auto handle = slot.exchange(nullptr)) (void)handle->Close(ctx);
}

}  // namespace

void WASMGene::Close(const base::ContextPtr& ctx) {
  CloseSlot(wasm_module, ctx);
  CloseSlot(compiled_module, ctx);
  CloseSlot(wasm_runtime, ctx);
}

}  // namespace schemas
