#include "platform/wasm/v8_engine.h"

#include <libplatform/libplatform.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/wasm/dispatch_module.h"
#include "platform/wasm/v8_calls.h"
#include "platform/wasm/v8_instance.h"

namespace platform::wasm::v8impl {
namespace {

using base::Error;

std::mutex g_options_mu;
RuntimeOptions g_options;
bool g_started = false;

// The platform lives as long as the process: isolates of threads that outlive main's return
// still need it.
void StartPlatform() {
  static std::once_flag once;
  std::call_once(once, [] {
    {
      std::lock_guard lock(g_options_mu);
      g_started = true;
    }
    // Functions start on the baseline compiler and only the hot ones are optimised: optimising
    // every function of every module (eager tier-up) cost ten times the CPU of everything else
    // a gene load does, mostly for code that never runs. Termination reaches loops on either
    // tier: both check for interrupts on every function entry, and host functions are reached
    // through functions of the module's own (the dispatch the rewrite adds).
    // The budget of executed code after which a function is optimised is ten times the
    // engine's own: with the engine's, registering a gene (its start code and getters, run once)
    // sent some twenty functions of every gene to the optimiser, a fifth of the CPU of a start
    // with many genes, while code that calls really run tiers up a little later.
    // Every worker thread has an isolate; collecting each heap on its own thread keeps them from
    // queueing behind each other's collection jobs on the shared worker pool, and a larger young
    // generation collects the short-lived objects of instances less often.
    v8::V8::SetFlagsFromString(
        "--single-threaded-gc --max-semi-space-size=4 --wasm-tiering-budget=18000000");
    static std::unique_ptr<v8::Platform> platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(platform.get());
    v8::V8::Initialize();
  });
}

constexpr std::size_t kMinStack = 2u << 20;
// Room left below the engine's stack limit for host functions and the engine's own C++ frames.
constexpr std::size_t kStackHeadroom = 256u << 10;
constexpr std::size_t kPooledMemories = 8;
// Idle instances kept per thread: enough for the genes that a thread serves in turn.
constexpr std::size_t kIdleInstances = 8;
constexpr std::size_t kPageBytes = 64u << 10;

base::Result<std::uintptr_t> StackLimit() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    return Error("cannot read the thread's stack");
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (size < kMinStack) {
    return Error("thread stack of " + std::to_string(size >> 10) +
                 " KiB is too small for wasm calls (need " + std::to_string(kMinStack >> 10) +
                 " KiB)");
  }
  return reinterpret_cast<std::uintptr_t>(low) + kStackHeadroom;
}

// Counts function entries of every instance on the thread: its one function bumps the 32-bit word
// at address 0 of its own memory, which the sampler reads from its thread.
//   (module (memory (export "m") 1 1)
//     (func (export "a") (i32.store (i32.const 0) (i32.add (i32.load (i32.const 0)) (i32.const
//     1)))))
constexpr std::uint8_t kActivityModule[] = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,                    // header
    0x01, 0x04, 0x01, 0x60, 0x00, 0x00,                                // type: () -> ()
    0x03, 0x02, 0x01, 0x00,                                            // func 0: type 0
    0x05, 0x04, 0x01, 0x01, 0x01, 0x01,                                // memory 1 1
    0x07, 0x09, 0x02, 0x01, 'm',  0x02, 0x00, 0x01, 'a',  0x00, 0x00,  // exports m, a
    0x0a, 0x11, 0x01, 0x0f, 0x00, 0x41, 0x00, 0x41, 0x00, 0x28, 0x02,  // code
    0x00, 0x41, 0x01, 0x6a, 0x36, 0x02, 0x00, 0x0b,
};

std::size_t NearHeapLimit(void* data, std::size_t current, std::size_t /*initial*/) {
  auto* engine = static_cast<ThreadEngine*>(data);
  if (CallScope* scope = engine->innermost())
    scope->Fail(Failure{FailureKind::kTrap, "engine heap limit reached", 0});
  // The running call is being stopped; the extra room lets it unwind instead of ending the process.
  return current * 2;
}

