/*
 * Works out the transport and address for a rebuilt server from the one it replaces, with fixed
 * defaults to fall back on.
 */
#include "mcpservermanager/default_server.h"

#include "base/utf8.h"
#include "mcpservermanager/mount_router.h"

namespace mcpservermanager {

ServerEndpoint RebuildEndpoint(const MCPServer* current) {
  if (current == nullptr) return {kDefaultRunMode, kDefaultAddress};
  ServerEndpoint endpoint;
  endpoint.run_mode = current->ServerType == ServerTypeSSE ? "sse" : "http";
  endpoint.address = normalizeHostPort(current->Address);
  if (current->HasHTTPServer()) {
    const std::string bound = current->HTTPServerAddress();
    // When the bound address is blank, the one taken from Address above stays in place.
    if (!base::TrimSpace(bound).empty()) endpoint.address = normalizeHostPort(bound);
  }
  if (endpoint.address.empty()) endpoint.address = kDefaultAddress;
  return endpoint;
}

}  // namespace mcpservermanager
