// Send with recovery: every request of an LLM block goes through here. It
// fits the history first, and on failure gives up (exhausted quota), prunes
// harder (context overflow, up to three stages) or waits and tries again.
#include <typeinfo>

#include "base/utf8.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/llm_recovery.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/blocks/run_wait.h"
#include "flowmanager/flow.h"
#include "flowmanager/footprint.h"
#include "providers/clients/clients.h"

namespace flowmanager::blocks {
namespace {

// A service that refuses with a rate limit or as unavailable is worth waiting
// out longer than the block's own retry count; it has not billed the attempt.
constexpr std::int64_t kWaitingServiceRetries = 50;

bool IsWaitingService(const base::Error& error) {
  return clients::IsServiceRefusal(error);
}

}  // namespace

std::string TypeNameOf(const FlowMessageType& message) {
  if (dynamic_cast<const LLMFlowMessage*>(&message) != nullptr)
    return "*flowmanager.LLMFlowMessage";
  if (dynamic_cast<const DefaultFlowMessage*>(&message) != nullptr) {
    return "*flowmanager.DefaultFlowMessage";
  }
  return typeid(message).name();
}

BlockLLMDefault::Run BlockLLMDefault::PrepareRun(const MessagePtr& message,
                                                 RunToolLabels& labels) const {
  Run run;
  run.message = message;
  const FlowPtr flow = message != nullptr ? message->GetFlow() : nullptr;
  run.merged_permission = Merge(flow != nullptr ? flow->GetDefaultToolPermission() : nullptr,
                                services_.default_tool_permission);
  for (const StorageToolConfig& config : services_.tool_configs) {
    run.tool_permissions[config.name] = Merge(run.merged_permission, config.permission);
  }
  for (const schemas::Tool& tool : tools_) {
    const std::string name(base::TrimSpace(tool.function.name));
    if (!name.empty()) run.offered.insert(name);
  }
  run.base_metadata["block_name"] = GetName();
  run.base_metadata["block_type"] = Code(BlockTypeLLM);
  run.base_metadata["session_id"] = session_ ? session_->id() : std::string();
  if (message != nullptr) {
    if (auto depth = message->KVGet("_agent_depth")) {
      run.base_metadata["_agent_depth"] = base::Json::parse(ValueToJson(*depth).dump());
    }
  }
  run.labels = &labels.table();
  run.labels_id = labels.id();
  return run;
}

bool BlockLLMDefault::HoldSession(const MessagePtr& message) {
  const RunScopePtr run = message != nullptr ? message->GetRun() : nullptr;
  return run == nullptr || session_charge_.Hold(*run, Footprint(session_->messages()));
}

BlockLLMDefault::SendOutcome BlockLLMDefault::SendWithRecovery(
    Run& run, bool tool_round, const std::vector<schemas::ToolResult*>& results,
    const std::optional<schemas::ChatMessage>& first_turn) {
  const MessagePtr& message = run.message;
  const auto stop = [&] {
    return SendOutcome{.result = {message, ConnectionTypeDefault, base::Ok()}};
  };
  const auto end = [&](TypeConnection connection, const base::Error& error) {
    return SendOutcome{.result = {message, connection, error}};
  };

  int attempts = 0;
  int stage = 0;
  bool first = true;
  while (true) {
    if (ShouldStopForCanceledFlow(message)) return stop();
    if (auto decision = ApplyAdaptiveHistoryPolicyLocked(stage)) {
      Report(message, HistoryPruned{decision->message});
    }
    if (tool_round) Report(message, ToolResultsSending{});

    // The run's context goes down to the transfer: a cancelled or timed-out
    // run ends a stalled stream instead of waiting it out.
    const base::ContextPtr ctx = RunContextOf(message);
    providers::SendMessageResult sent;
    if (first && first_turn) {
      sent = client_->SendMessage(ctx, *session_, first_turn->role, first_turn->content, {});
    } else if (first && tool_round) {
      sent = client_->SendMessage(ctx, *session_, "", "", results);
    } else {
      sent = client_->SendMessage(ctx, *session_, "", "", {});
    }
    first = false;
    // The conversation grew by the turn: a run that cannot hold it stops.
    if (!HoldSession(message)) return stop();
    if (sent.status.ok()) {
      return SendOutcome{
          .ok = true, .reply = std::move(sent.message), .finish_reason = sent.finish_reason};
    }
    const base::Error error = sent.status.error();

    if (error.Is(clients::ErrInsufficientQuota)) {
      Report(message, QuotaExhausted{.tool_round = tool_round, .error = error});
      return end(ConnectionTypeErrorInsufficientQuota, error);
    }

    if (ShouldStopForCanceledFlow(message)) {
      // Stopped mid-answer: what had streamed goes to the run, never to the conversation.
      const RunScopePtr stopped = message->GetRun();
      if (stopped != nullptr && !sent.message.content.empty())
        stopped->AddCutOff(std::move(sent.message.content));
      return stop();
    }
    const providers::Metadata metadata = session_->metadata();
    if (IsContextWindowError(error, metadata)) {
      if (stage >= kMaxPruneStages) {
        Report(message, ContextOverflow{.tool_round = tool_round, .persisted = true});
        message->SetLabels({{"error_type", "context_too_large"}, {"finish_reason", "max_tokens"}});
        return end(ConnectionTypeErrorLLMMaxTokens, error);
      }
      ++stage;
      Report(message,
             ContextOverflow{.tool_round = tool_round, .stage = stage, .most = kMaxPruneStages});
      continue;
    }

    std::int64_t retries = retries_;
    if (IsWaitingService(error) && retries < kWaitingServiceRetries) {
      retries = kWaitingServiceRetries;
    }
    if (retries < 1 || attempts >= retries) {
      Report(message, SendGaveUp{.tool_round = tool_round, .retries = retries, .error = error});
      return end(ConnectionTypeForExecutionError(error, metadata), error);
    }

    const std::chrono::nanoseconds wait = ParseRetryWait(error, retry_wait_);
    ++attempts;
    Report(message,
           SendRetrying{.tool_round = tool_round,
                        .service_wait = IsWaitingService(error),
                        .error = error,
                        .attempt = attempts,
                        .retries = retries,
                        .seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count()});
    // A cancelled or timed-out run ends the wait, and with it the run.
    if (!WaitInRun(message, wait)) return stop();
  }
}

}  // namespace flowmanager::blocks
