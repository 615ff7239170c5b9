/*
 * Returns the host-function registrars as a list built anew on each call; nothing is registered
 * here, since an entry does its work only when a caller runs it with a HostContext.
 */
#include "genemanager/host_groups.h"

namespace genemanager {

std::vector<HostFuncRegistrar> HostFuncGroupRegistrars() {
  return {initCryptoHostFuncs,
          initCryptoAdvancedHostFuncs,
          registerWASMFileIOHostFuncs,
          registerWASMUtilHTTPHostFuncs,
          registerWASMMultiHTTPHostFuncs,
          registerWASMRegExHostFuncs,
          registerWASMUtilSQLHostFuncs,
          registerWASMSecretsHostFuncs,
          registerSessionKVHostFuncs,
          registerWASMUtilSettingsHostFuncs,
          registerWASMUtilSystemHostFuncs,
          registerWASMUtilTaskHostFuncs,
          registerWASMUtilWebSocketHostFuncs};
}

}  // namespace genemanager
