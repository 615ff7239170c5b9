// The history policy of an LLM block: before every send it fits the client's
// keep-last-N and summariser settings to the model's context window.
#include <algorithm>

#include "base/utf8.h"
#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/blocks/llm_history.h"
#include "providers/capability_registry.h"
#include "providers/llm_provider.h"

namespace flowmanager::blocks {
namespace {

std::int64_t NonSystemCount(const ChatMessages& history) {
  return std::count_if(history.begin(), history.end(),
                       [](const schemas::ChatMessage& m) { return m.role != "system"; });
}

// Only the upper end is bounded: the callers pass values of at least 1.
int AsInt(std::int64_t n) {
  return static_cast<int>(std::min<std::int64_t>(n, INT32_MAX));
}

}  // namespace

// Expects the caller to hold the block's turn already. With a known context size it compares the
// estimated history with the stage's budget and either restores roomy defaults or cuts; without
// one it falls back to the blind prune. The returned decision is only text to report, so nullopt
// can still mean that the session's settings were changed.
std::optional<BlockLLMDefault::PruneDecision> BlockLLMDefault::ApplyAdaptiveHistoryPolicyLocked(
    int stage) {
  if (client_ == nullptr || !session_) return std::nullopt;
  const ChatMessages* history = &session_->messages();
  if (history->empty()) return std::nullopt;
  const std::string provider(base::TrimSpace(client_->GetProviderName()));
  const std::string model(base::TrimSpace(client_->ModelName()));
  if (provider.empty() || model.empty()) return std::nullopt;
  const std::int64_t non_system = NonSystemCount(*history);

  const auto capabilities = providers::GetProviderModelCapabilities(provider, model);
  if (capabilities == nullptr || capabilities->max_context_tokens <= 0) {
    // A later stage halves the history even without numbers to go by. Stage 0 instead restores the
    // roomy default, so a keep left small by an earlier prune does not stay in force.
    if (stage > 0) return ApplyBlindPrune(*history, stage);
    ResetBlindPrune(non_system);
    return std::nullopt;
  }
  const std::int64_t budget =
      ComputePromptBudget(capabilities->max_context_tokens, capabilities->max_output_tokens, stage);
  if (budget <= 0) return std::nullopt;
  const std::int64_t estimate = EstimateMessageTokens(*history);
  if (non_system == 0) return std::nullopt;

  // Eight turns of spare room and at least 32 in all, capped by a positive max_history_: 40 turns
  // give 48, or 20 when max_history_ is 20.
  std::int64_t default_keep = std::max<std::int64_t>(non_system + 8, 32);
  if (max_history_ > 0 && max_history_ < default_keep) default_keep = max_history_;
  // Stage 0 tolerates an estimate up to a third over the budget: with a budget of 900, 1200 passes
  // and 1201 is cut. Later stages already cut at 901.
  const bool needed = stage == 0 ? estimate > budget + budget / 3 : estimate > budget;
  if (!needed) {
    session_->SetKeepLastN(AsInt(default_keep));
    session_->SetSummarizer(0, nullptr);
    // Forgetting the last policy lets the next cut be reported even when its numbers equal those
    // of an earlier one.
    adaptive_last_keep_last_n_ = 0;
    adaptive_last_summary_at_n_ = 0;
    adaptive_last_policy_has_value_ = false;
    return std::nullopt;
  }

  std::int64_t keep = LargestKeepWithin(*history, non_system, budget);
  if (max_history_ > 0 && max_history_ < keep) keep = max_history_;
  // Stage 0 keeps at least 24 turns however small the budget is; later stages may go down to 1.
  if (stage == 0) keep = std::max<std::int64_t>(keep, 24);
  if (keep <= 0) keep = 1;
  session_->SetKeepLastN(AsInt(keep));
  std::int64_t summarize_at = 0;
  // Summarising is worth it only when more than eight turns fall outside the kept ones: 40 turns
  // with a keep of 24 exceed 32, so the threshold becomes 32. For a very small keep it stays at
  // 12.
  if (non_system > keep + 8) {
    summarize_at = std::max<std::int64_t>(keep + 8, 12);
    session_->SetSummarizer(AsInt(summarize_at), SummarizeForContextBudget);
  } else {
    session_->SetSummarizer(0, nullptr);
  }
  // The session settings above are written on each call that cuts; only the repeated report is
  // dropped.
  if (adaptive_last_policy_has_value_ && adaptive_last_keep_last_n_ == keep &&
      adaptive_last_summary_at_n_ == summarize_at) {
    return std::nullopt;
  }
  adaptive_last_keep_last_n_ = keep;
  adaptive_last_summary_at_n_ = summarize_at;
  adaptive_last_policy_has_value_ = true;
  std::string text = "Adaptive history policy applied (stage " + std::to_string(stage) +
                     "): estimated=" + std::to_string(estimate) +
                     ", budget=" + std::to_string(budget) + ", keep_last=" + std::to_string(keep);
  if (summarize_at > 0) text += ", summarize_when>=" + std::to_string(summarize_at);
  return PruneDecision{std::move(text)};
}

std::optional<BlockLLMDefault::PruneDecision> BlockLLMDefault::ApplyAdaptiveHistoryPolicy(
    int stage) {
  auto turn = turns_.Take();
  return ApplyAdaptiveHistoryPolicyLocked(stage);
}

// Halves once per stage: 41 turns give 20, 10 and 5 for stages 1 to 3. It starts from the current
// count and not from the previous keep, so repeating a stage cuts no deeper, yet it is reported
// again.
std::optional<BlockLLMDefault::PruneDecision> BlockLLMDefault::ApplyBlindPrune(
    const ChatMessages& history, int stage) {
  const std::int64_t non_system = NonSystemCount(history);
  if (non_system < 2) return std::nullopt;
  std::int64_t keep = non_system;
  for (int i = 0; i < stage; ++i)
    keep /= 2;
  if (max_history_ > 0 && max_history_ < keep) keep = max_history_;
  if (keep <= 0) keep = 1;
  session_->SetKeepLastN(AsInt(keep));
  return PruneDecision{"Blind history prune (stage " + std::to_string(stage) +
                       ", no known context limit): non_system=" + std::to_string(non_system) +
                       ", keep_last=" + std::to_string(keep)};
}

void BlockLLMDefault::ResetBlindPrune(std::int64_t non_system) {
  std::int64_t keep = std::max<std::int64_t>(non_system + 8, 32);
  if (max_history_ > 0 && max_history_ < keep) keep = max_history_;
  session_->SetKeepLastN(AsInt(keep));
  session_->SetSummarizer(0, nullptr);
}

}  // namespace flowmanager::blocks
