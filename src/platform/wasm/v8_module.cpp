/*
 * Turns WebAssembly bytes into a module that threads can share. Compile takes the calling thread's
 * engine, has the bytes rewritten, compiles the rewritten form in V8 and passes the prepared
 * description and the compiled module to ModuleImpl. The constructor flattens that description
 * into vectors that run parallel by export position, plus an index from name to position. A
 * ModuleImpl does not change after construction, and the id counter is the one piece of state that
 * modules share.
 */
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

// One type that is not a number makes the whole signature nullopt. A function with no parameters
// and no results still gets an empty signature, so the two cases stay apart.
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

// Carries the number over unchecked, so both enums must list their kinds in the same order.
ExternKind KindOf(rewrite::ExternKind kind) {
  return static_cast<ExternKind>(static_cast<std::uint8_t>(kind));
}

// fetch_add returns the value before the increment, so concurrent compiles get distinct ids,
// starting at 1.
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
  // Rounds up to whole 64-bit words per export: 64 imports take 1, 100 take 2 and none take 0.
  reach_words_ = (prepared.imports.size() + 63) / 64;
  // Kept for the module's life, a hundred genes at once: no room to grow into.
  imports_.reserve(prepared.imports.size());
  exports_.reserve(prepared.exports.size());
  reach_known_.reserve(prepared.exports.size());
  reach_bits_.reserve(prepared.exports.size() * reach_words_);
  export_slots_.reserve(prepared.exports.size());
  for (const auto& i : prepared.imports) {
    imports_.push_back(
        ImportInfo{i.module, i.name, KindOf(i.kind),
                   i.kind == rewrite::ExternKind::kFunc ? SignatureOf(i.sig) : std::nullopt});
  }
  for (auto& e : prepared.exports) {
    // Skipped before anything is pushed, so the vectors kept by export position stay aligned and
    // FindExport does not know this name.
    if (e.name == rewrite::kStartExport) continue;
    ExportInfo info{e.name, KindOf(e.kind), std::nullopt, std::nullopt, e.global_mutable};
    if (e.kind == rewrite::ExternKind::kFunc) info.sig = SignatureOf(e.sig);
    if (e.kind == rewrite::ExternKind::kGlobal) info.global_type = TypeOf(e.global_type);
    exports_.push_back(std::move(info));
    reach_known_.push_back(e.imports_reached.has_value());
    // The new words start at zero, and the pointer is taken after the resize. Import 70 then sets
    // bit 6 of the second word.
    reach_bits_.resize(reach_bits_.size() + reach_words_);
    std::uint64_t* bits = reach_bits_.data() + reach_bits_.size() - reach_words_;
    if (e.imports_reached) {
      for (std::uint32_t i : *e.imports_reached) {
        if (i < prepared.imports.size()) bits[i / 64] |= std::uint64_t{1} << (i % 64);
      }
    }
  }
  // The first of equal names wins, as a scan would find it.
  for (std::size_t i = 0; i < exports_.size(); ++i) {
    // The keys are views of the strings inside exports_, so indexing waits until that vector is
    // full: growing it could move the names and leave the keys dangling.
    export_index_.emplace(exports_[i].name, i);
    export_slots_.push_back(exports_[i].kind == ExternKind::kGlobal
                                ? GlobalSlot(exports_[i].name)
                                : FunctionSlot(exports_[i].name));
  }
}

// An empty vector means the export is known to reach no import; nullopt means the name is not
// exported or its reach is unknown. Scanning the bits from 0 up gives the ascending order.
std::optional<std::vector<std::uint32_t>> ModuleImpl::ImportsReachedFrom(
    std::string_view name) const {
  auto it = export_index_.find(name);
  if (it == export_index_.end() || !reach_known_[it->second]) return std::nullopt;
  std::vector<std::uint32_t> reached;
  const std::uint64_t* bits = reach_bits_.data() + it->second * reach_words_;
  for (std::uint32_t i = 0; i < imports_.size(); ++i) {
    if (bits[i / 64] >> (i % 64) & 1) reached.push_back(i);
  }
  return reached;
}

}  // namespace platform::wasm::v8impl

namespace platform::wasm {

base::Result<ModulePtr> Compile(std::span<const std::uint8_t> wasm, const ModuleLimits& limits) {
  v8impl::ThreadEngine* engine = TRY(v8impl::ThreadEngine::Current());
  rewrite::PreparedModule prepared = TRY(detail::PrepareKept(
      wasm, rewrite::Limits{limits.max_memory_pages, limits.max_table_elements},
      [engine](std::span<const std::uint8_t> bytes) { return engine->Validates(bytes); }));
  v8::Isolate* isolate = engine->isolate();
  v8::HandleScope scope(isolate);
  // Has to exist before the compile, so that an exception the engine throws is held here and its
  // text can become the error.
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
