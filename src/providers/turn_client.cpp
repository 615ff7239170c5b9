/*
 * Hands each call that names a session by its id to what turns_->sessions() returns, and the turn
 * itself to ChatTurns. Nothing is kept here and turns_ is not checked first, so an adapter has to
 * set it before the first call. The contexts are unnamed and play no part: cancelling one does not
 * stop a call.
 */
#include "providers/turn_client.h"

namespace providers {

base::Status TurnClient::AppendToSession(const base::ContextPtr&, const std::string& session_id,
                                         const schemas::ChatMessage& message) {
  return turns_->sessions().Append(session_id, message);
}

base::Status TurnClient::EndSession(const base::ContextPtr&, const std::string& session_id) {
  return turns_->sessions().End(session_id);
}

base::Result<std::vector<schemas::ChatMessage>> TurnClient::GetSessionHistory(
    const base::ContextPtr&, const std::string& session_id) {
  return turns_->sessions().History(session_id);
}

SendMessageResult TurnClient::SendMessage(const std::string& session_id, const std::string& role,
                                          const std::string& content,
                                          const std::vector<schemas::ToolResult*>& tool_results) {
  return turns_->SendMessage(session_id, role, content, tool_results);
}

void TurnClient::SetSessionOverrides(const std::string& session_id,
                                     std::optional<schemas::ChatParamOverrides> overrides) {
  // An unknown session is ignored: the caller has nothing to recover.
  (void)turns_->sessions().SetOverrides(session_id, std::move(overrides));
}

// The status is dropped here as it is for the overrides, so a caller does not learn that the tools
// were not stored.
void TurnClient::SetTools(const std::string& session_id, const std::vector<schemas::Tool>& tools) {
  (void)turns_->sessions().SetTools(session_id, tools);
}

base::Result<std::string> TurnClient::StartSession(const base::ContextPtr&,
                                                   const std::string& system_prompt) {
  return turns_->sessions().Create(system_prompt);
}

}  // namespace providers
