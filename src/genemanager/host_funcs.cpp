/*
 * Keeps the process-wide table of host functions and turns it into the modules a gene links to.
 * instantiateHost sets the order: "env", then "index", which refreshes the table and copies it,
 * then the rest, which share that copy. Because the modules hold a copy, a later refresh for
 * another gene does not change the functions of genes already built.
 */
#include "genemanager/host_funcs.h"

#include <memory>
#include <mutex>

#include "genemanager/gene_runtime.h"
#include "genemanager/host_groups.h"

namespace genemanager {
namespace {

// A copy of the table as it stands; the caller holds HostFuncTableLock().
platform::wasm::HostModules::FunctionsPtr CopyTable() {
  auto functions = std::make_shared<platform::wasm::HostModules::Functions>();
  for (const auto& [name, definition] : HostFuncTable())
    functions->emplace_hint(functions->end(), name, definition.fn);
  return functions;
}

// Every module but "env" offers the table: the one copy that "index" took when
// it refreshed the table, so all of a gene's modules see the same entries.
void ShareTable(HostModulesBuilder& modules, std::string_view module_name) {
  // Finds the copy only if "index" was built before; otherwise the table is copied as it stands,
  // without a refresh.
  if (auto index = modules.Shared("index")) {
    modules.Share(module_name, std::move(index));
    return;
  }
  std::shared_lock lock(HostFuncTableLock());
  modules.Share(module_name, CopyTable());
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
  // Replaces an existing entry; a plain insert would keep the function made for an earlier root
  // folder.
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
  // Copied under the same write lock as the refresh, so no other gene's build can put its root
  // folder's entries in between.
  modules.Share("index", CopyTable());
}

void buildOrluneHostModuleLegacy(HostModulesBuilder& modules) {
  ShareTable(modules, "OrluneSDK");
}

void buildOrluneHostModuleForName(HostModulesBuilder& modules, std::string_view name) {
  ShareTable(modules, name);
}

base::Status instantiateHost(schemas::WASMGene& gene, const std::string& root_dir) {
  // Null both for a gene without a runtime and for one of another type.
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
