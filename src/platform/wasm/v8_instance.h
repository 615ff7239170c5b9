// An instance of a module in one thread's engine.
#pragma once

#include <v8.h>

#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/wasm/v8_module.h"
#include "platform/wasm/wasm.h"

namespace platform::wasm::v8impl {

class ThreadEngine;

class InstanceImpl final : public Instance {
 public:
  InstanceImpl(ThreadEngine& engine, std::shared_ptr<const ModuleImpl> module, HostModulesPtr host);
  ~InstanceImpl() override;

  // Creates the engine's instance object over `imports`, without running any module code.
  base::Status Create(const base::ContextPtr& ctx, v8::Local<v8::WasmModuleObject> module_object,
                      v8::Local<v8::Object> imports, v8::Local<v8::Object> host_namespace);

  // Puts the instance back into the state instantiation left it in, before the start function
  // (rewrite::kResetExport), its memory zeroed beforehand by ZeroMemory or a fresh one. Answers
  // false when the instance cannot be made new (a table grew); then it must not be used.
  base::Result<bool> Reset(const base::ContextPtr& ctx);
  // Zeroes the memory for the next Reset; false when it is too large to keep (see
  // RuntimeOptions::pooled_memory_max_bytes).
  bool ZeroMemory();
  // Keeps the instance's state as it is now, after its start code, for Restore (modules with
  // snapshots only); false when it could not. `checks` are those of the host calls that the
  // start code made (HostCall::Replayable).
  bool Keep(const base::ContextPtr& ctx, std::vector<HostCall::SameAnswer> checks = {});
  bool kept() const { return !handles_->restore.IsEmpty() && kept_; }
  // Whether the start code's host calls would answer the same under `ctx`, so that the kept
  // state is what running it now would leave.
  bool KeptStateHolds(const base::ContextPtr& ctx) const;
  // Puts a kept instance whose memory ZeroMemory zeroed back into the state Keep saw, as Reset
  // and the start code would: the same bytes in memory, the same values in every global, and
  // tables that no code can have changed.
  base::Status Restore(const base::ContextPtr& ctx);
  // Whether this instance is all that keeps its module alive.
  bool sole_owner() const { return module_.use_count() == 1; }
  const HostModulesPtr& host() const { return host_; }
  // The instance that host functions see as the caller: the one its holder has.
  Instance& face() { return *face_; }
  void set_face(Instance* face) { face_ = face != nullptr ? face : this; }

  const Module& module() const override { return *module_; }
  CallResult Call(const base::ContextPtr& ctx, std::string_view name,
                  std::span<const Value> args) override;
  base::Result<Value> Global(std::string_view name) override;
  std::uint64_t MemorySize() override;
  bool Read(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool Write(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  std::optional<std::span<const std::uint8_t>> View(std::uint32_t address,
                                                    std::uint32_t length) override;

 private:
  // The callable object of the function in `slot` of the exports segment, made once per instance
  // and kept under `name`; empty when there is none. For the functions that the entry export
  // does not serve.
  v8::MaybeLocal<v8::Function> FunctionAt(std::string_view name, std::optional<std::uint32_t> slot);
  // The entry export's arguments for calling `slot` with `args` (i32 each): the slot, the
  // arguments, zeros for the rest.
  void EntryArgs(std::uint32_t slot, std::span<const Value> args, v8::Local<v8::Value>* argv);
  // Calls one of the functions the rewrite adds, () -> ().
  base::Status RunHostExport(const base::ContextPtr& ctx, const v8::Global<v8::Function>& fn);
  // Points `data_`/`size_` at the memory as it is now (it moves when it grows).
  bool Refresh();
  std::uint8_t* Span(std::uint32_t address, std::uint64_t length);

  struct Handles {
    v8::Global<v8::Object> exports;
    v8::Global<v8::Object> functions_table;
    v8::Global<v8::Function> entry;    // rewrite::kCallExport
    v8::Global<v8::Function> reset;    // rewrite::kResetExport
    v8::Global<v8::Function> save;     // rewrite::kSaveExport
    v8::Global<v8::Function> restore;  // rewrite::kRestoreExport
    v8::Global<v8::WasmMemoryObject> memory;
    std::unordered_map<std::string, v8::Global<v8::Function>, ModuleImpl::NameHash, std::equal_to<>>
        functions;
  };

  ThreadEngine& engine_;
  std::shared_ptr<const ModuleImpl> module_;
  HostModulesPtr host_;
  std::unique_ptr<Handles> handles_;
  std::thread::id thread_;
  std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t seen_epoch_ = ~std::uint64_t{0};
  Instance* face_ = this;
  // The memory after the start code: the runs of it that are not all zero, as (offset, length)
  // and their bytes one after the other.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept_runs_;
  std::vector<std::uint8_t> kept_bytes_;
  std::vector<HostCall::SameAnswer> kept_checks_;
  bool kept_ = false;
  // The immutable globals read so far (a gene's class ids, read for every value written into
  // it): reading one again would enter module code for a value that cannot change.
  std::vector<std::pair<const ExportInfo*, Value>> constants_;
};

// What Instantiate hands out: an instance that goes back to its thread's engine for reuse when
// its holder is done with it (ThreadEngine::Recycle).
class PooledInstance final : public Instance {
 public:
  PooledInstance(ThreadEngine& engine, std::unique_ptr<InstanceImpl> impl)
      : engine_(engine), impl_(std::move(impl)), thread_(std::this_thread::get_id()) {
    impl_->set_face(this);
  }
  ~PooledInstance() override;
  InstanceImpl& impl() { return *impl_; }

  const Module& module() const override { return impl_->module(); }
  using Instance::Call;
  CallResult Call(const base::ContextPtr& ctx, std::string_view name,
                  std::span<const Value> args) override {
    return impl_->Call(ctx, name, args);
  }
  base::Result<Value> Global(std::string_view name) override { return impl_->Global(name); }
  std::uint64_t MemorySize() override { return impl_->MemorySize(); }
  bool Read(std::uint32_t address, std::span<std::uint8_t> out) override {
    return impl_->Read(address, out);
  }
  bool Write(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    return impl_->Write(address, bytes);
  }
  std::optional<std::span<const std::uint8_t>> View(std::uint32_t address,
                                                    std::uint32_t length) override {
    return impl_->View(address, length);
  }

 private:
  ThreadEngine& engine_;
  std::unique_ptr<InstanceImpl> impl_;
  std::thread::id thread_;
};

}  // namespace platform::wasm::v8impl