thread_local std::unique_ptr<ThreadEngine> t_engine;

}  // namespace

const RuntimeOptions& Options() {
  return g_options;
}

v8::Local<v8::String> Str(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

base::Result<ThreadEngine*> ThreadEngine::Current() {
  if (t_engine) return t_engine.get();
  std::uintptr_t limit = TRY(StackLimit());
  StartPlatform();
  std::unique_ptr<ThreadEngine> engine(new ThreadEngine());
  TRY(engine->Start());
  engine->isolate_->SetStackLimit(limit);
  t_engine = std::move(engine);
  return t_engine.get();
}

base::Status ThreadEngine::Start() {
  v8::Isolate::CreateParams params;
  allocator_.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
  params.array_buffer_allocator = allocator_.get();
  params.constraints.ConfigureDefaultsFromHeapSize(0, Options().heap_limit_bytes);
  isolate_ = v8::Isolate::New(params);
  isolate_->Enter();
  isolate_->AddNearHeapLimitCallback(NearHeapLimit, this);
  isolate_->AutomaticallyRestoreInitialHeapLimit();

  v8::HandleScope scope(isolate_);
  v8::Local<v8::Context> context = v8::Context::New(isolate_);
  context->Enter();
  context_.Reset(isolate_, context);
  auto wasm = context->Global()
                  ->Get(context, Str(isolate_, "WebAssembly"))
                  .ToLocalChecked()
                  .As<v8::Object>();
  auto ctor = [&](const char* name) {
    return wasm->Get(context, Str(isolate_, name)).ToLocalChecked().As<v8::Function>();
  };
  instance_ctor_.Reset(isolate_, ctor("Instance"));
  validate_.Reset(isolate_, ctor("validate"));
  memory_ctor_.Reset(isolate_, ctor("Memory"));
  runtime_error_.Reset(isolate_, ctor("RuntimeError"));
  auto table_prototype =
      ctor("Table")->Get(context, Str(isolate_, "prototype")).ToLocalChecked().As<v8::Object>();
  table_get_.Reset(
      isolate_,
      table_prototype->Get(context, Str(isolate_, "get")).ToLocalChecked().As<v8::Function>());

  v8::TryCatch tc(isolate_);
  v8::Local<v8::WasmModuleObject> module;
  v8::Local<v8::Object> instance;
  v8::Local<v8::Value> args[] = {{}};
  if (!v8::WasmModuleObject::Compile(isolate_, {kActivityModule, sizeof kActivityModule})
           .ToLocal(&module)) {
    return Error("the engine refused the activity module");
  }
  args[0] = module;
  if (!instance_constructor()->NewInstance(context, 1, args).ToLocal(&instance)) {
    return Error("the engine could not instantiate the activity module");
  }
  auto exports = instance->Get(context, Str(isolate_, "exports")).ToLocalChecked().As<v8::Object>();
  activity_fn_.Reset(isolate_,
                     exports->Get(context, Str(isolate_, "a")).ToLocalChecked().As<v8::Function>());
  auto memory =
      exports->Get(context, Str(isolate_, "m")).ToLocalChecked().As<v8::WasmMemoryObject>();
  activity_memory_.Reset(isolate_, memory);
  // The memory never grows, so its buffer stays where it is for the life of the isolate.
  activity_ =
      std::make_unique<ActivitySlot>(static_cast<const std::uint32_t*>(memory->Buffer()->Data()));
  return base::Ok();
}

ThreadEngine::~ThreadEngine() {
  // No call runs on this thread any more.
  activity_.reset();
  if (isolate_ == nullptr) return;
  idle_.clear();
  // An instance still alive on this thread would touch a disposed isolate; keeping the isolate
  // (a leak at thread exit) is the lesser harm.
  if (live_instances > 0) return;
  linked_.clear();
  modules_.clear();
  dispatch_modules_.clear();
  memories_.clear();
  activity_fn_.Reset();
  activity_memory_.Reset();
  instance_ctor_.Reset();
  validate_.Reset();
  memory_ctor_.Reset();
  runtime_error_.Reset();
  table_get_.Reset();
  {
    v8::HandleScope scope(isolate_);
    context_.Get(isolate_)->Exit();
  }
  context_.Reset();
  isolate_->Exit();
  isolate_->Dispose();
}

void ThreadEngine::PurgeExpired() {
  if (++inserts_since_purge_ < 32) return;
  inserts_since_purge_ = 0;
  std::erase_if(modules_, [](const auto& entry) { return entry.second.module.expired(); });
  std::erase_if(linked_, [](const auto& entry) {
    return entry.second->module.expired() ||
           (entry.first.second != nullptr && entry.second->host.expired());
  });
}

base::Result<v8::Local<v8::WasmModuleObject>> ThreadEngine::ModuleObject(
    const std::shared_ptr<const ModuleImpl>& module) {
  auto it = modules_.find(module->id());
  if (it != modules_.end()) return it->second.object.Get(isolate_);
  v8::Local<v8::WasmModuleObject> object;
  if (!v8::WasmModuleObject::FromCompiledModule(isolate_, module->compiled()).ToLocal(&object)) {
    return Error("the engine could not load the compiled module");
  }
  PurgeExpired();
  CachedModule& entry = modules_[module->id()];
  entry.module = module;
  entry.object.Reset(isolate_, object);
  return object;
}

namespace {
std::string SigText(const Signature& sig) {
  auto list = [](const std::vector<ValType>& types) {
    std::string out = "(";
    for (std::size_t i = 0; i < types.size(); ++i)
      out += (i ? ", " : "") + std::string(Name(types[i]));
    return out + ")";
  };
  return list(sig.params) + " -> " + list(sig.results);
}
}  // namespace

base::Result<Linked*> ThreadEngine::Link(const std::shared_ptr<const ModuleImpl>& module,
                                         const HostModulesPtr& host) {
  static const HostModules kNoHost;
  const HostModules& functions = host ? *host : kNoHost;
  auto key = std::make_pair(module->id(), host.get());
  auto it = linked_.find(key);
  if (it != linked_.end() && (host == nullptr || !it->second->host.expired()))
    return it->second.get();

  auto linked = std::make_unique<Linked>();
  linked->module = module;
  linked->host = host;
  linked->bindings.resize(module->imports().size(), Binding{nullptr, this});
  v8::Local<v8::Context> context = this->context();
  v8::Local<v8::Object> imports = v8::Object::New(isolate_);
  for (std::size_t id = 0; id < module->imports().size(); ++id) {
    const ImportInfo& import = module->imports()[id];
    std::string what = "import " + import.module + "." + import.name;
    if (import.kind != ExternKind::kFunc) return Error(what + ": the host provides only functions");
    const HostFunction* fn = functions.Find(import.module, import.name);
    if (fn == nullptr) return Error(what + ": no such host function");
    if (!import.sig || *import.sig != fn->sig) {
      return Error(what + ": the module expects " +
                   (import.sig ? SigText(*import.sig) : "non-numeric types") +
                   ", the host function is " + SigText(fn->sig));
    }
    linked->bindings[id].fn = fn;
  }
  v8::Local<v8::Object> host_ns = v8::Object::New(isolate_);
  host_ns->Set(context, Str(isolate_, rewrite::kActivityImport), activity_fn_.Get(isolate_))
      .Check();
  if (!module->dispatch().empty()) {
    // Every dispatch import finds its host function by the import number the module passes.
    auto tmpl = v8::FunctionTemplate::New(
        isolate_, DispatchCallback, v8::External::New(isolate_, &linked->bindings),
        v8::Local<v8::Signature>(), 0, v8::ConstructorBehavior::kThrow);
    v8::Local<v8::Function> callback = tmpl->GetFunction(context).ToLocalChecked();
    const v8::Local<v8::Object> through = TRY(DispatchExports(module->dispatch(), callback));
    for (std::size_t i = 0; i < module->dispatch().size(); ++i) {
      v8::Local<v8::Value> target = callback;
      if (!through.IsEmpty())
        target = through->Get(context, Str(isolate_, std::to_string(i))).ToLocalChecked();
      host_ns->Set(context, Str(isolate_, module->dispatch()[i].name), target).Check();
    }
  }
  imports->Set(context, Str(isolate_, rewrite::kHostModule), host_ns).Check();
  linked->imports.Reset(isolate_, imports);
  linked->host_namespace.Reset(isolate_, host_ns);

  PurgeExpired();
  auto& slot = linked_[key];
  slot = std::move(linked);
  return slot.get();
}

bool ThreadEngine::Validates(std::span<const std::uint8_t> wasm) {
  if (wasm.empty()) return false;
  v8::HandleScope scope(isolate_);
  // The engine reads the bytes where they lie, only during the call: the buffer is cut off from
  // them before the bytes' owner can free them.
  std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
      const_cast<std::uint8_t*>(wasm.data()), wasm.size(), v8::BackingStore::EmptyDeleter, nullptr);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate_, std::move(store));
  v8::Local<v8::Value> args[] = {v8::Uint8Array::New(buffer, 0, wasm.size())};
  v8::TryCatch tc(isolate_);
  v8::Local<v8::Value> valid;
  const bool answered =
      validate_.Get(isolate_)->Call(context(), v8::Undefined(isolate_), 1, args).ToLocal(&valid);
  buffer->Detach();
  return answered && valid->IsTrue();
}

