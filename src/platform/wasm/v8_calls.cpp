#include "platform/wasm/v8_calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wasm/v8_engine.h"
#include "platform/wasm/v8_instance.h"

namespace platform::wasm::v8impl {

// Watches the function-entry counters of the threads that run calls and signals activity to the
// contexts of their calls when a counter moved since the last look. Each thread's calls sit in its
// own slot under the slot's own lock, so that entering and leaving a call touches nothing that
// other threads' calls share.
class Sampler {
 public:
  static Sampler& Get() {
    static auto* sampler = new Sampler();  // NOLINT: lives as long as the process, like its thread
    return *sampler;
  }

  void Register(ActivitySlot* slot) {
    std::lock_guard lock(mu_);
    slots_.push_back(slot);
  }

  void Unregister(ActivitySlot* slot) {
    std::lock_guard lock(mu_);
    std::erase(slots_, slot);
  }

  void Enter(ActivitySlot& slot, const base::ContextPtr& ctx) {
    {
      std::lock_guard lock(slot.mu_);
      slot.calls_.push_back(
          ActivitySlot::Entry{ctx, __atomic_load_n(slot.counter_, __ATOMIC_RELAXED)});
    }
    // The sampler thread goes to sleep only after it found no call running; the first call
    // after that wakes it. While it is awake, entering and leaving a call only read the flag,
    // so calls on many threads share no line that they write.
    if (awake_.load()) return;
    std::lock_guard lock(mu_);
    auto period = Options().activity_sample_period;
    if (!started_ && period.count() > 0) {
      started_ = true;
      std::thread([this, period] { Run(period); }).detach();
    }
    awake_.store(true);
    cv_.notify_one();
  }

  void Leave(ActivitySlot& slot) {
    std::lock_guard lock(slot.mu_);
    slot.calls_.pop_back();
  }

  int SampleOnce() { return Sample().active; }

 private:
  struct Counts {
    int active = 0;   // calls whose counter moved since the last look
    int running = 0;  // calls under way
  };

  Counts Sample() {
    std::lock_guard lock(mu_);
    Counts counts;
    for (ActivitySlot* slot : slots_) {
      std::lock_guard slot_lock(slot->mu_);
      // The counter is written by module code on another thread without synchronisation; a
      // relaxed load of the aligned word sees either the old or the new count, which is enough.
      std::uint32_t now = __atomic_load_n(slot->counter_, __ATOMIC_RELAXED);
      counts.running += static_cast<int>(slot->calls_.size());
      for (ActivitySlot::Entry& entry : slot->calls_) {
        if (now == entry.last) continue;
        entry.last = now;
        base::KickIdleTimeout(entry.ctx);
        ++counts.active;
      }
    }
    return counts;
  }

  [[noreturn]] void Run(std::chrono::milliseconds period) {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return awake_.load(); });
      }
      if (Sample().running == 0) {
        // A call that entered after the look either sees the flag down and wakes the thread,
        // or is seen by the second look.
        awake_.store(false);
        if (Sample().running > 0) awake_.store(true);
      }
      std::this_thread::sleep_for(period);
    }
  }

  std::mutex mu_;  // before any slot's
  std::condition_variable cv_;
  std::vector<ActivitySlot*> slots_;
  std::atomic<bool> awake_{false};
  bool started_ = false;
};

namespace {

class HostCallImpl final : public HostCall {
 public:
  explicit HostCallImpl(CallScope& scope) : scope_(scope) {}
  const base::ContextPtr& context() const override { return scope_.ctx(); }
  Instance& instance() override { return scope_.instance()->face(); }
  base::Error Exit(std::uint32_t code) override {
    exit_code = code;
    return base::Error("module exited with code " + std::to_string(code));
  }
  void Replayable(SameAnswer same_answer) override {
    ThreadEngine& engine = scope_.engine();
    ++engine.replayable_host_calls;
    if (engine.replay_checks != nullptr) engine.replay_checks->push_back(std::move(same_answer));
  }
  std::optional<std::uint32_t> exit_code;

