// Driving one item's exports inside a gene instance: clear, set, execute, read.
#include "genemanager/as_memory.h"
#include "genemanager/execute.h"
#include "genemanager/export_calls.h"

namespace genemanager {
namespace {

using detail::Arg;
using detail::FirstU32;
using detail::NotFound;

// How a failed execute export is reported.
enum class ExecFailure {
  kTrapWithDiagnosis,  // exit code, or "wasm trap: %v (%s)" with debugToolIndirectTarget
  kTrap,               // exit code, or "wasm trap: %v"
  kWrapped,            // "error calling executeOrlune<Kind>: %w" for every failure
};

// What differs between the four kinds.
struct Kind {
  // Becomes part of each export name that Export builds, so its spelling and capitals must match
  // what the module exports.
  std::string_view name;  // "Tool", "Task", "Prompt", "Resource"
  // Whether the error of a failed clear call ends in the item's index, as in "error calling
  // clearOrluneToolParams (index: 3)".
  bool clear_names_index;
  ExecFailure exec_failure;
  // Handed to NotFound for absent response exports only; absent clear, set and execute exports are
  // reported without it.
  std::string_view response_absent_suffix;
  std::string_view read_message_failure;
  std::string_view read_data_failure;
};

// The one kind whose trap text carries the pointer diagnosis, which looks the index up through the
// tool export getOrluneModuleTool.
constexpr Kind kTool{"Tool",
                     true,
                     ExecFailure::kTrapWithDiagnosis,
                     " in WASM module",
                     "error reading Orlune tool response result",
                     "error reading Orlune tool response data"};
constexpr Kind kTask{"Task",
                     true,
                     ExecFailure::kTrap,
                     "",
                     "error reading task response message",
                     "error reading task response data"};
constexpr Kind kPrompt{"Prompt",
                       true,
                       ExecFailure::kWrapped,
                       " in WASM module",
                       "error reading Orlune prompt response result",
                       "error reading Orlune prompt response data"};
constexpr Kind kResource{"Resource",
                         false,
                         ExecFailure::kWrapped,
                         " in WASM module",
                         "error reading Orlune resource response result",
                         "error reading Orlune resource response data"};

// Joins the three parts unchanged: "clearOrlune", kTool and "Params" give "clearOrluneToolParams".
// An empty suffix leaves the kind's name at the end, as in "executeOrluneTask".
std::string Export(std::string_view prefix, const Kind& kind, std::string_view suffix) {
  return std::string(prefix) + std::string(kind.name) + std::string(suffix);
}

// Callers have already seen that `r` is not ok; the failure becomes the wrapped cause behind
// `what`.
base::Error CallFailure(std::string what, const platform::wasm::CallResult& r) {
  return base::Error::Wrap(what, r.failure().ToError());
}

// First step of RunItem. The export is looked up before it is called, so a module without it gets
// the NotFound error instead of a failed call.
base::Status ClearParams(const Kind& kind, const base::ContextPtr& ctx, Instance& instance,
                         std::uint32_t index) {
  const std::string clear = Export("clearOrlune", kind, "Params");
  if (!instance.HasFunction(clear)) return NotFound(clear);
  auto r = instance.Call(ctx, clear, {Arg(index)});
  if (r.ok()) return base::Ok();
  std::string what = "error calling " + clear;
  if (kind.clear_names_index) what += " (index: " + std::to_string(index) + ")";
  return CallFailure(std::move(what), r);
}

// Hands the parameters over one call at a time, each as index, name pointer and value pointer. The
// first failure ends the loop, leaving the earlier parameters set in the instance; the next run
// starts with ClearParams again. Empty `params` makes no call, yet the export must still exist.
base::Status SetParams(const Kind& kind, const base::ContextPtr& ctx, Instance& instance,
                       std::uint32_t index, const schemas::CallParams& params) {
  const std::string set = Export("setOrlune", kind, "Param");
  if (!instance.HasFunction(set)) return NotFound(set);
  for (const auto& [name, value] : params) {
    // The name must outlive the allocation of the value.
    GuestPins pins(ctx, instance);
    auto name_ptr = wasmWriteString(ctx, instance, name);
    if (!name_ptr.ok()) {
      return base::Error::Wrap("error writing parameter name " + name, name_ptr.error());
    }
    // `pins` lives for one loop pass, so the name stays pinned through the value's allocation and
    // the set call, and each pass starts with fresh pins.
    if (auto pinned = pins.Pin(*name_ptr); !pinned.ok()) {
      return base::Error::Wrap("error writing parameter name " + name, pinned.error());
    }
    // The value needs no pin on this side: nothing else is written to the instance between this
    // allocation and the call that takes the pointer.
    auto value_ptr = wasmWriteString(ctx, instance, value);
    if (!value_ptr.ok()) {
      return base::Error::Wrap("error writing parameter value " + value, value_ptr.error());
    }
    auto r = instance.Call(ctx, set, {Arg(index), Arg(*name_ptr), Arg(*value_ptr)});
    if (!r.ok()) return CallFailure("error calling " + set + " for " + name, r);
  }
  return base::Ok();
}

// Returns the guest pointer of the response, which RunItem passes on to the response exports. A
// pointer of 0 is a success here and is interpreted by RunItem.
base::Result<std::uint32_t> Execute(const Kind& kind, const base::ContextPtr& ctx,
                                    Instance& instance, std::uint32_t index) {
  const std::string execute = Export("executeOrlune", kind, "");
  if (!instance.HasFunction(execute)) return NotFound(execute);
  auto r = instance.Call(ctx, execute, {Arg(index)});
  if (r.ok()) return FirstU32(r);
  const platform::wasm::Failure& failure = r.failure();
  // Has to precede the exit check: prompts and resources report an exit like any other failure,
  // wrapped with the export's name.
  if (kind.exec_failure == ExecFailure::kWrapped) return CallFailure("error calling " + execute, r);
  // Reached for tools and tasks only. An exit with code 3 reads "module exited with code 3" and
  // gets neither the trap prefix nor the diagnosis.
  if (failure.kind == platform::wasm::FailureKind::kExit) {
    return base::Error("module exited with code " + std::to_string(failure.exit_code));
  }
  std::string text = "wasm trap: " + failure.ToError().message();
  if (kind.exec_failure == ExecFailure::kTrapWithDiagnosis) {
    // Calls into the same instance again after the failure. That is acceptable because the
    // diagnosis returns its own failures as text, so the trap message is kept either way.
    text += " (" + debugToolIndirectTarget(ctx, instance, index) + ")";
  }
  return base::Error(text);
}

// Calls a response export on `response`: its result, or the kind's failure texts.
base::Result<std::uint32_t> ResponseExport(const Kind& kind, const base::ContextPtr& ctx,
                                           Instance& instance, std::string_view part,
                                           std::uint32_t response) {
  // `part` is "Success", "Message" or "Data", giving names such as "getOrlunePromptResponseData".
  const std::string name = Export("getOrlune", kind, "Response" + std::string(part));
  if (!instance.HasFunction(name)) return NotFound(name, kind.response_absent_suffix);
  auto r = instance.Call(ctx, name, {Arg(response)});
  if (!r.ok()) return CallFailure("error calling " + name, r);
  return FirstU32(r);
}

// The sequence shared by the four kinds; `Response` needs the members success, result and data.
// The steps communicate through state inside the instance, so they must run in this order, on one
// instance and with one index. The first error ends the run. Response exports are looked up only
// after the item has executed, so an error from them does not mean that the item did nothing.
template <typename Response>
base::Result<Response> RunItem(const Kind& kind, const base::ContextPtr& ctx, Instance& instance,
                               std::uint32_t index, const schemas::CallParams& params) {
  TRY(ClearParams(kind, ctx, instance, index));
  TRY(SetParams(kind, ctx, instance, index, params));
  const std::uint32_t response = TRY(Execute(kind, ctx, instance, index));
  Response out;
  // A null response is no error: the caller gets a default-constructed Response and no response
  // export is called.
  if (response == 0) return out;
  // The guest reports success as a number, and anything but 0 counts as true. A false value does
  // not stop the run; message and data are still read.
  out.success = TRY(ResponseExport(kind, ctx, instance, "Success", response)) != 0;
  const std::uint32_t message = TRY(ResponseExport(kind, ctx, instance, "Message", response));
  // Each text is copied out before the next export is called, so the message pointer is not used
  // after the guest has run again.
  out.result = TRY_WRAP(std::string(kind.read_message_failure), readASString(message, instance));
  const std::uint32_t data = TRY(ResponseExport(kind, ctx, instance, "Data", response));
  out.data = TRY_WRAP(std::string(kind.read_data_failure), readASString(data, instance));
  return out;
}

}  // namespace

base::Result<schemas::OrluneToolResponse> ExecuteOrluneToolFunction(
    const base::ContextPtr& ctx, Instance& instance, std::uint32_t index,
    const schemas::CallParams& params) {
  return RunItem<schemas::OrluneToolResponse>(kTool, ctx, instance, index, params);
}

base::Result<schemas::OrluneToolResponse> ExecuteOrluneTaskFunction(
    const base::ContextPtr& ctx, Instance& instance, std::uint32_t index,
    const schemas::CallParams& params) {
  // Tasks share the response type of tools; only the Kind passed along differs.
  return RunItem<schemas::OrluneToolResponse>(kTask, ctx, instance, index, params);
}

base::Result<schemas::OrlunePromptResponse> ExecuteOrlunePromptFunction(
    const base::ContextPtr& ctx, Instance& instance, std::uint32_t index,
    const schemas::CallParams& params) {
  return RunItem<schemas::OrlunePromptResponse>(kPrompt, ctx, instance, index, params);
}

base::Result<schemas::OrluneResourceResponse> ExecuteOrluneResourceFunction(
    const base::ContextPtr& ctx, Instance& instance, std::uint32_t index,
    const schemas::CallParams& params) {
  return RunItem<schemas::OrluneResourceResponse>(kResource, ctx, instance, index, params);
}

// Follows the pointers from a tool to its function's table index and returns what it found as
// text, never as an error. Each step appends to the text, so the message shows how far the walk
// got. If the export returns 1024, the words at 1056 and 1060 are read; if the latter holds 2048,
// the word at 2048 is the table index: "debug: toolPtr=1024 tpPtr=512 toolFnObjPtr=2048
// tableIdx=7".
std::string debugToolIndirectTarget(const base::ContextPtr& ctx, Instance& instance,
                                    std::uint32_t index) {
  if (!instance.HasFunction("getOrluneModuleTool")) return "debug: getOrluneModuleTool missing";
  auto r = instance.Call(ctx, "getOrluneModuleTool", {Arg(index)});
  if (!r.ok()) {
    return "debug: getOrluneModuleTool call failed: " + r.failure().ToError().message();
  }
  // Checked before FirstU32 so that a call without a result is not reported as a tool pointer.
  if (r.values().empty()) return "debug: getOrluneModuleTool call failed: no value";
  const std::uint32_t tool = FirstU32(r);
  const std::string t = "debug: toolPtr=" + std::to_string(tool);
  // A null tool ends the walk; otherwise the offsets below would be read from the bottom of guest
  // memory.
  if (tool == 0) return t;
  // This pointer is only printed, never followed, so a value of 0 does not end the walk as it does
  // for the function object.
  auto params = instance.ReadU32(tool + 32);
  if (!params) return t + " but cannot read ToolParams";
  const std::string tp = t + " tpPtr=" + std::to_string(*params);
  auto fn = instance.ReadU32(tool + 36);
  if (!fn) return tp + " but cannot read Tool ptr";
  const std::string f = tp + " toolFnObjPtr=" + std::to_string(*fn);
  if (*fn == 0) return f;
  auto table_index = instance.ReadU32(*fn);
  if (!table_index) return f + " but cannot read tableIdx";
  return f + " tableIdx=" + std::to_string(*table_index);
}

}  // namespace genemanager
