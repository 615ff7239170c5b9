// The server "Default": the one every MCP client finds at start, under "/mcp", offering
// every item of the registries. What is fixed about it and how a rebuild keeps its
// transport and address; the server table that owns it is the Servers page service's.
#pragma once

#include <string>

#include "mcpservermanager/mcp_server.h"

namespace mcpservermanager {

inline constexpr const char* kDefaultServerName = "Default";
inline constexpr const char* kDefaultMountPath = "/mcp";
inline constexpr const char* kDefaultRunMode = "http";
inline constexpr const char* kDefaultAddress = "localhost:42600";

struct ServerEndpoint {
  std::string run_mode;  // "http" or "sse"
  std::string address;   // "host:port"
};

// The transport and address a rebuilt "Default" takes over from `current` (none when
// there is no "Default"): "sse" for a server-sent-events server, else "http"; the
// address its HTTP server was made with when that is not blank, else its own address,
// each reduced to "host:port"; "localhost:42600" when that leaves nothing. Mount path and
// name filters are not carried over.
ServerEndpoint RebuildEndpoint(const MCPServer* current);

}  // namespace mcpservermanager
