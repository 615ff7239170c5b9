// Tool providers that are MCP clients of one server: StdIOMCPServer over a byte-stream
// pair (the in-process link to "Default" is one), StreamableMCPServer over streamable HTTP.
// Each keeps the server's tools, prompts and resources, lists them again periodically and
// whenever the server says a list changed, and forwards calls; a tool that supports tasks is called
// as a task and polled, its progress going to the sink in the call's context (task_progress.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/mcp/stream.h"
#include "schemas/input_schema.h"
#include "toolmanager/provider.h"

namespace toolmanager {

struct ClientProviderOptions {
  // Limit of the handshake and of each listing; none when zero.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds refresh_period{std::chrono::seconds(60)};
  // Told, on the provider's own thread and under no lock of it, when a listing (at the
  // period, or at once on the server's notice that a list changed) found the lists
  // changed.
  std::function<void()> on_change;
};

base::Result<MCPProviderPtr> NewStdIOMCPServer(const std::string& name,
                                               std::shared_ptr<platform::mcp::ByteReader> input,
                                               std::shared_ptr<platform::mcp::ByteWriter> output,
                                               ClientProviderOptions options = {});
base::Result<MCPProviderPtr> NewStreamableMCPServer(const std::string& name,
                                                    const std::string& address,
                                                    ClientProviderOptions options = {});

// The input schema of a prompt's arguments: a string property per named argument (with
// its description), the required names sorted; an empty schema for no arguments.
schemas::MCPInputSchema promptArgumentsToInputSchema(const base::Json& arguments);

// `uri_template` with every "{name}" of an argument replaced by the argument's text.
std::string expandURITemplate(const std::string& uri_template, const base::Json& arguments);

}  // namespace toolmanager
