/*
 * Turns a compiled module into an instance that can be called, and makes used instances fit to be
 * handed out again. Instantiate takes an idle instance and restores or resets it, or creates a new
 * one, then runs start code and may keep the resulting state. Calls and global reads go through
 * one shared entry function where the module allows it, otherwise through a callable fetched once
 * per name. Memory access works on a cached pointer that is reread whenever the engine's epoch has
 * moved, so code that enters the module must raise the epoch before anyone touches memory again.
 */
#include "platform/wasm/v8_instance.h"

#include <algorithm>
#include <cstring>

#include "platform/wasm/v8_calls.h"
#include "platform/wasm/v8_engine.h"

namespace platform::wasm::v8impl {
namespace {

constexpr std::uint64_t kMaxKeptMemoryBytes = 1u << 20;
// Memory after start code is mostly zero even below its last byte that is not (a gene's data,
// heap and stack lie pages apart), and every call writes the kept state back: only blocks that
// hold something are kept, and a run goes on over a few zero blocks rather than break off.
constexpr std::uint64_t kKeptBlock = 64;
// With 64-byte blocks this is 256 bytes: a run ending at 128 still takes in a block at 384, while
// one at 448 starts a new run.
constexpr std::uint64_t kKeptGap = 4 * kKeptBlock;

// `length` must not exceed kKeptBlock, since the zeros compared against are just one block long.
bool IsZero(const std::uint8_t* bytes, std::uint64_t length) {
  static constexpr std::uint8_t kZeros[kKeptBlock] = {};
  return std::memcmp(bytes, kZeros, length) == 0;
}

Failure Misuse(std::string text) {
  return Failure{FailureKind::kError, std::move(text), 0};
}

}  // namespace

// Ties the instance to the constructing thread, which later calls are checked against. The handles
// live behind a pointer so that the destructor can abandon them as a whole.
InstanceImpl::InstanceImpl(ThreadEngine& engine, std::shared_ptr<const ModuleImpl> module,
                           HostModulesPtr host)
    : engine_(engine),
      module_(std::move(module)),
      host_(std::move(host)),
      handles_(std::make_unique<Handles>()),
      thread_(std::this_thread::get_id()) {
  ++engine_.live_instances;
}

InstanceImpl::~InstanceImpl() {
  if (std::this_thread::get_id() != thread_) {
    // The engine's handles may only be touched on their own thread: leave them rather than race.
    (void)handles_.release();  // NOLINT(bugprone-unused-return-value)
    // Returning here also leaves `live_instances` alone, since it is a plain int that belongs to
    // the other thread.
    return;
  }
  --engine_.live_instances;
  // The handle is empty for a module without memory, or when Create failed before it got one. The
  // memory goes back with the same page limit it was acquired with.
  if (!handles_->memory.IsEmpty()) {
    v8::HandleScope scope(engine_.isolate());
    engine_.ReleaseMemory(handles_->memory.Get(engine_.isolate()), module_->memory_max_pages());
  }
}

// The caller must have a HandleScope open, because the locals made here have none of their own.
// Exports that are missing leave their handles empty, and the other methods test for that to
// choose a path or to refuse.
base::Status InstanceImpl::Create(const base::ContextPtr& ctx,
                                  v8::Local<v8::WasmModuleObject> module_object,
                                  v8::Local<v8::Object> imports,
                                  v8::Local<v8::Object> host_namespace) {
  v8::Isolate* isolate = engine_.isolate();
  v8::Local<v8::Context> context = engine_.context();
  if (module_->has_memory()) {
    v8::Local<v8::WasmMemoryObject> memory =
        TRY(engine_.AcquireMemory(module_->memory_min_pages(), module_->memory_max_pages()));
    handles_->memory.Reset(isolate, memory);
    // Imports are read during instantiation, so the memory has to be in place first. The namespace
    // object is shared by the instances of one Linked, so this replaces the previous instance's
    // memory there; that instance stays bound to its own.
    host_namespace->Set(context, Str(isolate, rewrite::kMemoryImport), memory).Check();
  }
  CallScope scope(engine_, ctx, this);
  v8::TryCatch tc(isolate);
  v8::Local<v8::Value> args[] = {module_object, imports};
  v8::Local<v8::Object> instance;
  bool made = engine_.instance_constructor()->NewInstance(context, 2, args).ToLocal(&instance);
  // Raised before the outcome is looked at, so that a failed attempt also makes earlier memory
  // pointers stale.
  engine_.Ran();
  if (!made) return scope.Classify(tc).ToError();
  if (scope.recorded()) return scope.recorded()->ToError();
  v8::Local<v8::Value> exports;
  if (!instance->Get(context, Str(isolate, "exports")).ToLocal(&exports) || !exports->IsObject()) {
    return base::Error("the instance has no exports");
  }
  handles_->exports.Reset(isolate, exports.As<v8::Object>());
  v8::Local<v8::Value> table;
  if (exports.As<v8::Object>()
          ->Get(context, Str(isolate, rewrite::kExportsTable))
          .ToLocal(&table) &&
      table->IsObject()) {
    handles_->functions_table.Reset(isolate, table.As<v8::Object>());
  }
  v8::Local<v8::Value> entry;
  if (exports.As<v8::Object>()->Get(context, Str(isolate, rewrite::kCallExport)).ToLocal(&entry) &&
      entry->IsFunction()) {
    handles_->entry.Reset(isolate, entry.As<v8::Function>());
  }
  auto fetch = [&](std::string_view name, v8::Global<v8::Function>& into) {
    v8::Local<v8::Value> fn;
    if (exports.As<v8::Object>()->Get(context, Str(isolate, name)).ToLocal(&fn) &&
        fn->IsFunction()) {
      into.Reset(isolate, fn.As<v8::Function>());
    }
  };
  fetch(rewrite::kResetExport, handles_->reset);
  // Without snapshots both handles stay empty, which makes Keep return false and kept() stay
  // false.
  if (module_->snapshots()) {
    fetch(rewrite::kSaveExport, handles_->save);
    fetch(rewrite::kRestoreExport, handles_->restore);
  }
  return base::Ok();
}

// `fn` must not be empty; Keep and Restore check that beforehand. A failure recorded in the scope
// counts even when the function itself returned normally.
base::Status InstanceImpl::RunHostExport(const base::ContextPtr& ctx,
                                         const v8::Global<v8::Function>& fn) {
  v8::Isolate* isolate = engine_.isolate();
  v8::HandleScope handles(isolate);
  CallScope scope(engine_, ctx, this);
  v8::TryCatch tc(isolate);
  const bool ran =
      !fn.Get(isolate)->Call(engine_.context(), v8::Undefined(isolate), 0, nullptr).IsEmpty();
  engine_.Ran();
  if (!ran) return scope.Classify(tc).ToError();
  if (scope.recorded()) return scope.recorded()->ToError();
  return base::Ok();
}

// Runs the module's save function, then scans the whole memory and copies what is not zero.
// `kept_` is cleared first and set last, so that a return halfway leaves an instance that has to
// be reset rather than one with half a state. A module without memory is not kept, because Refresh
// fails for it.
bool InstanceImpl::Keep(const base::ContextPtr& ctx, std::vector<HostCall::SameAnswer> checks) {
  kept_ = false;
  kept_checks_ = std::move(checks);
  if (handles_->save.IsEmpty() || handles_->restore.IsEmpty() || !Refresh()) return false;
  // The second Refresh is needed because running the save function raised the epoch, and the scan
  // below reads through `data_` and `size_`.
  if (!RunHostExport(ctx, handles_->save).ok() || !Refresh()) return false;
  // ZeroMemory leaves every byte zero, so the runs that are not are all Restore writes back.
  kept_runs_.clear();
  kept_bytes_.clear();
  // The open run is the half-open range from `run_start` to `run_end`; equal ends mean that no run
  // is open, and flush then does nothing.
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;
  // Closes the open run, or drops everything once the total would pass the limit. With 1,048,000
  // bytes kept, a run of 640 makes 1,048,640, above 1,048,576, so Keep gives up. The length has
  // passed this check before it is narrowed to 32 bits.
  auto flush = [&] {
    if (run_end == run_start) return true;
    // Every idle instance of every thread holds its copy: start code that filled much of its
    // memory is run again instead.
    if (kept_bytes_.size() + (run_end - run_start) > kMaxKeptMemoryBytes) {
      kept_runs_.clear();
      kept_bytes_.clear();
      return false;
    }
    kept_runs_.emplace_back(static_cast<std::uint32_t>(run_start),
                            static_cast<std::uint32_t>(run_end - run_start));
    kept_bytes_.insert(kept_bytes_.end(), data_ + run_start, data_ + run_end);
    return true;
  };
  // Say the blocks at 0, 192 and 640 hold data. The first opens the run 0 to 64; 192 lies 128 past
  // its end, so the run grows to 256; 640 lies 384 past that, so (0, 256) is stored and a run from
  // 640 to 704 begins.
  for (std::uint64_t block = 0; block < size_; block += kKeptBlock) {
    const std::uint64_t end = std::min(size_, block + kKeptBlock);
    // A zero block does not close the run. The gap is judged when the next block with data turns
    // up, so zeros after the last one are not stored.
    if (IsZero(data_ + block, end - block)) continue;
    if (run_end != run_start && block - run_end <= kKeptGap) {
      run_end = end;
      continue;
    }
    if (!flush()) return false;
    run_start = block;
    run_end = end;
  }
  // The last run has no later block to close it.
  if (!flush()) return false;
  // Appending run by run can leave spare capacity, which an idle instance would hold on to.
  kept_bytes_.shrink_to_fit();
  kept_ = true;
  return true;
}

// With no checks this is true: the start code made no host calls, so there is nothing to ask
// again. The first answer that differs ends the search.
bool InstanceImpl::KeptStateHolds(const base::ContextPtr& ctx) const {
  return std::all_of(kept_checks_.begin(), kept_checks_.end(),
                     [&](const HostCall::SameAnswer& same) { return same(ctx); });
}

// Works only on zeroed memory, since bytes outside the kept runs are not written. The memory is
// filled first, then the module's restore function deals with the state that lies outside it.
base::Status InstanceImpl::Restore(const base::ContextPtr& ctx) {
  if (!kept()) return base::Error("the instance has no kept state");
  if (!kept_runs_.empty()) {
    // Runs are stored in ascending order without overlap, so if the last one fits, so do the
    // others. A last run of (640, 64) needs at least 704 bytes. The 64-bit sum cannot wrap.
    const auto& [last_offset, last_length] = kept_runs_.back();
    if (!Refresh() || size_ < std::uint64_t{last_offset} + last_length)
      return base::Error("the memory shrank");
    // `from` moves in step with the runs, because their bytes lie back to back without the gaps.
    const std::uint8_t* from = kept_bytes_.data();
    for (const auto& [offset, length] : kept_runs_) {
      std::memcpy(data_ + offset, from, length);
      from += length;
    }
  }
  return RunHostExport(ctx, handles_->restore);
}

// There are three outcomes: an error when the export is missing or the call fails, true when the
// module answers 0, and false for another answer. Instantiate replaces a used instance on false,
// but gives up if a new one answers so.
base::Result<bool> InstanceImpl::Reset(const base::ContextPtr& ctx) {
  v8::Isolate* isolate = engine_.isolate();
  v8::HandleScope handles(isolate);
  if (handles_->reset.IsEmpty()) return base::Error("the module cannot be reset");
  CallScope scope(engine_, ctx, this);
  v8::TryCatch tc(isolate);
  v8::Local<v8::Value> result;
  const bool ran = handles_->reset.Get(isolate)
                       ->Call(engine_.context(), v8::Undefined(isolate), 0, nullptr)
                       .ToLocal(&result);
  engine_.Ran();
  if (!ran) return scope.Classify(tc).ToError();
  if (scope.recorded()) return scope.recorded()->ToError();
  return result->IsInt32() && result.As<v8::Int32>()->Value() == 0;
}

// The limit is compared with the present size, so an instance whose memory grew past it in use is
// turned down. No memory at all counts as zeroed. The epoch stays as it is, because clearing bytes
// neither moves nor resizes the buffer.
bool InstanceImpl::ZeroMemory() {
  if (std::this_thread::get_id() != thread_) return false;
  if (handles_->memory.IsEmpty()) return true;
  v8::HandleScope handles(engine_.isolate());
  v8::Local<v8::ArrayBuffer> buffer = handles_->memory.Get(engine_.isolate())->Buffer();
  if (buffer->ByteLength() > Options().pooled_memory_max_bytes) return false;
  std::memset(buffer->Data(), 0, buffer->ByteLength());
  return true;
}

// `argv` must have room for entry_params() + 1 values. With three entry parameters, slot 5 and the
// single argument 7, it becomes 5, 7, 0, 0.
void InstanceImpl::EntryArgs(std::uint32_t slot, std::span<const Value> args,
                             v8::Local<v8::Value>* argv) {
  v8::Isolate* isolate = engine_.isolate();
  argv[0] = v8::Integer::NewFromUnsigned(isolate, slot);
  for (std::uint32_t i = 0; i < module_->entry_params(); ++i)
    argv[i + 1] = v8::Integer::New(isolate, i < args.size() ? args[i].i32() : 0);
}

// Gets a callable in two steps: it calls the entry with the fill slot and the wanted slot as
// argument, then reads element 0 of the exports table. For slot 12 and two entry parameters, the
// entry receives the fill slot, 12 and 0. Failures are not remembered, so a later call tries
// again.
v8::MaybeLocal<v8::Function> InstanceImpl::FunctionAt(std::string_view name,
                                                      std::optional<std::uint32_t> slot) {
  v8::Isolate* isolate = engine_.isolate();
  auto cached = handles_->functions.find(name);
  if (cached != handles_->functions.end()) return cached->second.Get(isolate);
  // The engine makes the callable object only now, for this function alone: the exports table's
  // one element is set to it, then read.
  if (!slot || handles_->functions_table.IsEmpty() || handles_->entry.IsEmpty()) return {};
  v8::Local<v8::Context> context = engine_.context();
  std::vector<v8::Local<v8::Value>> fill_args(module_->entry_params() + 1);
  const Value target = Value::I32(static_cast<std::int32_t>(*slot));
  EntryArgs(module_->fill_slot(), std::span<const Value>(&target, 1), fill_args.data());
  v8::Local<v8::Value> element[] = {v8::Integer::New(isolate, 0)};
  v8::Local<v8::Value> value;
  // Catches whatever either call throws, so the caller sees just an empty result and words the
  // error itself.
  v8::TryCatch tc(isolate);
  if (handles_->entry.Get(isolate)
          ->Call(context, v8::Undefined(isolate), static_cast<int>(fill_args.size()),
                 fill_args.data())
          .IsEmpty() ||
      !engine_.table_get()
           ->Call(context, handles_->functions_table.Get(isolate), 1, element)
           .ToLocal(&value) ||
      !value->IsFunction()) {
    return {};
  }
  v8::Local<v8::Function> fn = value.As<v8::Function>();
  // A Global outlives the caller's HandleScope, so later calls under this name skip both steps.
  handles_->functions.emplace(std::string(name), v8::Global<v8::Function>(isolate, fn));
  return fn;
}

// Checks thread, context, export and arguments before any engine work, then picks the shared entry
// or the function's own callable, and finally converts the results by the declared signature.
CallResult InstanceImpl::Call(const base::ContextPtr& ctx, std::string_view name,
                              std::span<const Value> args) {
  if (std::this_thread::get_id() != thread_)
    return Misuse("instance used on a thread other than its own");
  if (ctx->Done()) return ContextFailure(ctx);
  const ModuleImpl::FoundExport found = module_->Find(name);
  const ExportInfo* e = found.info;
  // The start function is reached under a name of the rewrite and need not have export info, so it
  // gets an empty signature here and its slot from FunctionSlot below.
  bool internal_start = name == rewrite::kStartExport && module_->has_start();
  if (!internal_start && (e == nullptr || e->kind != ExternKind::kFunc)) {
    return Misuse("function " + std::string(name) + " not exported");
  }
  static const Signature kNoArgs;
  const Signature* sig = internal_start ? &kNoArgs : (e->sig ? &*e->sig : nullptr);
  if (sig == nullptr)
    return Misuse("function " + std::string(name) + " has non-numeric parameters or results");
  // Count and types are checked here because the engine would not complain: a call from its script
  // side fills in missing arguments, ignores extra ones and converts numbers.
  if (args.size() != sig->params.size()) {
    return Misuse("function " + std::string(name) + " takes " + std::to_string(sig->params.size()) +
                  " arguments, got " + std::to_string(args.size()));
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].type() != sig->params[i]) {
      return Misuse("function " + std::string(name) + " argument " + std::to_string(i) +
                    " must be " + std::string(Name(sig->params[i])));
    }
  }

  v8::Isolate* isolate = engine_.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = engine_.context();
  const std::optional<std::uint32_t> slot = e != nullptr ? found.slot : module_->FunctionSlot(name);
  // The entry saves making a callable object for each function. If one of these conditions fails,
  // FunctionAt supplies the function's own.
  const bool through_entry = slot && module_->EntryServes(*slot) && !handles_->entry.IsEmpty();
  v8::Local<v8::Function> fn;
  if (through_entry) {
    fn = handles_->entry.Get(isolate);
  } else if (!FunctionAt(name, slot).ToLocal(&fn)) {
    return Misuse("function " + std::string(name) + " not exported");
  }

  // The entry takes its full parameter list whatever the target needs: with four entry parameters,
  // a function of one argument is still called with five values.
  const std::size_t argc = through_entry ? module_->entry_params() + 1 : args.size();
  constexpr std::size_t kInline = 8;
  v8::Local<v8::Value> inline_argv[kInline];
  std::vector<v8::Local<v8::Value>> heap_argv;
  v8::Local<v8::Value>* argv = inline_argv;
  // Up to eight values stay on the stack; a ninth moves them all to the vector, which is declared
  // outside this block because `argv` points into it during the call.
  if (argc > kInline) {
    heap_argv.resize(argc);
    argv = heap_argv.data();
  }
  if (through_entry) {
    EntryArgs(*slot, args, argv);
  } else {
    for (std::size_t i = 0; i < args.size(); ++i)
      argv[i] = ToEngine(isolate, args[i]);
  }

  CallScope scope(engine_, ctx, this);
  v8::TryCatch tc(isolate);
  v8::MaybeLocal<v8::Value> maybe =
      fn->Call(context, v8::Undefined(isolate), static_cast<int>(argc), argv);
  // Must come before the early returns: a call that trapped may already have grown the memory, and
  // the cached pointer would be stale.
  engine_.Ran();
  v8::Local<v8::Value> result;
  if (!maybe.ToLocal(&result)) return scope.Classify(tc);
  // Wasm can return normally although a failure was recorded during the call, so the result is not
  // used until this has been ruled out.
  if (scope.recorded()) return *scope.recorded();

  std::vector<Value> values;
  // The engine hands back a single result as the value itself and several as an array. For a
  // function without results, whatever came back is ignored and the list stays empty.
  if (sig->results.size() == 1) {
    auto v = FromEngine(context, result, sig->results[0]);
    if (!v) return Misuse("function " + std::string(name) + " returned a value of the wrong type");
    values.push_back(*v);
  } else if (sig->results.size() > 1) {
    if (!result->IsArray())
      return Misuse("function " + std::string(name) + " returned no list of results");
    auto list = result.As<v8::Array>();
    for (std::uint32_t i = 0; i < sig->results.size(); ++i) {
      v8::Local<v8::Value> item;
      std::optional<Value> v;
      if (list->Get(context, i).ToLocal(&item)) v = FromEngine(context, item, sig->results[i]);
      if (!v)
        return Misuse("function " + std::string(name) + " returned a value of the wrong type");
      values.push_back(*v);
    }
  }
  return values;
}

