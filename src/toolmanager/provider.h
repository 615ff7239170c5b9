// The interface of a tool provider: something that lists tools, prompts and resources
// under its own (unprefixed) names and calls them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "schemas/chat.h"
#include "schemas/input_schema.h"

namespace toolmanager {

class MCPProvider {
 public:
  virtual ~MCPProvider() = default;

  // Arguments, metadata and results are JSON objects. An error value means the call was
  // not made or not completed; a tool that ran and failed answers with a result saying so.
  virtual base::Result<base::Json> CallPrompt(const schemas::Prompt& prompt,
                                              const base::Json& arguments) = 0;
  virtual base::Result<base::Json> CallResource(const schemas::Resource& resource,
                                                const base::Json& arguments) = 0;
  // CallToolInternal without metadata.
  virtual base::Result<base::Json> CallTool(const base::ContextPtr& ctx, const schemas::Tool& tool,
                                            const base::Json& arguments) = 0;
  // Calls the tool named by the record's function name, passing the metadata with the call.
  virtual base::Result<base::Json> CallToolInternal(const base::ContextPtr& ctx,
                                                    const schemas::Tool& tool,
                                                    const base::Json& metadata,
                                                    const base::Json& arguments) = 0;
  virtual std::string GetName() const = 0;
  // The provider's current lists; they never contact a server.
  virtual std::vector<schemas::Prompt> GetPrompts() const = 0;
  virtual std::vector<schemas::Resource> GetResources() const = 0;
  virtual std::vector<schemas::Tool> GetTools() const = 0;
  virtual bool IsInternal() const = 0;
  // Ends the provider's background work and its session. The tool manager calls it once,
  // when the provider leaves it (removed, or the tool manager goes); calls made after it
  // fail.
  virtual void Close() {}
};

using MCPProviderPtr = std::shared_ptr<MCPProvider>;

}  // namespace toolmanager
