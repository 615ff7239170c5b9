/*
 * Builds a new gene record around its own runtime and compiled module, then fills it by running
 * the module once. RegisterGene sets up the gene's context, host modules and permissions first,
 * and only then opens a TemporaryScope, whose bounds cover the start code and the getter calls
 * alike. The loaders share one Registration, which carries the gene, the live instance and the
 * bounded context. Failures after compiling starts but before the scope opens close the gene by
 * hand; later ones leave that to the scope's destructor, unless Succeeded was called.
 */
#include "genemanager/register_gene.h"

#include <algorithm>
#include <utility>

#include "genemanager/call_context.h"
#include "genemanager/data_space.h"
#include "genemanager/export_calls.h"
#include "genemanager/gene_permissions.h"
#include "genemanager/gene_runtime.h"
#include "genemanager/host_funcs.h"
#include "genemanager/imports/wasm_imports.h"
#include "genemanager/register_items.h"

namespace genemanager {
namespace {

// Ends the temporary instance on the thread that made it, however registration
// leaves, and with it the bounds registration ran under; on failure it also
// closes the gene, so nothing made for it is kept.
class TemporaryScope {
 public:
  // The idle context derives from the deadline context, and that one from the gene's, so ctx()
  // ends at whichever limit comes first. The gene's wasm_context must be complete by now, or the
  // instance would run without the values added later.
  TemporaryScope(schemas::WASMGenePtr gene, const ExecLimits& limits, base::ContextPtr until)
      : gene_(std::move(gene)), until_(std::move(until)) {
    std::tie(deadline_ctx_, cancel_deadline_) =
        base::WithTimeout(gene_->wasm_context, limits.deadline);
    std::tie(ctx_, cancel_idle_) = base::NewIdleContext(deadline_ctx_, limits.idle);
    // Cancelling the deadline context also ends the idle context derived from it, so one hook is
    // enough.
    if (until_) until_done_ = until_->OnDone(cancel_deadline_);
  }
  TemporaryScope(const TemporaryScope&) = delete;
  TemporaryScope& operator=(const TemporaryScope&) = delete;
  ~TemporaryScope() {
    // Unhooked first, so a longer-lived `until` keeps no entry for a scope that is gone.
    if (until_) until_->RemoveOnDone(until_done_);
    // The exchange leaves the gene without a pointer to the closed instance. Close gets the gene's
    // context because ctx() may have ended already.
    if (auto instance = gene_->wasm_module.exchange(nullptr))
      (void)instance->Close(gene_->wasm_context);
    cancel_idle_();
    cancel_deadline_();
    if (!succeeded_) gene_->Close(gene_->wasm_context);
  }

  const base::ContextPtr& ctx() const { return ctx_; }
  void Succeeded() { succeeded_ = true; }

 private:
  schemas::WASMGenePtr gene_;
  base::ContextPtr until_;
  std::uint64_t until_done_ = 0;
  base::ContextPtr deadline_ctx_;
  base::CancelFunc cancel_deadline_;
  base::ContextPtr ctx_;
  base::CancelFunc cancel_idle_;
  bool succeeded_ = false;
};

std::uint64_t GuestMemoryBoundOf(const WASMCallGraph& graph) {
  if (!graph.MemoryMaxPages) return kRuntimeMemoryBound;
  // The page count is widened before multiplying: 65536 pages of 65536 bytes are 2^32 bytes, one
  // more than 32 bits hold.
  return std::min(kRuntimeMemoryBound, std::uint64_t{*graph.MemoryMaxPages} * kWasmPageBytes);
}

}  // namespace

namespace registration {

// A missing export and a failing call both give nullopt, which keeps them apart from a call that
// answered 0.
std::optional<std::uint32_t> Count(const Registration& r, std::string_view name,
                                   std::initializer_list<std::uint32_t> args) {
  auto count = detail::CallExport(r.ctx, r.instance, name, args);
  if (!count.ok()) return std::nullopt;
  return *count;
}

}  // namespace registration

base::Result<GeneData> RegisterGene(GeneData input, const ToolCallback& tools,
                                    const PromptCallback& prompts,
                                    const ResourceCallback& resources, const FlowCallback& flows,
                                    const TaskCallback& tasks, std::shared_ptr<DebugObject> trace,
                                    const ExecLimits& limits, const base::ContextPtr& until) {
  if (!input.WASMGene) return base::Error("gene data holds no gene record");
  const schemas::WASMGene& source = *input.WASMGene;
  // Checked before a runtime exists, so this return and the one above have nothing to close.
  TRY(ValidateDataSpace(source.data_space));

  GeneData out;
  out.WasmData = std::move(input.WasmData);
  auto gene = std::make_shared<schemas::WASMGene>();
  out.WASMGene = gene;
  gene->file_name = source.file_name;
  gene->wasm_context = base::Background();
  gene->wasm_runtime.store(NewGeneRuntime());
  auto compiled = CompileGeneModule(out.WasmData);
  if (!compiled.ok()) {
    gene->Close(gene->wasm_context);
    return base::Error::Wrap("compile module failed", std::move(compiled).error());
  }
  gene->compiled_module.store(std::move(compiled).value());

  auto graph = AnalyzeWASMImports(out.WasmData);
  if (!graph.ok()) {
    gene->Close(gene->wasm_context);
    return base::Error::Wrap("analyze module imports failed", std::move(graph).error());
  }
  gene->imports_called = ReachedHostFunctions(*graph);

  gene->data_space = source.data_space;
  gene->name = source.name;
  base::ContextPtr ctx = WithTextValue(gene->wasm_context, kDataSpaceKey, gene->data_space);
  ctx = WithTextValue(ctx, kGeneNameKey, gene->name);
  ctx = WithGuestMemoryBound(ctx, GuestMemoryBoundOf(*graph));
  if (trace) ctx = WithTextValue(ctx, kDebuggerKey, std::move(trace));
  gene->wasm_context = ctx;

  if (auto host = instantiateHost(*gene, AppRootDir()); !host.ok()) {
    gene->Close(gene->wasm_context);
    return std::move(host).error();
  }
  gene->permissions_needed = NeededPermissions(gene->imports_called);

  TemporaryScope scope(gene, limits, until);
  auto instance = InstantiateGene(scope.ctx(), *gene);
  if (!instance.ok())
    return base::Error::Wrap("instantiate temp module failed", std::move(instance).error());
  auto temporary = std::make_shared<GeneInstance>(std::move(instance).value());
  gene->wasm_module.store(temporary);

  const registration::Registration r{gene, *temporary->get(), scope.ctx()};
  (void)registration::loadSecrets(r);
  (void)registration::loadSettings(r);
  // The two loaders above may fail without ending registration. A failure here returns, and the
  // scope then closes the gene.
  TRY(registration::loadTools(r, tools));
  registration::loadPrompts(r, prompts);
  registration::loadResources(r, resources);
  registration::loadFlows(r, flows);
  if (tasks) (void)registration::loadTasks(r, tasks);
  // Must come after the last step that can fail; from here the scope's destructor closes the
  // instance and leaves the gene open for the caller.
  scope.Succeeded();
  return out;
}

}  // namespace genemanager