base::Result<v8::Local<v8::Object>> ThreadEngine::DispatchExports(
    const std::vector<rewrite::DispatchImport>& dispatch, v8::Local<v8::Function> target) {
  std::optional<std::vector<std::uint8_t>> bytes = DispatchModuleBytes(dispatch);
  if (!bytes) return v8::Local<v8::Object>();
  v8::Local<v8::Context> context = this->context();
  v8::TryCatch tc(isolate_);
  v8::Local<v8::WasmModuleObject> module;
  auto it = dispatch_modules_.find(*bytes);
  if (it != dispatch_modules_.end()) {
    module = it->second.Get(isolate_);
  } else {
    // Another thread's engine may have compiled the same bytes already: the engine then hands
    // out that code, wrappers included.
    if (!v8::WasmModuleObject::Compile(isolate_, {bytes->data(), bytes->size()}).ToLocal(&module))
      return Error("the engine refused the dispatch module");
    dispatch_modules_.emplace(std::move(*bytes),
                              v8::Global<v8::WasmModuleObject>(isolate_, module));
  }
  v8::Local<v8::Object> functions = v8::Object::New(isolate_);
  for (std::size_t i = 0; i < dispatch.size(); ++i)
    functions->Set(context, Str(isolate_, std::to_string(i)), target).Check();
  v8::Local<v8::Object> imports = v8::Object::New(isolate_);
  imports->Set(context, Str(isolate_, kDispatchModuleImports), functions).Check();
  v8::Local<v8::Value> args[] = {module, imports};
  v8::Local<v8::Object> instance;
  v8::Local<v8::Value> exports;
  if (!instance_constructor()->NewInstance(context, 2, args).ToLocal(&instance) ||
      !instance->Get(context, Str(isolate_, "exports")).ToLocal(&exports) || !exports->IsObject()) {
    return Error("the engine could not instantiate the dispatch module");
  }
  return exports.As<v8::Object>();
}

