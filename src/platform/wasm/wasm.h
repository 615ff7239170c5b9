// The WebAssembly runtime that the gene runtime runs genes on.
//
// Use:
//   - Compile once per gene: `Compile(bytes, limits)` gives a Module that any thread may share. The
//     module is rewritten on the way (memory imported from the host, start function run after
//     instantiation, function-entry activity hook, memory and table caps), so compile the gene's
//     original bytes; import analysis works on those bytes too.
//   - Build the host functions once per gene as HostModules (module name -> function name ->
//     HostFunction) and share them; `HostFunc(lambda)` derives the WebAssembly signature from a
//     C++ lambda taking `HostCall&` and then i32/i64/f32/f64 arguments.
//   - Per call, on the worker thread: `Instantiate(ctx, module, host)` makes a fresh instance over
//     a zeroed memory (reused from an earlier instance on the thread, so it may already be as
//     large as that one grew it, up to RuntimeOptions::pooled_memory_max_bytes) and runs the
//     module's start function and then its export "_start" when it has one; `instance->Call(ctx,
//     name, args)` calls exports; `Global(name)` reads exported globals; the Read/Write family
//     reads and writes linear memory little-endian, answering failure for any byte out of range.
//     Destroy the instance when the call is done.
//   - The context of a call (`ctx`) ends it: when it ends (deadline, idle window, cancel) the
//     running code is stopped and the call fails with kDeadline, kIdle or kCanceled; the thread's
//     engine stays usable. Host functions are not interrupted while they run: a long one should
//     watch `call.context()` itself; the runtime checks the context before and after each.
//   - Activity: while a call runs, entries into the module's own functions count as activity (the
//     first entry of an instance at once, then every 16th: a call per entry would cost more than
//     small functions themselves). The runtime samples the count (RuntimeOptions::
//     activity_sample_period) and, whenever it moved, signals `base::KickIdleTimeout(ctx)` on the
//     context the call runs under, so a call under an idle context (base::NewIdleContext) stays
//     alive while it keeps entering functions and ends after the idle window when it is stuck
//     inside one function or one host call. The gene runtime needs to do nothing for this beyond
//     running the call under its idle context.
//
// Threads: each thread that instantiates gets its own engine (isolate), created on first use and
// kept for the thread's life, so use long-lived worker threads. Wasm runs on the calling thread's
// stack: threads need at least 2 MiB of stack (the Linux default is 8 MiB; std::thread uses it);
// a thread with less is refused at its first instantiation. An Instance belongs to the thread that
// made it: use and destroy it there. Modules and HostModules may be shared by all threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace platform::wasm {

enum class ValType : std::uint8_t { kI32, kI64, kF32, kF64 };
std::string_view Name(ValType type);

class Value {
 public:
  Value() = default;  // i32 0
  static Value I32(std::int32_t v) {
    return Value(ValType::kI32, static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)));
  }
  static Value I64(std::int64_t v) { return Value(ValType::kI64, static_cast<std::uint64_t>(v)); }
  static Value F32(float v);
  static Value F64(double v);

  ValType type() const { return type_; }
  std::int32_t i32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits_)); }
  std::uint32_t u32() const { return static_cast<std::uint32_t>(bits_); }
  std::int64_t i64() const { return static_cast<std::int64_t>(bits_); }
  std::uint64_t u64() const { return bits_; }
  float f32() const;
  double f64() const;

  bool operator==(const Value&) const = default;

 private:
  Value(ValType type, std::uint64_t bits) : type_(type), bits_(bits) {}
  ValType type_ = ValType::kI32;
  std::uint64_t bits_ = 0;  // the value's bit pattern, zero-extended
};

struct Signature {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const Signature&) const = default;
};