// Reads a global by calling a getter inside the module. The value of an immutable one is
// remembered by the address of its export info, so this relies on Find returning the same pointer
// for the same name.
base::Result<Value> InstanceImpl::Global(std::string_view name) {
  if (std::this_thread::get_id() != thread_)
    return base::Error("instance used on a thread other than its own");
  const ModuleImpl::FoundExport found = module_->Find(name);
  const ExportInfo* e = found.info;
  if (e == nullptr || e->kind != ExternKind::kGlobal)
    return base::Error("global " + std::string(name) + " not exported");
  if (!e->global_type) return base::Error("global " + std::string(name) + " is not a number");
  if (!e->global_mutable) {
    for (const auto& [known, value] : constants_) {
      if (known == e) return value;
    }
  }
  v8::Isolate* isolate = engine_.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = engine_.context();
  // The module returns the value from a function of its own (see rewrite::Prepare).
  const std::optional<std::uint32_t> slot = found.slot;
  v8::Local<v8::Value> value;
  v8::TryCatch tc(isolate);
  if (slot && module_->EntryServes(*slot) && !handles_->entry.IsEmpty()) {
    std::vector<v8::Local<v8::Value>> argv(module_->entry_params() + 1);
    // A getter takes no arguments, so after the slot come only zeros.
    EntryArgs(*slot, {}, argv.data());
    if (!handles_->entry.Get(isolate)
             ->Call(context, v8::Undefined(isolate), static_cast<int>(argv.size()), argv.data())
             .ToLocal(&value)) {
      return base::Error("global " + std::string(name) + " cannot be read");
    }
  } else {
    v8::Local<v8::Function> getter;
    if (!FunctionAt(name, slot).ToLocal(&getter) ||
        !getter->Call(context, v8::Undefined(isolate), 0, nullptr).ToLocal(&value)) {
      return base::Error("global " + std::string(name) + " cannot be read");
    }
  }
  auto v = FromEngine(context, value, *e->global_type);
  if (!v) return base::Error("global " + std::string(name) + " cannot be read");
  // Stored only after the conversion succeeded, so a failed read is tried again next time.
  if (!e->global_mutable) constants_.emplace_back(e, *v);
  return *v;
}