std::unique_ptr<InstanceImpl> ThreadEngine::TakeIdle(const ModuleImpl& module,
                                                     const HostModulesPtr& host) {
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->module_id != module.id() || it->host_key != host.get()) continue;
    // The same address may now hold other host functions.
    if (host != nullptr && it->host.lock() != host) continue;
    std::unique_ptr<InstanceImpl> instance = std::move(it->instance);
    idle_.erase(std::next(it).base());
    return instance;
  }
  return nullptr;
}

void ThreadEngine::Recycle(std::unique_ptr<InstanceImpl> instance) {
  const auto& module = static_cast<const ModuleImpl&>(instance->module());
  if (!module.resettable() || !instance->ZeroMemory()) return;
  // Instances of modules that nobody else holds any more (a gene reloaded or removed) go.
  std::erase_if(idle_, [](const IdleInstance& idle) { return idle.instance->sole_owner(); });
  if (instance->sole_owner()) return;
  if (idle_.size() >= kIdleInstances) idle_.erase(idle_.begin());
  const HostModulesPtr& host = instance->host();
  idle_.push_back(IdleInstance{module.id(), host.get(), host, std::move(instance)});
}

base::Result<v8::Local<v8::WasmMemoryObject>> ThreadEngine::AcquireMemory(std::uint32_t min_pages,
                                                                          std::uint32_t max_pages) {
  for (auto it = memories_.begin(); it != memories_.end(); ++it) {
    if (it->max_pages != max_pages) continue;
    v8::Local<v8::WasmMemoryObject> memory = it->memory.Get(isolate_);
    if (memory->Buffer()->ByteLength() < std::size_t{min_pages} * kPageBytes) continue;
    memories_.erase(it);
    return memory;
  }
  v8::Local<v8::Context> context = this->context();
  v8::Local<v8::Object> descriptor = v8::Object::New(isolate_);
  descriptor
      ->Set(context, Str(isolate_, "initial"), v8::Integer::NewFromUnsigned(isolate_, min_pages))
      .Check();
  descriptor
      ->Set(context, Str(isolate_, "maximum"), v8::Integer::NewFromUnsigned(isolate_, max_pages))
      .Check();
  v8::Local<v8::Value> args[] = {descriptor};
  v8::TryCatch tc(isolate_);
  v8::Local<v8::Object> memory;
  if (!memory_ctor_.Get(isolate_)->NewInstance(context, 1, args).ToLocal(&memory)) {
    return Error("cannot allocate a memory of " + std::to_string(min_pages) + " pages");
  }
  return memory.As<v8::WasmMemoryObject>();
}

