// The conversation the page keeps, replayed into the current flow.
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {

// The flow pointer and the history are copied under mu_ and replayed after it is released, so the
// replay holds up no other call.
base::Status WorkbenchService::ApplyConversationHistoryToActiveFlow() {
  std::shared_ptr<flowmanager::Flow> flow;
  std::vector<ConversationEntry> history;
  {
    std::lock_guard lock(mu_);
    // The flow in use comes first, then the default one; with custom_flow_ set and no flow in use,
    // a null pointer is passed on.
    flow = flow_.flow ? flow_.flow : (custom_flow_ ? nullptr : default_flow_.flow);
    history = history_;
  }
  return workbench::ApplyConversation(flow.get(), history);
}

std::vector<ConversationEntry> WorkbenchService::GetConversationHistory() const {
  std::lock_guard lock(mu_);
  return history_;
}

base::Status WorkbenchService::SetConversationHistory(
    const std::vector<ConversationEntry>& entries) {
  auto normalized = NormalizeConversationHistory(entries);
  {
    std::lock_guard lock(mu_);
    history_ = std::move(normalized);
  }
  // The entries are already stored here, so an error from the replay does not undo them.
  return ApplyConversationHistoryToActiveFlow();
}

void WorkbenchService::ClearConversationHistory() {
  {
    std::lock_guard lock(mu_);
    history_.clear();
  }
  (void)ApplyConversationHistoryToActiveFlow();
}

}  // namespace serviceWorkbench
