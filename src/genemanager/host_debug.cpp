// The gene runtime's own host functions: "abort" and "trace" of the module
// "env", and "println" and "profile" of the table. They write only to a test
// run's debug trace and never fail towards the gene.
#include <algorithm>

#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/host_funcs.h"

namespace genemanager {
namespace {

using platform::wasm::HostCall;
using platform::wasm::HostFunc;

constexpr std::size_t kPrintlnBytes = 512;
constexpr std::size_t kProfileLabelBytes = 128;

// Runs `fn`, swallowing whatever it throws: these functions must return
// normally to the gene whatever happens inside them.
template <typename F>
void Quietly(F&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

platform::wasm::HostFunction wasmHostEnvAbort() {
  return HostFunc([](HostCall& call, std::uint32_t message, std::uint32_t file, std::uint32_t line,
                     std::uint32_t column) {
    Quietly([&] {
      auto debugger = DebuggerFromContext(call.context());
      if (!debugger) return;
      auto text = readASString(message, call.instance());
      auto file_name = readASString(file, call.instance());
      std::string abort_text = (text.ok() ? text.value() : "<decode error>") + "  at " +
                               (file_name.ok() ? file_name.value() : "<unknown>") + ":" +
                               std::to_string(line) + ":" + std::to_string(column);
      debugger->LogMessage("[abort] " + abort_text);
      debugger->SetAbortMessage(std::move(abort_text));
    });
  });
}

platform::wasm::HostFunction wasmHostTrace() {
  return HostFunc([](HostCall& call, std::uint32_t message, std::uint32_t, double, double, double,
                     double, double) {
    Quietly([&] {
      auto debugger = DebuggerFromContext(call.context());
      if (!debugger) return;
      auto text = readASString(message, call.instance());
      if (text.ok()) debugger->LogMessage("[trace] " + text.value());
    });
  });
}

platform::wasm::HostFunction wasmHostPrintln() {
  return HostFunc([](HostCall& call, std::uint32_t message) {
    Quietly([&] {
      auto debugger = DebuggerFromContext(call.context());
      if (!debugger) return;
      auto text = readASString(message, call.instance());
      if (!text.ok()) return;
      debugger->LogMessage("(println) " + text.value().substr(0, kPrintlnBytes));
    });
  });
}

platform::wasm::HostFunction wasmHostProfile() {
  return HostFunc([](HostCall& call, std::uint32_t label) {
    Quietly([&] {
      auto debugger = DebuggerFromContext(call.context());
      if (!debugger) return;
      auto text = readASString(label, call.instance());
      if (!text.ok()) return;
      const auto mem_bytes = static_cast<std::uint32_t>(call.instance().MemorySize());
      debugger->RecordProfile(text.value().substr(0, kProfileLabelBytes), mem_bytes);
    });
  });
}

// A call without a debugger in its context, such as the gene's collection at
// the end of a call (execute.cpp), can do nothing outside its instance through
// these: each only looks for the debugger, reads the instance's memory and
// returns normally. "println" and "profile" sit in the table, so every module
// built from it has them ("index", "OrluneSDK", the namespaces); no registrar
// replaces them.
bool isDebugOnlyHostFunc(std::string_view module, std::string_view name) {
  if (module == "env") return name == "abort" || name == "trace";
  if (name != "println" && name != "profile") return false;
  return module == "index" || module == "OrluneSDK" ||
         std::find(HostModuleNamespaces.begin(), HostModuleNamespaces.end(), module) !=
             HostModuleNamespaces.end();
}

}  // namespace genemanager
