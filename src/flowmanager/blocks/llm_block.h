// The LLM block: hands a message's text and content parts to a model through
// its client, lets the model call tools, and passes the answer on, routed by
// the finish reason. The Label and Extract kinds build on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/agent_tools.h"
#include "flowmanager/blocks/block_base.h"
#include "flowmanager/blocks/block_turns.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/palette.h"
#include "flowmanager/param_records.h"
#include "flowmanager/run_scope.h"
#include "flowmanager/tool_permission.h"
#include "providers/llm_provider.h"
#include "schemas/chat.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager::blocks {

class RunToolLabels;

// Tool rounds a run allows before it forces completion.
inline constexpr int kMaxToolCallRounds = 50;
// Pruning stages a send may go through after context overflows.
inline constexpr int kMaxPruneStages = 3;
// Tool calls of one round that run at once; the others wait their turn.
inline constexpr std::size_t kMaxParallelToolCalls = 8;
// Messages (besides the system message) a block's conversation keeps from
// turn to turn, unless its history setting asks for a longer window: room for
// the window a turn sends and the lines a summary takes from before it.
inline constexpr std::size_t kStoredConversation = 256;

class BlockLLMDefault : public BlockBase {
 public:
  // What the block's stored parameters say, read once when it is built.
  struct Settings {
    std::string system_message;
    std::int64_t retries = 0;
    std::int64_t timeout = 300;
    std::int64_t retry_wait = 10;
    std::int64_t max_history = 0;
    std::optional<schemas::ChatParamOverrides> request_overrides;
  };

  // The client, tools, permissions and tool manager of `services`.
  BlockLLMDefault(std::string name, std::string description, ParamsPtr parameters,
                  Settings settings, const BlockServices& services);
  ~BlockLLMDefault() override;

  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override;
  std::vector<TypeConnection> GetAllowedOutputConnections() const override;
  // The client; without one, the client source is asked again.
  ClientPtr GetBlockClient() const override;
  // As given when the block was built, without the tools of its agents.
  const BlockServices& Services() const override { return services_; }
  bool IsTriggerBlock() const override { return false; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection kind) const override;
  bool ValidOutputConnection(TypeConnection kind) const override;

  // Opens a new session holding the user and assistant messages of
  // `messages`; the block keeps its old session when the new one cannot start.
  base::Status ReplaceSessionHistory(const std::vector<schemas::ChatMessage>& messages);
  // The next run opens a new session.
  void ClearSessionHistory();

  void SetRequestOverrides(std::optional<schemas::ChatParamOverrides> overrides) {
    request_overrides_ = std::move(overrides);
  }

  std::int64_t Retries() const { return retries_; }
  std::int64_t Timeout() const { return timeout_; }
  std::int64_t RetryWait() const { return retry_wait_; }
  std::int64_t MaxHistory() const { return max_history_; }
  const std::string& SystemMessage() const { return system_message_; }
  const ToolList& Tools() const { return tools_; }
  const ToolConfigList& ToolConfigs() const { return services_.tool_configs; }
  const std::optional<schemas::ChatParamOverrides>& RequestOverrides() const {
    return request_overrides_;
  }
  // The id of the block's session; empty before the first run.
  std::string SessionID() const;
  // A copy of the block's session; none before the first run.
  std::optional<providers::ChatSession> CurrentSession() const;

  // Agent flows the model may call, under the names `tools` were registered
  // with (one per agent, in order) on the block's tool manager, which the
  // block offers besides its other tools; their relative flow files start
  // from `parent_dir`. Before the first run.
  void SetAgents(std::vector<AgentDef> agents, TextList tools, const std::string& parent_dir);
  const std::vector<AgentDef>& Agents() const { return agents_; }
  const TextList& AgentTools() const { return agent_tools_; }

  TypeBlock TraceKind() const override { return BlockTypeLLM; }

  // What a history policy decided, for the caller to report.
  struct PruneDecision {
    std::string message;
  };
  // Fits the session's history settings to the model's context before a send
  // at pruning stage `stage` (0 to 3).
  std::optional<PruneDecision> ApplyAdaptiveHistoryPolicy(int stage);

 private:
  struct Run;
  struct SendOutcome;
  struct CallPrep;
  struct CallOutcome;

