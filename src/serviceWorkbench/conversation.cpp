// The conversation the page keeps: stored normalised and replayed into the LLM block of
// the current flow, so that a new flow continues where the person left off.
#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/kinds.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

// The first plain LLM block of the flow; the Label and Extract kinds built on it do not
// count.
flowmanager::blocks::BlockLLMDefault* FindActiveLLMBlock(flowmanager::Flow* flow) {
  if (flow == nullptr) return nullptr;
  for (const auto& block : flow->GetBlocks()) {
    if (block->GetType() != flowmanager::BlockTypeLLM) continue;
    if (auto* llm = dynamic_cast<flowmanager::blocks::BlockLLMDefault*>(block.get())) return llm;
  }
  return nullptr;
}

}  // namespace

base::Status WorkbenchService::ApplyConversationHistoryToActiveFlow() {
  std::shared_ptr<flowmanager::Flow> flow;
  std::vector<ConversationEntry> history;
  {
    std::lock_guard lock(mu_);
    flow = flow_.flow ? flow_.flow : (custom_flow_ ? nullptr : default_flow_.flow);
    history = history_;
  }
  return ApplyConversationHistory(flow.get(), history);
}

base::Status WorkbenchService::ApplyConversationHistory(
    flowmanager::Flow* flow, const std::vector<ConversationEntry>& history) {
  auto* block = FindActiveLLMBlock(flow);
  if (block == nullptr) return base::Ok();
  if (history.empty()) {
    block->ClearSessionHistory();
    return base::Ok();
  }
  std::vector<schemas::ChatMessage> messages;
  for (const auto& entry : history)
    messages.push_back({.role = entry.role, .content = entry.text});
  return block->ReplaceSessionHistory(messages);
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
