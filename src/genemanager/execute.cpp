// The execute functions: set up one call, run it in a fresh instance, and tear
// everything down again.
#include "genemanager/execute.h"

#include <functional>
#include <memory>
#include <utility>

#include "base/text.h"
#include "genemanager/call_context.h"
#include "genemanager/call_states.h"
#include "genemanager/debug_trace.h"
#include "genemanager/gene_runtime.h"

namespace genemanager {
namespace {

using platform::wasm::Instance;

// The step that differs between the four kinds of item; a plain function pointer, so the stored
// execute functions can copy it freely.
template <typename Response>
using ItemFunction = base::Result<Response> (*)(const base::ContextPtr&, Instance&, std::uint32_t,
                                                const schemas::CallParams&);

// Ends what a call set up, in order, however the call went.
class CallScope {
 public:
  // Each context is derived from the one before: caller, deadline, idle, then the one carrying the
  // states. `ctx_` therefore ends at whichever limit comes first, or when the caller's context
  // ends. Only the websocket and SQL states are also kept as members, because the destructor
  // closes them.
  CallScope(const base::ContextPtr& ctx, const ExecLimits& limits) {
    std::tie(deadline_ctx_, cancel_deadline_) = base::WithTimeout(ctx, limits.deadline);
    std::tie(idle_ctx_, cancel_idle_) = base::NewIdleContext(deadline_ctx_, limits.idle);
    ws_ = NewWebSocketState();
    sql_ = NewSQLState();
    ctx_ = WithCallStates(idle_ctx_, CallStates{.http = NewHTTPState(),
                                                .multi_http = NewMultiHTTPState(),
                                                .sql = sql_,
                                                .websocket = ws_,
                                                .document = NewDocumentState()});
  }
  // A copy would close the same states and cancel the same contexts a second time.
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Also runs when instantiation fails, since the scope is built before the instance.
  ~CallScope() {
    ws_->Close();
    sql_->Close();
    cancel_idle_();
    cancel_deadline_();
  }

  const base::ContextPtr& ctx() const { return ctx_; }

 private:
  base::ContextPtr deadline_ctx_;
  base::CancelFunc cancel_deadline_;
  base::ContextPtr idle_ctx_;
  base::CancelFunc cancel_idle_;
  std::shared_ptr<WebSocketState> ws_;
  std::shared_ptr<SQLState> sql_;
  base::ContextPtr ctx_;
};

// Lets the gene collect when `collect` (GeneModule::Collects), under a context
// of its own since the call's may have ended, and drops the instance. That
// context has no debugger: the decision to skip a collection that reaches only
// the debug host functions rests on it.
void CloseInstance(std::unique_ptr<Instance> instance, const ExecLimits& limits, bool collect) {
  // The export is checked even when `collect` is true, because `Collects` also answers true when
  // it has no compiled module to ask. The collection's result is dropped: the call's answer is
  // already settled, and a trap or timeout here must not change it.
  if (collect && instance->HasFunction("__collect")) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), limits.cleanup);
    (void)instance->Call(ctx, "__collect", {});
    cancel();
  }
  instance.reset();
}

// Whether calls of the gene end with its collection, as its compiled module
// decided; without one to ask, whenever an instance has a collector.
bool Collects(const schemas::WASMGene& gene) {
  // The cast gives null both for an empty slot and for a module of another type.
  auto compiled = std::dynamic_pointer_cast<GeneModule>(gene.compiled_module.load());
  return !compiled || compiled->Collects();
}

template <typename Response>
base::Result<Response> Execute(const schemas::WASMGene& gene, const ExecLimits& limits,
                               bool collect, std::string_view word, ItemFunction<Response> run,
                               const base::ContextPtr& caller_ctx, std::uint32_t index,
                               const schemas::CallParams& params) {
  // A null caller context is replaced by the background one, so only the limits can end such a
  // call.
  CallScope scope(caller_ctx ? caller_ctx : base::Background(), limits);
  const base::ContextPtr& ctx = scope.ctx();
  auto instance = InstantiateGene(ctx, gene);
  if (!instance.ok()) {
    return base::Error::Wrap("instantiate " + std::string(word) + " exec module failed",
                             std::move(instance).error());
  }
  // Held rather than returned at once, because the memory size must be read and the instance
  // closed first.
  auto answer = run(ctx, **instance, index, params);
  auto debugger = DebuggerFromContext(ctx);
  if (debugger) {
    // Has to come before `CloseInstance`, after which there is no memory left to measure.
    if (std::uint64_t size = (*instance)->MemorySize(); size > 0) {
      debugger->SetMemUsedBytes(static_cast<std::uint32_t>(size));
    }
  }
  CloseInstance(std::move(instance).value(), limits, collect);
  // Both conditions count: an answer that succeeded is kept even if the context has ended, and a
  // failure under a live context keeps its own error. Any end other than the idle one, a cancelled
  // caller included, gets the deadline text.
  if (!answer.ok() && ctx->Done()) {
    // With word "task" and an idle limit of 120 s the error reads "gene task execution idle
    // timeout: no host activity for 2m0s", and the trace gets the same text without "gene ". The
    // other words add nothing here.
    const std::string task = word == "task" ? "task " : "";
    std::string text =
        base::IsIdleTimeout(ctx)
            ? task + "execution idle timeout: no host activity for " +
                  base::FormatDuration(limits.idle)
            : task + "execution timed out after " + base::FormatDuration(limits.deadline);
    if (debugger) debugger->SetAbortMessage(text);
    return base::Error("gene " + text);
  }
  return answer;
}

// The returned function shares ownership of the gene and copies the limits, but `word` is only a
// view, so it must outlive the function, as the string literals below do.
template <typename Response>
schemas::ExecuteFunc<Response> MakeExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits,
                                               std::string_view word, ItemFunction<Response> run) {
  // Must be read before `gene` is moved into the lambda.
  const bool collect = Collects(*gene);
  return [gene = std::move(gene), limits, collect, word, run](
             const base::ContextPtr& ctx, std::uint32_t index, const schemas::CallParams& params) {
    return Execute<Response>(*gene, limits, collect, word, run, ctx, index, params);
  };
}

}  // namespace

schemas::ToolExecuteFunc NewToolExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits) {
  return MakeExecuteFunc<schemas::OrluneToolResponse>(std::move(gene), limits, "tool",
                                                      ExecuteOrluneToolFunction);
}

// Tasks answer with the tool response type; the word is what sets their timeout texts apart.
schemas::ToolExecuteFunc NewTaskExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits) {
  return MakeExecuteFunc<schemas::OrluneToolResponse>(std::move(gene), limits, "task",
                                                      ExecuteOrluneTaskFunction);
}

// The word "prompt" shows up only when instantiation fails, as in "instantiate prompt exec module
// failed: module closed"; timeouts read as they do for tools.
schemas::PromptExecuteFunc NewPromptExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits) {
  return MakeExecuteFunc<schemas::OrlunePromptResponse>(std::move(gene), limits, "prompt",
                                                        ExecuteOrlunePromptFunction);
}

schemas::ResourceExecuteFunc NewResourceExecuteFunc(schemas::WASMGenePtr gene, ExecLimits limits) {
  return MakeExecuteFunc<schemas::OrluneResourceResponse>(std::move(gene), limits, "resource",
                                                          ExecuteOrluneResourceFunction);
}

}  // namespace genemanager
