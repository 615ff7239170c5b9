// One V8 isolate per thread, created at the thread's first use of the runtime and kept for its
// life, with what instantiation reuses: module objects, import objects and memories.
#pragma once

#include <v8.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/wasm/v8_module.h"
#include "platform/wasm/wasm.h"

namespace platform::wasm::v8impl {

class CallScope;
class ActivitySlot;
class InstanceImpl;

// The process-wide options, frozen when the engine starts.
const RuntimeOptions& Options();

// A host function as one import of one module, as the engine's callback sees it.
struct Binding {
  const HostFunction* fn;
  class ThreadEngine* engine;
};

// The import object of one module linked to one set of host modules.
struct Linked {
  std::weak_ptr<const Module> module;
  std::weak_ptr<const HostModules> host;
  v8::Global<v8::Object> imports;
  v8::Global<v8::Object> host_namespace;  // kHostModule: memory, activity and dispatch
  // By import number (the module's position in Module::imports); null for imports that are not
  // functions.
  std::vector<Binding> bindings;
};

class ThreadEngine {
 public:
  // This thread's engine, made on first use.
  static base::Result<ThreadEngine*> Current();
  ~ThreadEngine();
  ThreadEngine(const ThreadEngine&) = delete;
  ThreadEngine& operator=(const ThreadEngine&) = delete;

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }

  base::Result<v8::Local<v8::WasmModuleObject>> ModuleObject(
      const std::shared_ptr<const ModuleImpl>& module);
  base::Result<Linked*> Link(const std::shared_ptr<const ModuleImpl>& module,
                             const HostModulesPtr& host);
  // The exports of an instance of the dispatch module for `dispatch` (dispatch_module.h) whose
  // imports are all `target`; empty when its signatures cannot go through one.
  base::Result<v8::Local<v8::Object>> DispatchExports(
      const std::vector<rewrite::DispatchImport>& dispatch, v8::Local<v8::Function> target);
  // Whether the engine would accept `wasm` as a module (WebAssembly.validate).
  bool Validates(std::span<const std::uint8_t> wasm);
  v8::Local<v8::Function> instance_constructor() const { return instance_ctor_.Get(isolate_); }
  v8::Local<v8::Function> runtime_error() const { return runtime_error_.Get(isolate_); }
  // WebAssembly.Table.prototype.get
  v8::Local<v8::Function> table_get() const { return table_get_.Get(isolate_); }

  // A zeroed memory of at least `min_pages`, growable to `max_pages`. Released memories are
  // reused: most instances of a module grow their memory alike, and a new one costs more
  // (mapping, page faults, unmapping) than zeroing an old one.
  base::Result<v8::Local<v8::WasmMemoryObject>> AcquireMemory(std::uint32_t min_pages,
                                                              std::uint32_t max_pages);
  void ReleaseMemory(v8::Local<v8::WasmMemoryObject> memory, std::uint32_t max_pages);

  // Instances of resettable modules whose callers are done with them, memory zeroed, kept for
  // the next instantiation of the same module with the same host functions on this thread: the
  // engine builds an instance at a cost many times that of a call, and a reset (see
  // rewrite::kResetExport) makes a used one as good as new.
  std::unique_ptr<InstanceImpl> TakeIdle(const ModuleImpl& module, const HostModulesPtr& host);
  void Recycle(std::unique_ptr<InstanceImpl> instance);

  // The calls running on this thread, innermost last.
  std::vector<CallScope*>& calls() { return calls_; }
  CallScope* innermost() const { return calls_.empty() ? nullptr : calls_.back(); }
  // Counts the moments wasm may have run; memory views taken before one are stale.
  std::uint64_t epoch() const { return epoch_; }
  void Ran() { ++epoch_; }
  // The function-entry counter of every module instantiated on this thread, as sampled.
  ActivitySlot& activity() const { return *activity_; }

  int live_instances = 0;
  // Host function calls made on this thread so far.
  std::uint64_t host_calls = 0;
  // Of those, the ones that declared themselves replayable (HostCall::Replayable); while start
  // code runs, their checks are gathered in `replay_checks` when it is set.
  std::uint64_t replayable_host_calls = 0;
  std::vector<HostCall::SameAnswer>* replay_checks = nullptr;

 private:
  ThreadEngine() = default;
  base::Status Start();
  void PurgeExpired();

  v8::Isolate* isolate_ = nullptr;
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Function> instance_ctor_;
  v8::Global<v8::Function> validate_;
  v8::Global<v8::Function> memory_ctor_;
  v8::Global<v8::Function> runtime_error_;
  v8::Global<v8::Function> table_get_;
  v8::Global<v8::Function> activity_fn_;
  v8::Global<v8::WasmMemoryObject> activity_memory_;
  std::unique_ptr<ActivitySlot> activity_;

  struct CachedModule {
    std::weak_ptr<const Module> module;
    v8::Global<v8::WasmModuleObject> object;
  };
  std::unordered_map<std::uint64_t, CachedModule> modules_;
  std::map<std::pair<std::uint64_t, const HostModules*>, std::unique_ptr<Linked>> linked_;
  // By module bytes: gene modules of one toolchain share their dispatch signatures.
  std::map<std::vector<std::uint8_t>, v8::Global<v8::WasmModuleObject>> dispatch_modules_;
  struct PooledMemory {
    v8::Global<v8::WasmMemoryObject> memory;
    std::uint32_t max_pages;
  };
  std::vector<PooledMemory> memories_;
  struct IdleInstance {
    std::uint64_t module_id;
    const HostModules* host_key;
    std::weak_ptr<const HostModules> host;
    std::unique_ptr<InstanceImpl> instance;
  };
  std::vector<IdleInstance> idle_;  // oldest first
  std::vector<CallScope*> calls_;
  std::uint64_t epoch_ = 0;
  std::size_t inserts_since_purge_ = 0;
};

v8::Local<v8::String> Str(v8::Isolate* isolate, std::string_view text);

}  // namespace platform::wasm::v8impl
