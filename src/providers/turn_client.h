// The session half of LLMProvider, the same in every adapter: sessions, the
// history settings, the turn and its metadata all live in the client's
// ChatTurns. An adapter sets turns_ when it builds a client and adds the
// dialect's own operations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "providers/llm_provider.h"
#include "providers/turn.h"

namespace providers {

class TurnClient : public LLMProvider {
 public:
  // The context of the session operations is not used: they never wait.
  base::Status AppendToSession(const base::ContextPtr& ctx, const std::string& session_id,
                               const schemas::ChatMessage& message) final;
  base::Status EndSession(const base::ContextPtr& ctx, const std::string& session_id) final;
  Metadata GetMetadata() const final { return turns_->GetMetadata(); }
  base::Result<std::vector<schemas::ChatMessage>> GetSessionHistory(
      const base::ContextPtr& ctx, const std::string& session_id) final;
  SendMessageResult SendMessage(const std::string& session_id, const std::string& role,
                                const std::string& content,
                                const std::vector<schemas::ToolResult*>& tool_results) final;
  void SetHistoryKeepLastN(int n) final { turns_->SetHistoryKeepLastN(n); }
  void SetHistorySummarizer(int n, Summarizer summarizer) final {
    turns_->SetHistorySummarizer(n, std::move(summarizer));
  }
  void SetSessionOverrides(const std::string& session_id,
                           std::optional<schemas::ChatParamOverrides> overrides) final;
  void SetTools(const std::string& session_id, const std::vector<schemas::Tool>& tools) final;
  base::Result<std::string> StartSession(const base::ContextPtr& ctx,
                                         const std::string& system_prompt) final;

  // The turn's request, without sending it (what a turn would send next).
  base::Result<schemas::ChatParams> NextRequest(const std::string& session_id) const {
    return turns_->NextRequest(session_id);
  }

 protected:
  std::unique_ptr<ChatTurns> turns_;
};

}  // namespace providers
