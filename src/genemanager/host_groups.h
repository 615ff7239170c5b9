// The thirteen host-function groups and the order their registrars run in.
//
// Each group is one registrar, defined in a file of its own under host/, that puts
// its entries into HostFuncTable with PutHostFunc (host_funcs.h).
#pragma once

#include <vector>

#include "genemanager/host_funcs.h"

namespace genemanager {

void initCryptoHostFuncs(const HostContext& ctx);                 // 21, "crypto"
void initCryptoAdvancedHostFuncs(const HostContext& ctx);         // 23, "crypto"
void registerWASMFileIOHostFuncs(const HostContext& ctx);         // 16, "file"
void registerWASMUtilHTTPHostFuncs(const HostContext& ctx);       // 7, "web"
void registerWASMMultiHTTPHostFuncs(const HostContext& ctx);      // 10, "web"
void registerWASMRegExHostFuncs(const HostContext& ctx);          // 3, no category
void registerWASMUtilSQLHostFuncs(const HostContext& ctx);        // 6, "database"
void registerWASMSecretsHostFuncs(const HostContext& ctx);        // 3, "secrets"
void registerSessionKVHostFuncs(const HostContext& ctx);          // 5, no category
void registerWASMUtilSettingsHostFuncs(const HostContext& ctx);   // 3, "settings"
void registerWASMUtilSystemHostFuncs(const HostContext& ctx);     // 11, "system"
void registerWASMUtilTaskHostFuncs(const HostContext& ctx);       // 1, "task"
void registerWASMUtilWebSocketHostFuncs(const HostContext& ctx);  // 10, "web"

// The thirteen registrars in the order they run: crypto, advanced crypto,
// file, HTTP, parallel HTTP, regular expressions, SQL, secrets, session
// key-value, settings, system, task, websocket.
std::vector<HostFuncRegistrar> HostFuncGroupRegistrars();

}  // namespace genemanager
