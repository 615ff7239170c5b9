// The built-in MCP tool "gene_builder_tool": an AI agent creates gene projects from the
// embedded template, edits their files, builds, tests and deploys them. Each call names
// one of 29 operations; calls with the same session key share one open project. Every
// answer, failures included, is a text for the agent.
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "coreTools/genebuilder/sessions.h"
#include "schemas/items.h"

namespace genebuilder {

// Refreshes a deployed gene file in the running application (reload, then hot reload into
// the "Default" server).
using DeployReloadHook = std::function<base::Status(const std::string& gene_file)>;

class GeneBuilder {
 public:
  // The idle sweep runs on `timers`, which must outlive the tool.
  explicit GeneBuilder(base::Timers& timers) : sessions_(timers) {}

  // Makes the builder folder and its "reference" folder (failures are left to the
  // operations) and starts the idle sweep once; run at every build of a server's entry.
  base::Status Init();
  // The tool function: arguments {"operation", "parameter", "data"}.
  base::Result<schemas::MCPToolResult> Call(const base::Json& args, const base::ContextPtr& ctx);
  // The answer text of one call.
  std::string Answer(const base::Json& args, const base::ContextPtr& ctx);

  void SetDeployReloadHook(DeployReloadHook hook);
  base::Status RunDeployReloadHook(const std::string& gene_file) const;

  Sessions& sessions() { return sessions_; }

 private:
  Sessions sessions_;
  mutable std::shared_mutex hook_mu_;
  DeployReloadHook hook_;
};

// The session key of a call: the tool metadata's "session_id" (which the server sets to
// the transport's own session for remote clients), else "_generic_".
std::string SessionKey(const base::ContextPtr& ctx);

schemas::MCPTool GeneBuilderToolRecord(GeneBuilder& builder);
// The process's tool, on the system timers; never destroyed.
GeneBuilder& DefaultGeneBuilder();
// Adds the record over DefaultGeneBuilder to the default registries.
void RegisterGeneBuilderTool();

}  // namespace genebuilder
