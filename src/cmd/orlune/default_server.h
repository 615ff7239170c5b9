// The MCP server "Default" until the MCP server service takes it over.
//
// HOOK (MCP server service): once `mcpservermanager` has its server service with
// NewMCPServer / StartMCPServer / RebuildDefaultServerFromRegistry, start-up creates and
// starts "Default" through it (mount path "/mcp", no name filters) and this file goes; the
// service's server table then answers DefaultAddress() for the health check.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"
#include "mcpservermanager/mcp_server.h"

namespace orlune {

class DefaultServer {
 public:
  ~DefaultServer();

  // Creates "Default" for `run_mode` ("http" or "sse", any case) on `run_address` (host and
  // port, or a URL of which only those count; empty means "localhost:42600"), answering
  // only under `mount_path`, and starts its listener in the background. The returned text
  // is empty on success, else says why there is no server ("Unknown run mode: stdio").
  std::string Start(const std::string& run_mode, const std::string& run_address,
                    const std::string& mount_path);

  // "host:port" of the running listener; empty when none runs.
  std::string Address() const;
  mcpservermanager::MCPServer* server() const { return server_.get(); }

 private:
  std::unique_ptr<mcpservermanager::MCPServer> server_;
  std::jthread listener_;
};

// "http://localhost:42600/mcp" → "localhost:42600"; "localhost:42600/x" → "localhost:42600";
// blank → "".
std::string NormalizeHostPort(std::string_view address);

// Answers only under `prefix` ("/mcp": "/mcp" and "/mcp/…"), handing the request on with
// the prefix taken off the path ("/mcp" → "/", "/mcp/sse" → "/sse"); 404 elsewhere.
platform::http::Handler MountUnder(std::string prefix, platform::http::Handler inner);

}  // namespace orlune
