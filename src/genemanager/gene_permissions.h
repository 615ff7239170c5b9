// Which host functions a gene's module can really reach, and the permissions
// those functions declare: what the gene pages show a person before they use a
// gene. Worked out from the module's bytes alone; nothing runs.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "genemanager/host_funcs.h"
#include "genemanager/imports/wasm_imports.h"

namespace genemanager {

// Category ("file", "web", ...; "" for groups without one) to permission
// letters ("r", "w", "c", "d").
using PermissionMap = std::map<std::string, std::set<std::string>>;

// The import modules a gene reaches host functions under: "OrluneSDK", "index"
// and HostModuleNamespaces. Imports from any other module ("env") never count.
bool IsHostModuleName(std::string_view module);

// The names (without module) of the host-module imports that code which can
// run reaches through direct calls, and of those an indirect call of their type
// could reach through a table. Code that can run starts at the exported
// functions, the start function (it runs at every instantiation) and, when the
// module makes indirect calls, the functions in its tables: a gene's tool
// bodies are reached only that way, through the function references of its
// item records, so counting from the exports alone would hide every host
// function a gene calls from its own tool code.
std::set<std::string> ReachedHostFunctions(const WASMCallGraph& graph);

// The same from the module's bytes. A module whose imports cannot be read is
// refused ("analyze module imports failed: %w"): a gene whose reach is unknown
// must not pass as one that needs no permissions.
base::Result<std::set<std::string>> ReachedHostFunctions(std::span<const std::uint8_t> wasm);

// The categories and letters that the reached functions declare in `table`.
// A reached function creates its category even when it declares no letters;
// names the table lacks add nothing.
PermissionMap PermissionsOf(const std::set<std::string>& functions, const HostFuncMap& table);

// PermissionsOf against HostFuncTable(), under HostFuncTableLock() held for
// reading.
PermissionMap NeededPermissions(const std::set<std::string>& functions);

}  // namespace genemanager
