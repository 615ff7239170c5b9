// The WebAssembly objects a registered gene owns, as the handles its record
// (schemas::WASMGene) holds: its runtime (the host modules its instances link
// to), its compiled module, and the temporary instance registration reads the
// gene's getters from.
//
// Closing a handle makes later use fail cleanly with "module closed"; a call
// that is running keeps what it already took and finishes normally.
//
// Registration sets a gene record up in this order: wasm_runtime =
// NewGeneRuntime(); compiled_module = CompileGeneModule(bytes) (its error
// wrapped as "compile module failed: %w"); wasm_context with the text keys
// "data_space", "gene_name" and, for a test run, "debugger" (call_context.h);
// instantiateHost(gene, root folder) (host_funcs.h); then a temporary instance
// from InstantiateGene, held as a GeneInstance while the getters of exports.h
// read the items, and New*ExecuteFunc(gene) (execute.h) as each item's execute
// function. testing/test_gene.h does the same, without items.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "platform/wasm/wasm.h"
#include "schemas/wasm_gene.h"
#include "schemas/wasm_handles.h"

namespace genemanager {

class GeneRuntime final : public schemas::WasmRuntime {
 public:
  // Ends the host modules: later instances cannot be made.
  base::Status Close(const base::ContextPtr& ctx) override;
  // Set once by instantiateHost (host_funcs.h); fails once closed.
  base::Status SetHostModules(platform::wasm::HostModulesPtr modules);
  // Null before instantiateHost and after Close.
  platform::wasm::HostModulesPtr HostModules() const;

 private:
  mutable std::mutex mu_;
  bool closed_ = false;
  platform::wasm::HostModulesPtr modules_;
};

class GeneModule final : public schemas::WasmCompiledModule {
 public:
  explicit GeneModule(platform::wasm::ModulePtr module);
  base::Status Close(const base::ContextPtr& ctx) override;
  // Null once closed.
  platform::wasm::ModulePtr Module() const;
  // Whether a call must end with the gene's "__collect" (execute.h): it has
  // one, and that can reach a host function with an effect outside the
  // instance, or code whose reach is unknown.
  bool Collects() const { return collects_; }

 private:
  const bool collects_;
  mutable std::mutex mu_;
  platform::wasm::ModulePtr module_;
};

// An instance held in a gene record. Like every instance it belongs to the
// thread that made it: close it there.
class GeneInstance final : public schemas::WasmModuleInstance {
 public:
  explicit GeneInstance(std::unique_ptr<platform::wasm::Instance> instance);
  base::Status Close(const base::ContextPtr& ctx) override;
  // Null once closed.
  platform::wasm::Instance* get() const { return instance_.get(); }

 private:
  std::unique_ptr<platform::wasm::Instance> instance_;
};

std::shared_ptr<GeneRuntime> NewGeneRuntime();

// Compiles the gene's module bytes once; every call instantiates the result.
base::Result<std::shared_ptr<GeneModule>> CompileGeneModule(std::span<const std::uint8_t> wasm);

// A fresh instance of the gene's compiled module linked to its host modules,
// made on the calling thread under `ctx` (the module's start code runs in it).
// "module closed" once the gene's module or runtime was closed.
base::Result<std::unique_ptr<platform::wasm::Instance>> InstantiateGene(
    const base::ContextPtr& ctx, const schemas::WASMGene& gene);

}  // namespace genemanager