// How a call ended when it did not return.
enum class FailureKind : std::uint8_t {
  kError,     // misuse or a refused link: no such export, wrong arguments, a missing import
  kTrap,      // the module trapped: unreachable, out-of-bounds access, stack exhausted, ...
  kExit,      // a host function ended the call with an exit code (HostCall::Exit)
  kAbort,     // a host function failed, which ends the call
  kDeadline,  // the call's context passed its deadline
  kIdle,      // the call's context passed its idle window
  kCanceled,  // the call's context was cancelled
};

struct Failure {
  FailureKind kind = FailureKind::kError;
  std::string message;          // the engine's or host function's text, such as "unreachable"
  std::uint32_t exit_code = 0;  // kExit only

  // As an error: kDeadline, kIdle and kCanceled become base::kDeadlineExceeded, base::kIdleTimeout
  // and base::kCanceled; the others carry `message`.
  base::Error ToError() const;
};

class [[nodiscard]] CallResult {
 public:
  CallResult(std::vector<Value> values)
      : values_(std::move(values)) {}                            // NOLINT: implicit by design
  CallResult(Failure failure) : failure_(std::move(failure)) {}  // NOLINT
  bool ok() const { return !failure_.has_value(); }
  const std::vector<Value>& values() const { return values_; }
  const Failure& failure() const { return *failure_; }

 private:
  std::vector<Value> values_;
  std::optional<Failure> failure_;
};

enum class ExternKind : std::uint8_t { kFunc, kTable, kMemory, kGlobal, kTag };

struct ImportInfo {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::kFunc;
  std::optional<Signature> sig;  // functions whose types are all numbers
};

struct ExportInfo {
  std::string name;
  ExternKind kind = ExternKind::kFunc;
  std::optional<Signature> sig;        // functions whose types are all numbers
  std::optional<ValType> global_type;  // numeric globals
  bool global_mutable = false;         // globals
};

// Bounds applied to every instance of a module.
struct ModuleLimits {
  std::uint32_t max_memory_pages = 16384;  // 64 KiB pages: 1 GiB
  std::uint32_t max_table_elements = 1u << 20;
};

// A compiled module, immutable and shared by all threads.
class Module {
 public:
  virtual ~Module() = default;
  // The module's own imports and exports as it declares them.
  virtual const std::vector<ImportInfo>& imports() const = 0;
  virtual const std::vector<ExportInfo>& exports() const = 0;
  // Looked up on every call: a module may keep an index.
  virtual const ExportInfo* FindExport(std::string_view name) const;
  // The positions in imports() of the function imports that a call of the exported function
  // `name` can reach through direct calls, ascending. Nothing when that is unknown (the export
  // can reach an indirect call, which could call anything) or `name` is no function export.
  virtual std::optional<std::vector<std::uint32_t>> ImportsReachedFrom(std::string_view name) const;
};
using ModulePtr = std::shared_ptr<const Module>;

// Compiles `wasm`; the error text is the reason ("invalid module: ...", the engine's message, or
// a limit).
base::Result<ModulePtr> Compile(std::span<const std::uint8_t> wasm,
                                const ModuleLimits& limits = {});

class Instance;

// What a host function gets besides its arguments.
class HostCall {
 public:
  virtual ~HostCall() = default;
  // The context of the call the module runs under.
  virtual const base::ContextPtr& context() const = 0;
  // The instance that called: its memory, exports and globals (e.g. to allocate through "__new").
  virtual Instance& instance() = 0;
  // Ends the call as an exit with `code`; return this from the host function.
  virtual base::Error Exit(std::uint32_t code) = 0;
  // Declares that this host call changed nothing outside the instance, and that
  // `same_answer(ctx)` tells whether the same call made under `ctx` would answer the same.
  // Start code whose host calls all declared this may be kept and put back for a later call
  // (see Instantiate) once every such check holds under that call's context; without the
  // declaration, start code that reached the host runs again for every instance.
  using SameAnswer = std::function<bool(const base::ContextPtr& ctx)>;
  virtual void Replayable(SameAnswer same_answer) { (void)same_answer; }
};