 private:
  CallScope& scope_;
};

std::string ExceptionText(v8::Isolate* isolate, v8::Local<v8::Context> context,
                          v8::Local<v8::Value> exception) {
  v8::TryCatch inner(isolate);
  v8::Local<v8::Value> message;
  if (exception->IsObject() &&
      exception.As<v8::Object>()->Get(context, Str(isolate, "message")).ToLocal(&message) &&
      message->IsString()) {
    return *v8::String::Utf8Value(isolate, message);
  }
  v8::String::Utf8Value text(isolate, exception);
  return *text != nullptr ? *text : "unknown exception";
}

}  // namespace

ActivitySlot::ActivitySlot(const std::uint32_t* counter) : counter_(counter) {
  Sampler::Get().Register(this);
}

ActivitySlot::~ActivitySlot() {
  Sampler::Get().Unregister(this);
}

// What a context's end callback reaches of a scope. A callback can run on the thread that ends
// the context after the scope it was made for has ended, so guards are never freed; each scope
// takes the guard of its thread and depth and a new generation of it, and a callback acts only
// while the generation it was made for is the running one. The callback then holds a pointer and
// a number, which a std::function keeps without allocating.
struct CallScope::Guard {
  std::mutex mu;
  v8::Isolate* isolate = nullptr;
  std::uint64_t generation = 0;
  bool active = false;
  bool fired = false;
};

namespace {

// Guards of threads that have ended, for the next threads to take.
struct GuardStore {
  std::mutex mu;
  std::deque<CallScope::Guard*> free;
  std::deque<std::unique_ptr<CallScope::Guard>> all;
};

GuardStore& Guards() {
  // Never destroyed: threads that end after exit has begun still hand their guards back.
  static GuardStore* const store = std::make_unique<GuardStore>().release();
  return *store;
}

// The guards a thread holds, by depth of nesting; handed back when the thread ends.
struct ThreadGuards {
  std::vector<CallScope::Guard*> by_depth;
  ~ThreadGuards() {
    GuardStore& store = Guards();
    std::lock_guard lock(store.mu);
    store.free.insert(store.free.end(), by_depth.begin(), by_depth.end());
  }
};

thread_local ThreadGuards t_guards;

}  // namespace

CallScope::Guard& CallScope::GuardAt(std::size_t depth) {
  std::vector<Guard*>& held = t_guards.by_depth;
  while (held.size() <= depth) {
    GuardStore& store = Guards();
    std::lock_guard lock(store.mu);
    if (!store.free.empty()) {
      held.push_back(store.free.back());
      store.free.pop_back();
    } else {
      held.push_back(store.all.emplace_back(std::make_unique<Guard>()).get());
    }
  }
  return *held[depth];
}

CallScope::CallScope(ThreadEngine& engine, const base::ContextPtr& ctx, InstanceImpl* instance)
    : engine_(engine), ctx_(ctx), instance_(instance), guard_(GuardAt(engine.calls().size())) {
  {
    std::lock_guard lock(guard_.mu);
    guard_.isolate = engine.isolate();
    generation_ = ++guard_.generation;
    guard_.active = true;
    guard_.fired = false;
  }
  engine_.calls().push_back(this);
  // Runs on the thread that ends the context; under the lock, so that it never reaches a call
  // that has already left this scope.
  on_done_ = ctx_->OnDone([guard = &guard_, generation = generation_] {
    std::lock_guard lock(guard->mu);
    if (!guard->active || guard->generation != generation) return;
    guard->fired = true;
    guard->isolate->TerminateExecution();
  });
  Sampler::Get().Enter(engine_.activity(), ctx_);
}

CallScope::~CallScope() {
  bool terminated;
  {
    std::lock_guard lock(guard_.mu);
    guard_.active = false;
    terminated = guard_.fired;
  }
  ctx_->RemoveOnDone(on_done_);
  Sampler::Get().Leave(engine_.activity());
  engine_.calls().pop_back();
  v8::Isolate* isolate = engine_.isolate();
  if (terminated || failure_ || isolate->IsExecutionTerminating()) {
    // Module code of an enclosing call that is itself being stopped must go on unwinding.
    bool outer_stopping = std::any_of(engine_.calls().begin(), engine_.calls().end(),
                                      [](const CallScope* outer) { return outer->Stopping(); });
    if (!outer_stopping) isolate->CancelTerminateExecution();
  }
}

