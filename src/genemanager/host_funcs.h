// The host functions genes import, and the host modules a gene's instances
// link to.
//
// One table for the process, HostFuncTable, maps an import name to its
// definition: the function (platform::wasm::HostFunction: its signature and a
// callable that gets the call's context and calling instance through
// HostCall), its category and its permission letters. Each host-function group
// fills its part of the table through a registrar listed in HostFuncRegistrars
// (host_groups.h has the list and says how a group joins it). Building the host
// module "index" for a gene runs every registrar again under the table's write
// lock, so the table always reflects the latest root folder, and takes one
// copy of it, which the other sixteen modules share. A gene may therefore import any
// host function from "index", "OrluneSDK" or any of HostModuleNamespaces, and
// "abort" and "trace" from "env".
//
// Registration (RegisterGene) calls instantiateHost once per gene, after making
// the gene's runtime (gene_runtime.h), and reads the categories and letters of
// the functions the gene reaches from the table under HostFuncTableLock held
// for reading.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/wasm/wasm.h"
#include "schemas/wasm_gene.h"

namespace genemanager {

struct HostFuncDefinition {
  platform::wasm::HostFunction fn;
  // "crypto", "file", "web", "database", "secrets", "settings", "system",
  // "task" or "debug"; empty for groups that declare none.
  std::string fn_category;
  // "r" read, "w" write, "c" create, "d" delete; nothing enforces them.
  std::set<std::string> fn_permissions;
};

// What every registrar gets: the application's root folder, under which the
// gene data spaces lie.
struct HostContext {
  std::string root_dir;
};

// A group's registrar: puts the group's entries into HostFuncTable(); its
// caller holds HostFuncTableLock() for writing, so it takes no lock itself.
using HostFuncRegistrar = std::function<void(const HostContext&)>;

using HostFuncMap = std::map<std::string, HostFuncDefinition, std::less<>>;

// The process-wide table; read or write it only under HostFuncTableLock().
HostFuncMap& HostFuncTable();
std::shared_mutex& HostFuncTableLock();

// The registrars in the order they run, first the thirteen groups of
// host_groups.h; later entries replace earlier ones of the same name. Change
// it only at start-up, under HostFuncTableLock() held for writing.
std::vector<HostFuncRegistrar>& HostFuncRegistrars();

// Puts `definition` under `name`; for registrars.
void PutHostFunc(std::string_view name, HostFuncDefinition definition);

// The fifteen namespace modules, in the order they are instantiated.
inline constexpr std::array<std::string_view, 15> HostModuleNamespaces = {
    "core", "fileio", "http",      "http-multi", "regex",     "tool",   "prompt", "resource",
    "flow", "sql",    "websocket", "crypto",     "sessionkv", "system", "task"};

// The host modules of a gene, as instances link them.
using HostModulesBuilder = platform::wasm::HostModules;

// "env": "abort" and "trace".
void buildEnvAbortModule(HostModulesBuilder& modules);
// "index": refreshes the table (println, profile, then every registrar with
// `root_dir`) under the write lock and offers a copy of every entry.
void buildOrluneHostModule(HostModulesBuilder& modules, const std::string& root_dir);
// "OrluneSDK" and the namespace modules: what "index" offers, or without it a
// copy of the table taken under the read lock.
void buildOrluneHostModuleLegacy(HostModulesBuilder& modules);
void buildOrluneHostModuleForName(HostModulesBuilder& modules, std::string_view name);

// Builds the gene's host modules ("env", "index" with `root_dir`, "OrluneSDK",
// then the namespaces in list order) into the gene's runtime, where every later
// instance of the gene links to them. Fails when the gene has no open runtime.
base::Status instantiateHost(schemas::WASMGene& gene, const std::string& root_dir);

// The gene runtime's own host functions.
platform::wasm::HostFunction wasmHostEnvAbort();
platform::wasm::HostFunction wasmHostTrace();
platform::wasm::HostFunction wasmHostPrintln();
platform::wasm::HostFunction wasmHostProfile();

// Whether the import `module`.`name` of a gene links to one of the four above,
// which act on nothing but the debugger of the call's context.
bool isDebugOnlyHostFunc(std::string_view module, std::string_view name);

}  // namespace genemanager