bool InstanceImpl::Refresh() {
  if (handles_->memory.IsEmpty() || std::this_thread::get_id() != thread_) return false;
  // `seen_epoch_` starts at the largest 64-bit value while the engine counts from 0, so the first
  // use fetches the buffer. After that, repeated reads and writes between two runs of module code
  // cost one comparison.
  if (seen_epoch_ == engine_.epoch()) return true;
  v8::HandleScope handles(engine_.isolate());
  v8::Local<v8::ArrayBuffer> buffer = handles_->memory.Get(engine_.isolate())->Buffer();
  data_ = static_cast<std::uint8_t*>(buffer->Data());
  size_ = buffer->ByteLength();
  seen_epoch_ = engine_.epoch();
  return true;
}

// The sum is taken in 64 bits: address 0xFFFFFFF0 with length 32 gives 0x100000010 and is refused,
// where 32 bits would wrap to 0x10. The pointer holds until module code runs again.
std::uint8_t* InstanceImpl::Span(std::uint32_t address, std::uint64_t length) {
  if (!Refresh()) return nullptr;
  if (std::uint64_t{address} + length > size_) return nullptr;
  return data_ + address;
}

std::uint64_t InstanceImpl::MemorySize() {
  return Refresh() ? size_ : 0;
}

// Copies everything or nothing; on false `out` is untouched. An empty `out` still has its address
// checked, but skips memcpy, which must not be given a null pointer even for zero bytes.
bool InstanceImpl::Read(std::uint32_t address, std::span<std::uint8_t> out) {
  std::uint8_t* p = Span(address, out.size());
  if (p == nullptr) return false;
  if (!out.empty()) std::memcpy(out.data(), p, out.size());
  return true;
}

