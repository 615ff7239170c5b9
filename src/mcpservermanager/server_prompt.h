// Prompts as a server offers them. A gene prompt checks its declared Parameters, runs
// the gene and answers the gene's data as one user message; a prompt without gene fills
// its stored texts with the arguments. Every argument is announced as required.
// Failures are protocol errors of the request, not results marked as errors.
#pragma once

#include "platform/mcp/server.h"
#include "schemas/items.h"

namespace mcpservermanager {

using ServerPrompt = platform::mcp::PromptItem;

ServerPrompt NewServerPrompt(const schemas::MCPPrompt& prompt);

// The answer of a prompt without gene: one user message per stored text, in which every
// "{name}" of an argument is replaced by its value.
platform::mcp::GetPromptResult buildCorePromptResult(const schemas::MCPPrompt& prompt,
                                                     const platform::mcp::PromptArguments& args);

}  // namespace mcpservermanager
