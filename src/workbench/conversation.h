// The conversation of the chat: its turns, kept normalised, and replayed into the LLM block
// of each flow the person chats with, so that a new flow continues where they left off.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/flow.h"

namespace workbench {

struct ConversationEntry {
  std::string role;
  std::string text;
  bool operator==(const ConversationEntry&) const = default;
  base::OrderedJson ToJson() const;
  static ConversationEntry FromJson(const base::Json& json);
};

// Roles trimmed and lower-cased ("flow" becomes "assistant"); only "user" and
// "assistant" entries with text are kept, trimmed.
std::vector<ConversationEntry> NormalizeConversationHistory(
    const std::vector<ConversationEntry>& entries);

// Replays the turns into the first plain LLM block of the flow (the Label and Extract kinds
// built on it do not count); no turns clear its session. Nothing for a flow without one.
base::Status ApplyConversation(flowmanager::Flow* flow,
                               const std::vector<ConversationEntry>& history);

}  // namespace workbench