bool CallScope::Stopping() const {
  {
    std::lock_guard lock(guard_.mu);
    if (guard_.fired) return true;
  }
  return failure_.has_value() || ctx_->Done();
}

void CallScope::Fail(Failure failure) {
  if (!failure_) failure_ = std::move(failure);
  engine_.isolate()->TerminateExecution();
}

void CallScope::Stop() {
  // Module code may still return before termination takes hold (it does so only at the next
  // function entry or loop): the call has ended with its context all the same.
  if (!failure_) failure_ = ContextFailure(ctx_);
  {
    std::lock_guard lock(guard_.mu);
    guard_.fired = true;
  }
  engine_.isolate()->TerminateExecution();
}

Failure CallScope::Classify(v8::TryCatch& tc) {
  if (failure_) return *failure_;
  if (ctx_->Done()) return ContextFailure(ctx_);
  for (const CallScope* outer : engine_.calls()) {
    if (outer->ctx_->Done()) return ContextFailure(outer->ctx_);
  }
  if (tc.HasTerminated()) return Failure{FailureKind::kCanceled, "execution terminated", 0};
  if (!tc.HasCaught()) return Failure{FailureKind::kError, "the call failed", 0};
  v8::Isolate* isolate = engine_.isolate();
  v8::Local<v8::Context> context = engine_.context();
  v8::Local<v8::Value> exception = tc.Exception();
  std::string text = ExceptionText(isolate, context, exception);
  bool trap = false;
  {
    v8::TryCatch inner(isolate);
    trap =
        exception->IsObject() &&
        exception.As<v8::Object>()->InstanceOf(context, engine_.runtime_error()).FromMaybe(false);
  }
  // Exhausting the stack raises the engine's RangeError rather than a wasm trap.
  if (!trap && exception->IsNativeError() && text == "Maximum call stack size exceeded")
    trap = true;
  return Failure{trap ? FailureKind::kTrap : FailureKind::kError, text, 0};
}

Failure ContextFailure(const base::ContextPtr& ctx) {
  if (base::IsIdleTimeout(ctx))
    return Failure{FailureKind::kIdle, base::kIdleTimeout.text.data(), 0};
  auto err = ctx->Err();
  if (err && err->Is(base::kDeadlineExceeded))
    return Failure{FailureKind::kDeadline, err->message(), 0};
  auto cause = ctx->Cause();
  return Failure{FailureKind::kCanceled,
                 cause ? cause->message() : std::string(base::kCanceled.text), 0};
}

v8::Local<v8::Value> ToEngine(v8::Isolate* isolate, const Value& value) {
  switch (value.type()) {
    case ValType::kI32:
      return v8::Integer::New(isolate, value.i32());
    case ValType::kI64:
      return v8::BigInt::New(isolate, value.i64());
    case ValType::kF32:
      return v8::Number::New(isolate, value.f32());
    case ValType::kF64:
      return v8::Number::New(isolate, value.f64());
  }
  return v8::Undefined(isolate);
}

std::optional<Value> FromEngine(v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                                ValType type) {
  switch (type) {
    case ValType::kI32: {
      if (value->IsInt32()) return Value::I32(value.As<v8::Int32>()->Value());
      std::int32_t v;
      if (!value->Int32Value(context).To(&v)) return std::nullopt;
      return Value::I32(v);
    }
    case ValType::kI64:
      if (!value->IsBigInt()) return std::nullopt;
      return Value::I64(value.As<v8::BigInt>()->Int64Value());
    case ValType::kF32:
    case ValType::kF64: {
      double v;
      if (!value->NumberValue(context).To(&v)) return std::nullopt;
      return type == ValType::kF32 ? Value::F32(static_cast<float>(v)) : Value::F64(v);
    }
  }
  return std::nullopt;
}

