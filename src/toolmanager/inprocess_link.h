// The in-process link: a protocol engine of this process served over a pair of in-memory
// pipes and registered with a tool manager as a stdio provider, so that the tool manager
// reaches the engine's tools through a real MCP session without a network listener.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/mcp/server.h"
#include "toolmanager/toolmanager.h"

namespace toolmanager {

struct LinkOptions {
  std::string provider_name = "Orlune";
  int attempts = 20;
  std::chrono::milliseconds pause{750};
  // Waits between failed attempts; tests put their own here (none: the pause in real time).
  std::function<void(std::chrono::milliseconds)> wait;
};

class InProcessLink {
 public:
  InProcessLink(ToolManager& manager, LinkOptions options = {});
  // Unlink().
  ~InProcessLink();
  InProcessLink(const InProcessLink&) = delete;
  InProcessLink& operator=(const InProcessLink&) = delete;

  // Links `engine` as the provider: each attempt serves the engine over fresh pipes and
  // registers their other ends, up to `attempts` times with a pause after each failure.
  // An earlier link of this object is ended first; with `replace_provider` a provider of
  // the name is removed from the tool manager first (a relink), else a name in use makes
  // every attempt fail. True once linked.
  bool Link(std::shared_ptr<platform::mcp::Server> engine, bool replace_provider);
  // Removes the provider this link registered and ends the served end.
  void Unlink();
  bool linked() const;

  struct Served;

 private:
  ToolManager& manager_;
  const LinkOptions options_;
  std::unique_ptr<Served> served_;
  MCPProviderPtr provider_;
};

}  // namespace toolmanager