// A host function: reads `args` (typed as `sig.params`), fills `results` (one slot per
// `sig.results`, pre-set to zero) and returns Ok; an error ends the call with kAbort and its text.
// A C++ exception thrown out of it ends the call the same way.
using HostFn = std::function<base::Status(HostCall& call, std::span<const Value> args,
                                          std::span<Value> results)>;

struct HostFunction {
  Signature sig;
  HostFn fn;
};

// The functions that instances may import, by module name and function name.
class HostModules {
 public:
  using Functions = std::map<std::string, HostFunction, std::less<>>;
  using FunctionsPtr = std::shared_ptr<const Functions>;

  // Adds or replaces one function.
  void Add(std::string_view module, std::string_view name, HostFunction fn);
  // Makes `module` offer `functions` (and what Add puts beside them later). Many modules may
  // offer one set: a gene's host modules mostly offer one table under many names, and a copy
  // each would cost far more memory than the code of the gene.
  void Share(std::string_view module, FunctionsPtr functions);
  // What Share gave `module`; nothing when it got no shared set.
  FunctionsPtr Shared(std::string_view module) const;
  const HostFunction* Find(std::string_view module, std::string_view name) const;

 private:
  struct Offered {
    FunctionsPtr shared;
    Functions own;  // found first
  };
  std::map<std::string, Offered, std::less<>> modules_;
};
using HostModulesPtr = std::shared_ptr<const HostModules>;

// A live instance of a module; see the top of this file for the rules of use.
class Instance {
 public:
  virtual ~Instance() = default;

  virtual const Module& module() const = 0;
  // Calls the exported function `name` with arguments of its parameter types.
  virtual CallResult Call(const base::ContextPtr& ctx, std::string_view name,
                          std::span<const Value> args) = 0;
  CallResult Call(const base::ContextPtr& ctx, std::string_view name,
                  std::initializer_list<Value> args) {
    return Call(ctx, name, std::span<const Value>(args.begin(), args.size()));
  }
  bool HasFunction(std::string_view name) const;
  // The current value of the exported numeric global `name`.
  virtual base::Result<Value> Global(std::string_view name) = 0;

