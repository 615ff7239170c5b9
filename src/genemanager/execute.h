// One call of a gene's tool, task, prompt or resource, each in a fresh instance
// of the gene's compiled module.
//
// Registration makes one execute function per item with the New*ExecuteFunc
// below and stores it in the item's record; callers run it with (call context,
// item index, parameters). The call context is as a rule the gene's context
// (with "data_space", "gene_name" and, in a test run, "debugger") extended by
// the caller's own entries (tool metadata, a progress callback). The function:
//   - derives a context with the call's deadline (290 s) and, below it, an idle
//     context (120 s) that every entry into one of the gene's own functions
//     keeps alive;
//   - adds fresh HTTP, SQL, parallel-HTTP and websocket states (call_states.h);
//   - instantiates the gene (its start code runs), clears the item's
//     parameters, writes each name and value as a text and sets it, runs the
//     item and reads success, message and data;
//   - when the call failed because its context ended, fails with "gene " and
//     the deadline or idle text ("gene execution timed out after 4m50s", "gene
//     execution idle timeout: no host activity for 2m0s"; for tasks "task
//     execution ..."), also stored as the trace's abort message;
//   - always cleans up, in this order: the gene's "__collect" when it has one
//     that can act outside the instance (GeneModule::Collects, decided once
//     when the gene is compiled) and the instance, the websocket state, the SQL
//     state, the idle context, the deadline context.
//
// Threads: the function runs the whole call on the thread that calls it, and
// calls of one gene may run on many threads at once. WebAssembly runs on the
// calling thread's stack, so that thread needs at least 2 MiB of stack (the
// Linux default of std::thread is 8 MiB; a thread with less fails the call with
// "instantiate ... exec module failed: ..."), and each calling thread keeps an
// engine of its own for its life: call from long-lived worker threads, such as
// the MCP server's worker pool, not from a thread made per call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "platform/wasm/wasm.h"
#include "schemas/items.h"
#include "schemas/responses.h"
#include "schemas/wasm_gene.h"

namespace genemanager {

struct ExecLimits {
  // From the start of the execute function to the end of the call.
  base::Nanos deadline = std::chrono::seconds(290);
  // Without any entry into one of the gene's functions.
  base::Nanos idle = std::chrono::seconds(120);
  // For the gene's collection export at clean-up, which runs after the call's
  // own context may have ended.
  base::Nanos cleanup = std::chrono::seconds(10);
};

// Execute functions over a registered gene: its compiled module and its
// runtime's host modules, taken afresh at every call, so a call after the gene
// was closed fails with "instantiate ... exec module failed: module closed".
schemas::ToolExecuteFunc NewToolExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits = {});
schemas::ToolExecuteFunc NewTaskExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits = {});
schemas::PromptExecuteFunc NewPromptExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits = {});
schemas::ResourceExecuteFunc NewResourceExecuteFunc(schemas::WASMGenePtr gene,
                                                    ExecLimits limits = {});

// The item's part of a call inside an instance that is already there: clear,
// set each parameter, execute, read the response.
base::Result<schemas::OrluneToolResponse> ExecuteOrluneToolFunction(
    const base::ContextPtr& ctx, platform::wasm::Instance& instance, std::uint32_t index,
    const schemas::CallParams& params);
base::Result<schemas::OrluneToolResponse> ExecuteOrluneTaskFunction(
    const base::ContextPtr& ctx, platform::wasm::Instance& instance, std::uint32_t index,
    const schemas::CallParams& params);
base::Result<schemas::OrlunePromptResponse> ExecuteOrlunePromptFunction(
    const base::ContextPtr& ctx, platform::wasm::Instance& instance, std::uint32_t index,
    const schemas::CallParams& params);
base::Result<schemas::OrluneResourceResponse> ExecuteOrluneResourceFunction(
    const base::ContextPtr& ctx, platform::wasm::Instance& instance, std::uint32_t index,
    const schemas::CallParams& params);

// One line about the tool object behind a trapped tool call: its address, its
// parameter map, its function object and that function's table index.
std::string debugToolIndirectTarget(const base::ContextPtr& ctx, platform::wasm::Instance& instance,
                                    std::uint32_t index);

}  // namespace genemanager
