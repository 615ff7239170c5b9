#include "genemanager/host_funcs.h"

#include <memory>
#include <mutex>

#include "genemanager/gene_runtime.h"
#include "genemanager/host_groups.h"

namespace genemanager {
namespace {

void AddTable(HostModulesBuilder& modules, std::string_view module_name) {
  for (const auto& [name, definition] : HostFuncTable())
    modules.Add(module_name, name, definition.fn);
}

}  // namespace

HostFuncMap& HostFuncTable() {
  static HostFuncMap table;
  return table;
}

std::shared_mutex& HostFuncTableLock() {
  static std::shared_mutex lock;
  return lock;
}

std::vector<HostFuncRegistrar>& HostFuncRegistrars() {
  static std::vector<HostFuncRegistrar> registrars = HostFuncGroupRegistrars();
  return registrars;
}

void PutHostFunc(std::string_view name, HostFuncDefinition definition) {
  HostFuncTable().insert_or_assign(std::string(name), std::move(definition));
}

void buildEnvAbortModule(HostModulesBuilder& modules) {
  modules.Add("env", "abort", wasmHostEnvAbort());
  modules.Add("env", "trace", wasmHostTrace());
}

void buildOrluneHostModule(HostModulesBuilder& modules, const std::string& root_dir) {
  std::unique_lock lock(HostFuncTableLock());
  PutHostFunc("println", {wasmHostPrintln(), "debug", {"w"}});
  PutHostFunc("profile", {wasmHostProfile(), "debug", {"r"}});
  const HostContext host_context{root_dir};
  for (const HostFuncRegistrar& registrar : HostFuncRegistrars())
    registrar(host_context);
  AddTable(modules, "index");
}

void buildOrluneHostModuleLegacy(HostModulesBuilder& modules) {
  std::shared_lock lock(HostFuncTableLock());
  AddTable(modules, "OrluneSDK");
}

void buildOrluneHostModuleForName(HostModulesBuilder& modules, std::string_view name) {
  std::shared_lock lock(HostFuncTableLock());
  AddTable(modules, name);
}

base::Status instantiateHost(schemas::WASMGene& gene, const std::string& root_dir) {
  auto runtime = std::dynamic_pointer_cast<GeneRuntime>(gene.wasm_runtime.load());
  if (!runtime) return base::Error("gene has no runtime");
  auto modules = std::make_shared<HostModulesBuilder>();
  buildEnvAbortModule(*modules);
  buildOrluneHostModule(*modules, root_dir);
  buildOrluneHostModuleLegacy(*modules);
  for (std::string_view name : HostModuleNamespaces)
    buildOrluneHostModuleForName(*modules, name);
  return runtime->SetHostModules(std::move(modules));
}

}  // namespace genemanager
