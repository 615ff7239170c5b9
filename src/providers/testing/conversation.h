// The stored conversation that the adapters' golden-request fixtures start from.
#pragma once

#include <string>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "providers/llm_provider.h"

namespace providers::testing {

// A new session on `client` with the `system` prompt, holding the fixture's "messages",
// "tools" and "overrides".
base::Result<std::string> StartConversation(LLMProvider& client, const base::ContextPtr& ctx,
                                            const base::Json& conversation,
                                            const std::string& system);

}  // namespace providers::testing
