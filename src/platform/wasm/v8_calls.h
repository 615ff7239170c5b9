// Running module code under a call context: the scope of one call, its termination when the
// context ends, the activity sampler, host function dispatch and value conversion.
#pragma once

#include <v8.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "platform/wasm/wasm.h"

namespace platform::wasm::v8impl {

class ThreadEngine;
class InstanceImpl;

// What the activity sampler watches of one thread: the function-entry counter that its modules
// bump and the contexts of the calls running on it. Made with the thread's engine; registered
// with the sampler for its life.
class ActivitySlot {
 public:
  explicit ActivitySlot(const std::uint32_t* counter);
  ~ActivitySlot();
  ActivitySlot(const ActivitySlot&) = delete;
  ActivitySlot& operator=(const ActivitySlot&) = delete;

 private:
  friend class Sampler;
  struct Entry {
    base::ContextPtr ctx;
    std::uint32_t last;  // the count when last looked at
  };
  const std::uint32_t* const counter_;
  std::mutex mu_;             // between the thread's calls and the sampler
  std::vector<Entry> calls_;  // innermost last
};

// Spans one entry into module code (an export call or an instantiation) on the engine's thread.
// While it lives, the end of its context terminates the running code, and the activity of the
// thread's modules is signalled to its context. Scopes nest when host functions call back in.
class CallScope {
 public:
  CallScope(ThreadEngine& engine, const base::ContextPtr& ctx, InstanceImpl* instance);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  const base::ContextPtr& ctx() const { return ctx_; }
  InstanceImpl* instance() const { return instance_; }
  ThreadEngine& engine() const { return engine_; }

  // Ends the running code with `failure` (the first recorded one wins).
  void Fail(Failure failure);
  // Ends the running code because the context ended.
  void Stop();
  // Why the entry failed, once the engine answered nothing; read before the scope ends.
  Failure Classify(v8::TryCatch& tc);
  // A failure recorded during the entry even though module code went on to return: termination
  // takes effect only at the module's next function entry or loop.
  const std::optional<Failure>& recorded() const { return failure_; }

  struct Guard;  // what a context's end callback reaches (v8_calls.cpp)

 private:
  static Guard& GuardAt(std::size_t depth);
  bool Stopping() const;

  ThreadEngine& engine_;
  base::ContextPtr ctx_;
  InstanceImpl* instance_;
  Guard& guard_;
  std::uint64_t generation_ = 0;
  std::uint64_t on_done_ = 0;
  std::optional<Failure> failure_;
};

// The failure for a context that has ended.
Failure ContextFailure(const base::ContextPtr& ctx);

// The engine's callback for the dispatch imports (rewrite::DispatchImport): the import number,
// then the host function's arguments; its data is the linked module's bindings.
void DispatchCallback(const v8::FunctionCallbackInfo<v8::Value>& info);

v8::Local<v8::Value> ToEngine(v8::Isolate* isolate, const Value& value);
std::optional<Value> FromEngine(v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                                ValType type);

}  // namespace platform::wasm::v8impl
