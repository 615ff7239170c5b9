#include "platform/wasm/v8_module.h"

#include <atomic>

#include "platform/wasm/module_cache.h"
#include "platform/wasm/v8_engine.h"

namespace platform::wasm::v8impl {
namespace {

std::optional<ValType> TypeOf(rewrite::ValueKind kind) {
  switch (kind) {
    case rewrite::ValueKind::kI32:
      return ValType::kI32;
    case rewrite::ValueKind::kI64:
      return ValType::kI64;
    case rewrite::ValueKind::kF32:
      return ValType::kF32;
    case rewrite::ValueKind::kF64:
      return ValType::kF64;
    case rewrite::ValueKind::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Signature> SignatureOf(const rewrite::FuncSig& sig) {
  Signature out;
  for (auto k : sig.params) {
    auto t = TypeOf(k);
    if (!t) return std::nullopt;
    out.params.push_back(*t);
  }
  for (auto k : sig.results) {
    auto t = TypeOf(k);
    if (!t) return std::nullopt;
    out.results.push_back(*t);
  }
  return out;
}

ExternKind KindOf(rewrite::ExternKind kind) {
  return static_cast<ExternKind>(static_cast<std::uint8_t>(kind));
}

std::atomic<std::uint64_t> g_next_module_id{1};

}  // namespace

ModuleImpl::ModuleImpl(rewrite::PreparedModule prepared, const v8::CompiledWasmModule& compiled)
    : id_(g_next_module_id.fetch_add(1)),
      compiled_(compiled),
      has_memory_(prepared.has_memory),
      memory_min_pages_(prepared.memory_min_pages),
      memory_max_pages_(prepared.memory_max_pages),
      has_start_(prepared.has_start),
      resettable_(prepared.resettable),
      snapshots_(prepared.snapshots),
      dispatch_(std::move(prepared.dispatch)),
      function_slots_(prepared.function_slots.begin(), prepared.function_slots.end()),
      global_slots_(prepared.global_slots.begin(), prepared.global_slots.end()),
      entry_slots_(std::move(prepared.entry_slots)),
      entry_params_(prepared.entry_params),
      fill_slot_(prepared.fill_slot) {
  for (const auto& i : prepared.imports) {
    imports_.push_back(
        ImportInfo{i.module, i.name, KindOf(i.kind),
                   i.kind == rewrite::ExternKind::kFunc ? SignatureOf(i.sig) : std::nullopt});
  }
  for (auto& e : prepared.exports) {
    if (e.name == rewrite::kStartExport) continue;
    ExportInfo info{e.name, KindOf(e.kind), std::nullopt, std::nullopt, e.global_mutable};
    if (e.kind == rewrite::ExternKind::kFunc) info.sig = SignatureOf(e.sig);
    if (e.kind == rewrite::ExternKind::kGlobal) info.global_type = TypeOf(e.global_type);
    exports_.push_back(std::move(info));
    imports_reached_.push_back(std::move(e.imports_reached));
  }
  // The first of equal names wins, as a scan would find it.
  for (std::size_t i = 0; i < exports_.size(); ++i)
    export_index_.emplace(exports_[i].name, i);
}

}  // namespace platform::wasm::v8impl

namespace platform::wasm {

base::Result<ModulePtr> Compile(std::span<const std::uint8_t> wasm, const ModuleLimits& limits) {
  rewrite::PreparedModule prepared = TRY(detail::PrepareKept(
      wasm, rewrite::Limits{limits.max_memory_pages, limits.max_table_elements}));
  v8impl::ThreadEngine* engine = TRY(v8impl::ThreadEngine::Current());
  v8::Isolate* isolate = engine->isolate();
  v8::HandleScope scope(isolate);
  v8::TryCatch tc(isolate);
  v8::Local<v8::WasmModuleObject> object;
  if (!v8::WasmModuleObject::Compile(isolate, {prepared.bytes.data(), prepared.bytes.size()})
           .ToLocal(&object)) {
    std::string text = "the engine refused the module";
    if (tc.HasCaught()) text = *v8::String::Utf8Value(isolate, tc.Exception());
    return base::Error(text);
  }
  prepared.bytes = {};
  auto module =
      std::make_shared<const v8impl::ModuleImpl>(std::move(prepared), object->GetCompiledModule());
  return ModulePtr(module);
}

}  // namespace platform::wasm
