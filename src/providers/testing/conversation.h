// The stored conversation that the adapters' golden-request fixtures start from.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "providers/llm_provider.h"

namespace providers::testing {

// A new session of `client` with the `system` prompt, holding the fixture's "messages",
// "tools" and "overrides".
base::Result<ChatSession> StartConversation(const LLMProvider& client,
                                            const base::Json& conversation,
                                            const std::string& system);

}  // namespace providers::testing