void DispatchCallback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  const auto& bindings =
      *static_cast<const std::vector<Binding>*>(info.Data().As<v8::External>()->Value());
  v8::Isolate* isolate = info.GetIsolate();
  // The number comes from code the rewrite generated; checked all the same.
  const std::int32_t id =
      info.Length() > 0 && info[0]->IsInt32() ? info[0].As<v8::Int32>()->Value() : -1;
  if (id < 0 || static_cast<std::size_t>(id) >= bindings.size() || bindings[id].fn == nullptr ||
      static_cast<std::size_t>(info.Length()) != bindings[id].fn->sig.params.size() + 1) {
    isolate->ThrowException(v8::Exception::Error(Str(isolate, "no such host function")));
    return;
  }
  const Binding* binding = &bindings[id];
  ThreadEngine& engine = *binding->engine;
  engine.Ran();
  ++engine.host_calls;
  CallScope* scope = engine.innermost();
  if (scope == nullptr) {
    isolate->ThrowException(
        v8::Exception::Error(Str(isolate, "host function called outside a call")));
    return;
  }
  if (scope->ctx()->Done()) return scope->Stop();
  // Module code that goes on after a failed host call until termination takes hold calls nothing.
  if (scope->recorded()) return scope->Fail(*scope->recorded());

  const Signature& sig = binding->fn->sig;
  constexpr std::size_t kInline = 12;
  std::array<Value, kInline> inline_args;
  std::vector<Value> heap_args;
  std::span<Value> args(inline_args.data(), std::min(sig.params.size(), kInline));
  if (sig.params.size() > kInline) {
    heap_args.resize(sig.params.size());
    args = heap_args;
  }
  v8::Local<v8::Context> context = engine.context();
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    auto v = FromEngine(context, info[static_cast<int>(i) + 1], sig.params[i]);
    if (!v)
      return scope->Fail(
          Failure{FailureKind::kError, "host function argument of the wrong type", 0});
    args[i] = *v;
  }
  std::array<Value, 4> inline_results;
  std::vector<Value> heap_results;
  std::span<Value> results(inline_results.data(), std::min<std::size_t>(sig.results.size(), 4));
  if (sig.results.size() > 4) {
    heap_results.resize(sig.results.size());
    results = heap_results;
  }
  for (std::size_t i = 0; i < sig.results.size(); ++i) {
    results[i] = sig.results[i] == ValType::kI64   ? Value::I64(0)
                 : sig.results[i] == ValType::kF32 ? Value::F32(0)
                 : sig.results[i] == ValType::kF64 ? Value::F64(0)
                                                   : Value::I32(0);
  }

  HostCallImpl call(*scope);
  base::Status status;
  // No C++ exception may unwind through the engine's frames.
  try {
    status = binding->fn->fn(call, args, results);
  } catch (const std::exception& e) {
    status = base::Error(std::string("host function threw: ") + e.what());
  } catch (...) {
    status = base::Error("host function threw");
  }
  engine.Ran();
  if (!status.ok()) {
    if (call.exit_code) {
      return scope->Fail(Failure{FailureKind::kExit, status.error().message(), *call.exit_code});
    }
    return scope->Fail(Failure{FailureKind::kAbort, status.error().message(), 0});
  }
  if (scope->ctx()->Done()) return scope->Stop();

  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].type() != sig.results[i]) {
      return scope->Fail(Failure{FailureKind::kAbort, "host function result of the wrong type", 0});
    }
  }
  if (results.size() == 1) {
    info.GetReturnValue().Set(ToEngine(isolate, results[0]));
  } else if (results.size() > 1) {
    std::vector<v8::Local<v8::Value>> values;
    for (const Value& v : results)
      values.push_back(ToEngine(isolate, v));
    info.GetReturnValue().Set(v8::Array::New(isolate, values.data(), values.size()));
  }
}

}  // namespace platform::wasm::v8impl

namespace platform::wasm {

int SampleActivity() {
  return v8impl::Sampler::Get().SampleOnce();
}

}  // namespace platform::wasm