  // Linear memory. Every access checks that all its bytes lie inside the memory and answers
  // failure (false / nullopt) otherwise; an instance without memory has size 0.
  virtual std::uint64_t MemorySize() = 0;
  virtual bool Read(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual bool Write(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  // The bytes in place: valid until the module runs again.
  virtual std::optional<std::span<const std::uint8_t>> View(std::uint32_t address,
                                                            std::uint32_t length) = 0;

  std::optional<std::uint8_t> ReadU8(std::uint32_t address);
  std::optional<std::uint16_t> ReadU16(std::uint32_t address);
  std::optional<std::uint32_t> ReadU32(std::uint32_t address);
  std::optional<std::uint64_t> ReadU64(std::uint32_t address);
  bool WriteU8(std::uint32_t address, std::uint8_t v);
  bool WriteU16(std::uint32_t address, std::uint16_t v);
  bool WriteU32(std::uint32_t address, std::uint32_t v);
  bool WriteU64(std::uint32_t address, std::uint64_t v);
};

// Makes a fresh instance of `module` on the calling thread, linking its function imports to
// `host` (each must exist there with the same signature) and running its start function and then
// its export "_start", both under `ctx`. The error text says what failed.
base::Result<std::unique_ptr<Instance>> Instantiate(const base::ContextPtr& ctx,
                                                    const ModulePtr& module,
                                                    const HostModulesPtr& host);

// Process-wide settings, taken by the first Compile or Instantiate; Configure after that fails.
struct RuntimeOptions {
  std::size_t heap_limit_bytes = 64u << 20;  // each thread engine's own heap (not wasm memory)
  // How often the activity of running calls is sampled; zero samples only through SampleActivity.
  std::chrono::milliseconds activity_sample_period{20};
  // Memories of instances that ended are zeroed and reused, unless they are larger than this;
  // the pages of a larger one go back to the system when its instance ends.
  std::size_t pooled_memory_max_bytes = 8u << 20;
};
base::Status Configure(const RuntimeOptions& options);

// Keeps the rewrite of every module Compile rewrites in `dir` (made when needed), under a digest
// of the module's bytes, its limits and the rewrite's version, so that a later run compiles a
// module it met before without rewriting it: the rewrite costs more than the engine's compile.
// Empty (the default): nothing is kept. A kept file that is damaged, or cannot be read or
// written, is passed over and the module rewritten as without a folder. Any time, any thread.
void SetModuleCacheDir(std::string dir);

// Samples the activity of every running call once, now, and signals it as described above;
// answers how many calls showed activity. For callers that drive sampling themselves.
int SampleActivity();

// Host functions from C++ callables -------------------------------------------------------------

namespace detail {
template <typename T>
constexpr ValType TypeOf() {
  if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>)
    return ValType::kI32;
  else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
    return ValType::kI64;
  else if constexpr (std::is_same_v<T, float>)
    return ValType::kF32;
  else {
    static_assert(std::is_same_v<T, double>,
                  "host function types are i32/u32/i64/u64/float/double");
    return ValType::kF64;
  }
}
template <typename T>
T From(const Value& v) {
  if constexpr (std::is_same_v<T, std::int32_t>)
    return v.i32();
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return v.u32();
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return v.i64();
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return v.u64();
  else if constexpr (std::is_same_v<T, float>)
    return v.f32();
  else
    return v.f64();
}
template <typename T>
Value To(T v) {
  if constexpr (TypeOf<T>() == ValType::kI32)
    return Value::I32(static_cast<std::int32_t>(v));
  else if constexpr (TypeOf<T>() == ValType::kI64)
    return Value::I64(static_cast<std::int64_t>(v));
  else if constexpr (TypeOf<T>() == ValType::kF32)
    return Value::F32(v);
  else
    return Value::F64(v);
}
template <typename R>
struct ReturnOf {
  using type = R;
};
template <typename T>
struct ReturnOf<base::Result<T>> {
  using type = T;
};
template <>
struct ReturnOf<base::Status> {
  using type = void;
};

template <typename F, typename R, typename... A, std::size_t... I>
base::Status Invoke(const F& f, HostCall& call, std::span<const Value> args,
                    std::span<Value> results, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    f(call, From<A>(args[I])...);
    return base::Ok();
  } else if constexpr (std::is_same_v<R, base::Status>) {
    return f(call, From<A>(args[I])...);
  } else if constexpr (std::is_same_v<R, typename ReturnOf<R>::type>) {
    results[0] = To<R>(f(call, From<A>(args[I])...));
    return base::Ok();
  } else {
    auto r = f(call, From<A>(args[I])...);
    if (!r.ok()) return std::move(r).error();
    results[0] = To<typename ReturnOf<R>::type>(r.value());
    return base::Ok();
  }
}

template <typename F, typename C, typename R, typename... A>
HostFunction Bind(F f, R (C::*)(HostCall&, A...) const) {
  HostFunction h;
  h.sig.params = {TypeOf<std::decay_t<A>>()...};
  using Out = typename ReturnOf<R>::type;
  if constexpr (!std::is_void_v<Out>) h.sig.results = {TypeOf<Out>()};
  h.fn = [f = std::move(f)](HostCall& call, std::span<const Value> args, std::span<Value> results) {
    return Invoke<F, R, std::decay_t<A>...>(f, call, args, results,
                                            std::index_sequence_for<A...>{});
  };
  return h;
}
}  // namespace detail

// A HostFunction from a lambda `(HostCall&, args...) -> R`, where each argument is one of
// int32_t, uint32_t, int64_t, uint64_t, float, double, and R is void, one of those,
// base::Status or base::Result of one of those.
template <typename F>
HostFunction HostFunc(F f) {
  return detail::Bind(std::move(f), &F::operator());
}

}  // namespace platform::wasm
