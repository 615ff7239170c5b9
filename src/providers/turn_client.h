// The conversational half of LLMProvider, the same in every adapter: the
// turn and its new sessions live in the client's ChatTurns. An adapter sets
// turns_ when it builds a client and adds the dialect's own operations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "providers/llm_provider.h"
#include "providers/turn.h"

namespace providers {

class TurnClient : public LLMProvider {
 public:
  base::Result<ChatSession> NewSession(const std::string& system_prompt) const final {
    return turns_->NewSession(system_prompt);
  }
  SendMessageResult SendMessage(const base::ContextPtr& ctx, ChatSession& session,
                                const std::string& role, const std::string& content,
                                const std::vector<schemas::ToolResult*>& tool_results) final {
    return turns_->SendMessage(ctx, session, role, content, tool_results);
  }

  // The turn's request, without sending it (what a turn would send next).
  static schemas::ChatParams NextRequest(const ChatSession& session) {
    return ChatTurns::NextRequest(session);
  }

 protected:
  std::unique_ptr<ChatTurns> turns_;
};

}  // namespace providers
