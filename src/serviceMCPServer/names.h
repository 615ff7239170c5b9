// How the service compares server names and addresses: ASCII case folded.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "mcpservermanager/mcp_server.h"

namespace serviceMCPServer {

inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The address a server is known by: its HTTP server's when it has one, else its own.
inline std::string EffectiveAddress(const mcpservermanager::MCPServer& server) {
  if (server.HasHTTPServer()) {
    std::string bound = server.HTTPServerAddress();
    if (!bound.empty()) return bound;
  }
  return server.Address;
}

// The address a server listens on: its effective one with the bound port once it has one
// (a server asked for port 0 gets a free port from the system).
inline std::string ListeningOn(const mcpservermanager::MCPServer& server) {
  const std::string address = EffectiveAddress(server);
  const int port = server.ListeningPort();
  if (port == 0) return address;
  return address.substr(0, address.rfind(':')) + ":" + std::to_string(port);
}

// Whether the address asks for any free port.
inline bool AnyPort(const std::string& address) {
  return address.size() >= 2 && address.compare(address.size() - 2, 2, ":0") == 0;
}

}  // namespace serviceMCPServer
