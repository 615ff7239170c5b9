/*
 * Keeps a gene's host modules and compiled module behind handles guarded by a mutex, and makes
 * instances from them. InstantiateGene copies both pointers out under their locks and then works
 * without the locks, so a Close meanwhile drops only the handle's own reference. SetHostModules
 * must have run first, or instantiation fails just as it does after Close.
 */
#include "genemanager/gene_runtime.h"

#include <algorithm>

#include "genemanager/host_funcs.h"

namespace genemanager {
namespace {

// The collection runs under a context of its own, without the call's debugger,
// and nothing of the instance outlives the call (it is put back or dropped), so
// a collection that can reach only the debug host functions changes nothing
// anyone could see.
bool CollectionNeeded(const platform::wasm::Module& module) {
  const platform::wasm::ExportInfo* collect = module.FindExport("__collect");
  // An export of that name may also be a memory or a global, which cannot be called.
  if (collect == nullptr || collect->kind != platform::wasm::ExternKind::kFunc) return false;
  const auto reached = module.ImportsReachedFrom("__collect");
  // Unknown reach counts as needed.
  if (!reached) return true;
  const auto& imports = module.imports();
  // With no imports reached, all_of is true and no collection is needed; an index past the import
  // list fails the test and makes it needed.
  return !std::all_of(reached->begin(), reached->end(), [&](std::uint32_t i) {
    return i < imports.size() && isDebugOnlyHostFunc(imports[i].module, imports[i].name);
  });
}

}  // namespace

base::Status GeneRuntime::Close(const base::ContextPtr&) {
  std::lock_guard lock(mu_);
  // The flag outlasts the reset, so a later SetHostModules cannot revive the runtime.
  closed_ = true;
  modules_.reset();
  return base::Ok();
}

base::Status GeneRuntime::SetHostModules(platform::wasm::HostModulesPtr modules) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Error("runtime closed");
  modules_ = std::move(modules);
  return base::Ok();
}

platform::wasm::HostModulesPtr GeneRuntime::HostModules() const {
  std::lock_guard lock(mu_);
  return modules_;
}

// Members initialise in declaration order, and collects_ comes before module_, so the module is
// inspected before it is moved away.
GeneModule::GeneModule(platform::wasm::ModulePtr module)
    : collects_(module && CollectionNeeded(*module)), module_(std::move(module)) {}

base::Status GeneModule::Close(const base::ContextPtr&) {
  std::lock_guard lock(mu_);
  module_.reset();
  return base::Ok();
}

platform::wasm::ModulePtr GeneModule::Module() const {
  std::lock_guard lock(mu_);
  return module_;
}

GeneInstance::GeneInstance(std::unique_ptr<platform::wasm::Instance> instance)
    : instance_(std::move(instance)) {}

base::Status GeneInstance::Close(const base::ContextPtr&) {
  instance_.reset();
  return base::Ok();
}

std::shared_ptr<GeneRuntime> NewGeneRuntime() {
  return std::make_shared<GeneRuntime>();
}

base::Result<std::shared_ptr<GeneModule>> CompileGeneModule(std::span<const std::uint8_t> wasm) {
  return std::make_shared<GeneModule>(TRY(platform::wasm::Compile(wasm)));
}

base::Result<std::unique_ptr<platform::wasm::Instance>> InstantiateGene(
    const base::ContextPtr& ctx, const schemas::WASMGene& gene) {
  // The casts give null for an empty handle or one of another type, which ends in the same "module
  // closed" error.
  auto compiled = std::dynamic_pointer_cast<GeneModule>(gene.compiled_module.load());
  auto runtime = std::dynamic_pointer_cast<GeneRuntime>(gene.wasm_runtime.load());
  platform::wasm::ModulePtr module = compiled ? compiled->Module() : nullptr;
  platform::wasm::HostModulesPtr host = runtime ? runtime->HostModules() : nullptr;
  if (!module || !host) return base::Error("module closed");
  return platform::wasm::Instantiate(ctx, module, host);
}

}  // namespace genemanager