  ExecuteResult ExecuteLocked(const MessagePtr& message);
  std::optional<PruneDecision> ApplyAdaptiveHistoryPolicyLocked(int stage);
  // A new session of the block's client with its system message, tools,
  // overrides and history window.
  base::Result<providers::ChatSession> NewSession() const;
  // Calls of the agent tools carrying the current session reach this block.
  void BindAgentsToSession();
  Run PrepareRun(const MessagePtr& message, RunToolLabels& labels) const;
  // Sends the user turn (no results) or one round's tool results, with the
  // recovery of failed sends; an outcome of the run on failure.
  SendOutcome SendWithRecovery(Run& run, bool tool_round,
                               const std::vector<schemas::ToolResult*>& results,
                               const std::optional<schemas::ChatMessage>& first_turn);
  // One tool round; the next reply, or an outcome of the run.
  SendOutcome ToolRound(Run& run, const schemas::ChatMessage& reply);
  CallPrep PrepareCall(const Run& run, const schemas::ToolCall& call) const;
  // Runs the calls that were not refused, at most kMaxParallelToolCalls at once,
  // within the run of `message`.
  std::vector<CallOutcome> RunCalls(const MessagePtr& message, const std::vector<CallPrep>& preps);
  schemas::ToolResult AnswerCall(Run& run, const CallPrep& prep, CallOutcome& outcome);
  base::Json AnswerFailure(Run& run, const std::string& tool, const base::Error& error);
  void AnswerSuccess(Run& run, const schemas::ToolCall& call, base::Json& output);
  ExecuteResult RouteFinish(Run& run, const schemas::ChatMessage& reply,
                            const std::string& finish_reason);
  ExecuteResult ForcedCompletion(Run& run, const schemas::ChatMessage& reply);
  ExecuteResult ErrorFinish(Run& run, const std::string& finish_reason);

  std::optional<PruneDecision> ApplyBlindPrune(const std::vector<schemas::ChatMessage>& history,
                                               int stage);
  void ResetBlindPrune(std::int64_t non_system);
  std::size_t StoredMessages() const {
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(max_history_, 0)) + 32;
    return std::max(wanted, kStoredConversation);
  }
  // Holds the conversation in the account of the message's run; false when
  // the run cannot hold it and stops.
  bool HoldSession(const MessagePtr& message);

  // Set once, from the settings or from the source on a later call, and never
  // changed after: readers that saw it set read it without the lock.
  mutable ClientPtr client_;
  mutable std::mutex client_mu_;
  ClientSource client_source_;
  // The block's conversation: it lives from run to run until it is replaced
  // or cleared, and no other block or client sees it.
  std::optional<providers::ChatSession> session_;
  MemoryCharge session_charge_;
  const BlockServices services_;
  // The tools of the services and of the agents.
  ToolList tools_;
  std::int64_t retries_;
  std::int64_t timeout_;
  std::int64_t retry_wait_;
  std::int64_t max_history_;
  std::string system_message_;
  std::optional<schemas::ChatParamOverrides> request_overrides_;
  // Runs the model's tool calls: the services', or the process's.
  toolmanager::ToolManager* const tool_manager_;

  std::vector<AgentDef> agents_;
  TextList agent_tools_;
  // What this block's agent tools act on, bound to its current session.
  std::shared_ptr<AgentToolSet> agent_set_;
  std::string agent_session_;

  std::int64_t adaptive_last_keep_last_n_ = 0;
  std::int64_t adaptive_last_summary_at_n_ = 0;
  bool adaptive_last_policy_has_value_ = false;

  // Runs, session replacements and clearing take turns: they all write the
  // session id and the policy fields.
  mutable BlockTurns turns_;
};

// "retries", "timeout", "retrywait", "systemmessage", "max_history" and the
// request overrides; parameters that cannot be read give their defaults.
BlockLLMDefault::Settings ReadLLMSettings(const ValueMap* params);

// What an LLM block reads of its stored parameters: its settings and the
// agent flows it offers as tools ("agents").
struct LLMSettings {
  BlockLLMDefault::Settings llm;
  std::vector<AgentDef> agents;

  // Never fails, as ReadLLMBlockSettings reads a table.
  static LLMSettings FromJson(const base::OrderedJson& parameters);
};
LLMSettings ReadLLMBlockSettings(const ValueMap* params);

// The connection kinds of the LLM kinds (LLM, Label and Extract blocks).
bool LLMAcceptsInput(TypeConnection kind);
bool LLMSendsOutput(TypeConnection kind);

// Never fails. The agents of "agents" become tools of the block, registered
// on the services' tool manager; a failed registration leaves the block with
// its other tools only.
base::Result<BlockPtr> NewLLMBlock(const std::string& name, const std::string& description,
                                   ParamsPtr parameters, LLMSettings settings,
                                   const BlockServices& services = {});
// Reads the table once (ReadLLMBlockSettings).
base::Result<BlockPtr> NewLLMBlockFromParams(const std::string& name,
                                             const std::string& description, ParamsPtr parameters,
                                             const BlockServices& services = {});

// The per-request overrides the parameter table sets; none when it sets none.
std::optional<schemas::ChatParamOverrides> LLMRequestOverridesFromParams(const ValueMap* params);

// Adds the "usage" of a client's metadata to the message and to its flow's totals.
void AccumulateTokenUsage(FlowMessageType& message, const providers::Metadata& metadata);

StudioBlockDefinition LLMPaletteEntry();

}  // namespace flowmanager::blocks