bool InstanceImpl::Write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::uint8_t* p = Span(address, bytes.size());
  if (p == nullptr) return false;
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return true;
}

// Nothing is copied, so the view must not be held across a call into the module, which may move
// the memory.
std::optional<std::span<const std::uint8_t>> InstanceImpl::View(std::uint32_t address,
                                                                std::uint32_t length) {
  std::uint8_t* p = Span(address, length);
  if (p == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(p, length);
}

// The face goes back to the instance itself first, since this holder is about to disappear. On
// another thread `impl_` is not recycled but destroyed with this object, and its destructor then
// leaves the engine's handles alone.
PooledInstance::~PooledInstance() {
  impl_->set_face(nullptr);
  if (std::this_thread::get_id() == thread_) engine_.Recycle(std::move(impl_));
}

}  // namespace platform::wasm::v8impl

namespace platform::wasm {

// There are three ways to an instance: restore a kept one and skip its start code, reset a used
// one, or create one and reset it. The last two run the start code and may then keep its outcome
// for later.
base::Result<std::unique_ptr<Instance>> Instantiate(const base::ContextPtr& ctx,
                                                    const ModulePtr& module,
                                                    const HostModulesPtr& host) {
  // A null module ends here too, since casting it gives null.
  auto impl = std::dynamic_pointer_cast<const v8impl::ModuleImpl>(module);
  if (!impl) return base::Error("module was not compiled by this runtime");
  v8impl::ThreadEngine* engine = TRY(v8impl::ThreadEngine::Current());
  if (ctx->Done()) return v8impl::ContextFailure(ctx).ToError();
  std::unique_ptr<v8impl::InstanceImpl> instance;
  bool started = false;
  if (impl->resettable()) {
    // A used instance made new again, unless it cannot be: either put back into the state that
    // its start code left, or reset to run that code again.
    instance = engine->TakeIdle(*impl, host);
    // If the start code read a setting that has changed since, KeptStateHolds is false and Reset
    // is tried, after which the start code runs anew. When Reset answers false the instance is
    // dropped, and the block below builds another.
    if (instance && instance->kept() && instance->KeptStateHolds(ctx)) {
      TRY(instance->Restore(ctx));
      started = true;
    } else if (instance && !TRY(instance->Reset(ctx))) {
      instance.reset();
    }
  }
  if (!instance) {
    instance = std::make_unique<v8impl::InstanceImpl>(*engine, impl, host);
    {
      // Create depends on this scope. Its locals end with the block, while the instance keeps what
      // it needs in Globals.
      v8::HandleScope handles(engine->isolate());
      v8::Local<v8::WasmModuleObject> object = TRY(engine->ModuleObject(impl));
      v8impl::Linked* linked = TRY(engine->Link(impl, host));
      TRY(instance->Create(ctx, object, linked->imports.Get(engine->isolate()),
                           linked->host_namespace.Get(engine->isolate())));
    }
    // The segments a reset writes are not written by instantiation (see rewrite::Prepare).
    if (impl->resettable() && !TRY(instance->Reset(ctx)))
      return base::Error("the new instance could not be set up");
  }
  // Host functions that start code calls see the instance its holder will get.
  auto held = std::make_unique<v8impl::PooledInstance>(*engine, std::move(instance));
  // The restored state already contains what the start code did; running it again would apply it
  // twice.
  if (started) return std::unique_ptr<Instance>(std::move(held));
  // Both counters are running totals for the thread, so only the growth from here on belongs to
  // this start code.
  const std::uint64_t host_calls = engine->host_calls;
  const std::uint64_t replayable_calls = engine->replayable_host_calls;
  std::vector<HostCall::SameAnswer> checks;
  {
    // A host function that start code calls may instantiate another module.
    struct Gather {
      v8impl::ThreadEngine& engine;
      std::vector<HostCall::SameAnswer>* outer;
      // Puts the outer list back on the early returns as well, so that the engine is not left
      // pointing at `checks` after it is gone.
      ~Gather() { engine.replay_checks = outer; }
    } gather{*engine, engine->replay_checks};
    engine->replay_checks = &checks;
    // Start code runs only now that the exports exist, since the host functions it calls may
    // need them (an allocator, for one).
    if (impl->has_start()) {
      CallResult r = held->Call(ctx, rewrite::kStartExport, {});
      if (!r.ok()) return r.failure().ToError();
    }
    // Runs after the module's own start function, and only if it takes no arguments; its results
    // are dropped.
    const ExportInfo* start = impl->FindExport("_start");
    if (start != nullptr && start->kind == ExternKind::kFunc && start->sig &&
        start->sig->params.empty()) {
      CallResult r = held->Call(ctx, "_start", {});
      if (!r.ok()) return r.failure().ToError();
    }
  }
  // Start code that called no host function did the same as it would in any fresh instance, so
  // its outcome can be kept and put back for the next call instead of running it again. Code
  // that reached the host may have seen something else each time (a clock, a random number,
  // a file), so it runs for every instance, unless each host call it made declared that it
  // changed nothing outside and how to tell that it would answer the same (a setting): then the
  // kept state serves the calls under which all those answers hold.
  const std::uint64_t reached = engine->host_calls - host_calls;
  // Three host calls, all replayable and with three checks, pass; if one is not replayable, it is
  // 3 against 2. The comparison with `checks` also catches calls made by a nested instantiation,
  // which raise the counters but leave their checks in the inner list. A false from Keep is
  // ignored: this instance remains usable, and its next use goes through Reset.
  if (impl->snapshots() && reached == engine->replayable_host_calls - replayable_calls &&
      reached == checks.size()) {
    (void)held->impl().Keep(ctx, std::move(checks));
  }
  return std::unique_ptr<Instance>(std::move(held));
}

}  // namespace platform::wasm
