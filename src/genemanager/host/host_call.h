// What the host-function groups share: the debug lines of a test run, reading
// the gene's arguments, handing back texts, and keeping every fault inside the
// host function, so the gene only ever sees an empty result.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "genemanager/debug_trace.h"
#include "genemanager/host_funcs.h"
#include "platform/wasm/wasm.h"

namespace genemanager::host {

using platform::wasm::HostCall;

// The trace of a test run, or nothing outside one. Lines are built only when
// there is a trace: pass a callable where building the text costs anything.
class TraceLog {
 public:
  explicit TraceLog(const base::ContextPtr& ctx);

  explicit operator bool() const { return trace_ != nullptr; }
  DebugObject* get() const { return trace_.get(); }

  // The line as it is.
  void Line(std::string_view line) const;
  template <typename F>
  requires std::is_invocable_r_v<std::string, F>
  void Line(F&& make) const {
    if (trace_) trace_->LogMessage(make());
  }
  // "(tag) text".
  void Info(std::string_view tag, std::string_view text) const;
  template <typename F>
  requires std::is_invocable_r_v<std::string, F>
  void Info(std::string_view tag, F&& make) const {
    if (trace_) Info(tag, std::string_view(make()));
  }
  // "(tag) error: text" or, with a cause, "(tag) error: text: cause".
  void Error(std::string_view tag, std::string_view text,
             std::optional<std::string_view> cause = std::nullopt) const;

 private:
  std::shared_ptr<DebugObject> trace_;
};

// The text the gene passed at `p` (see readASString).
base::Result<std::string> ReadText(HostCall& call, std::uint32_t p);

// The text argument at `p`; nothing after the line "(tag) error: failed to
// decode <name>: <cause>".
std::optional<std::string> ReadArg(HostCall& call, const TraceLog& log, std::string_view tag,
                                   std::uint32_t p, std::string_view name);

// `text` as a new string in the gene's memory; 0 when it cannot be placed
// there (no "__new", no "TYPE_STRING", a failed allocation).
std::uint32_t ReturnText(HostCall& call, std::string_view text);

// The text of whatever `fault` holds.
std::string FaultText(const std::exception_ptr& fault);

// Runs `body`; a fault thrown inside becomes `on_fault(text)` and the result
// `zero`, so it never reaches the engine (which would end the gene's call).
template <typename R, typename Body, typename OnFault>
R Contained(R zero, Body&& body, OnFault&& on_fault) noexcept {
  try {
    return body();
  } catch (...) {
    try {
      on_fault(FaultText(std::current_exception()));
    } catch (...) {
    }
    return zero;
  }
}
template <typename Body, typename OnFault>
void ContainedVoid(Body&& body, OnFault&& on_fault) noexcept {
  try {
    body();
  } catch (...) {
    try {
      on_fault(FaultText(std::current_exception()));
    } catch (...) {
    }
  }
}

// Puts one entry into the host-function table.
void Put(std::string_view name, platform::wasm::HostFunction fn, std::string_view category,
         std::string_view letters);

}  // namespace genemanager::host