void ThreadEngine::ReleaseMemory(v8::Local<v8::WasmMemoryObject> memory, std::uint32_t max_pages) {
  v8::Local<v8::ArrayBuffer> buffer = memory->Buffer();
  std::size_t size = buffer->ByteLength();
  if (size > Options().pooled_memory_max_bytes || memories_.size() >= kPooledMemories) {
    // Nothing reaches the memory any more, but the engine frees it only when it collects the
    // memory object, and an engine whose heap has little else to do may not collect for a long
    // time: each thread would keep what its last call grew. Its pages go back to the system now;
    // the address range stays reserved until the collection.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    madvise(buffer->Data(), (size + page - 1) / page * page, MADV_DONTNEED);
    return;
  }
  // The next instance must see the memory as a fresh one would be: all zero.
  std::memset(buffer->Data(), 0, size);
  memories_.push_back(PooledMemory{v8::Global<v8::WasmMemoryObject>(isolate_, memory), max_pages});
}

}  // namespace platform::wasm::v8impl

namespace platform::wasm {

base::Status Configure(const RuntimeOptions& options) {
  std::lock_guard lock(v8impl::g_options_mu);
  if (v8impl::g_started)
    return base::Error("the WebAssembly runtime is already running; configure it before first use");
  v8impl::g_options = options;
  return base::Ok();
}

}  // namespace platform::wasm
