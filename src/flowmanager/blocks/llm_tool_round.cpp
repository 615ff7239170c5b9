// One tool round of an LLM block in three steps: prepare each call the model
// asked for (decode its arguments, check the block offers the tool and may use
// it), run the calls that passed on a bounded pool, and answer every call with
// one result, which goes back to the model with recovery.
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/bounded_tasks.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/blocks/run_wait.h"
#include "flowmanager/flow.h"
#include "flowmanager/preview.h"
#include "toolmanager/task_progress.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

// A call that neither answers nor reports progress for this long is cut off.
constexpr auto kToolIdle = std::chrono::seconds(600);
// Unknown tool names answered with suggestions per run.
constexpr int kMaxSuggestionOffers = 3;

// Takes an agent's token count out of `table` and adds it to the run's totals.
void HandOverAgentTokens(base::Json& table, FlowMessageType& message) {
  // Reads one counter and drops its key. A count that is not a positive integer, such as a float,
  // text or zero, adds nothing but is erased all the same, so the key never travels on with the
  // tool's output.
  const auto take = [&](const char* key, bool prompt) {
    const auto found = table.find(key);
    if (found == table.end()) return;
    if (found->is_number_integer() && found->get<std::int64_t>() > 0) {
      const std::int64_t n = found->get<std::int64_t>();
      // The three numbers are prompt, response and total. An agent that spent 120 prompt and 30
      // response tokens adds {120, 0, 120} and then {0, 30, 30}, which raises the total by 150.
      AddTokenUsage(message, prompt ? schemas::TokenUsage{n, 0, n} : schemas::TokenUsage{0, n, n});
    }
    table.erase(found);
  };
  // A tool may answer with an array, text or number. Those carry no counters and are left as they
  // are.
  if (!table.is_object()) return;
  take("_agent_prompt_tokens", true);
  take("_agent_response_tokens", false);
}

// The arguments of a call as a JSON object, or why they are none. The text
// comes from the model: it goes through the parser that refuses deep nesting.
std::optional<std::string> DecodeArguments(const std::string& text, base::Json& args) {
  // Empty text counts as a call without arguments, not as a mistake: `args` keeps the value it
  // came in with.
  if (text.empty()) return std::nullopt;
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return parsed.error().message();
  // Valid JSON is not enough: `[1]` or `"x"` parses but is refused here, since tools take named
  // arguments.
  if (!parsed->is_object()) return "arguments are not a JSON object";
  args = std::move(*parsed);
  return std::nullopt;
}

// Hands the model its own text back beside the parser's complaint, so that it can correct the call
// in its next turn. The doubled braces at the end build a nested object, {"key": "value"}.
base::Json BadArgumentsResult(const std::string& tool, const std::string& problem,
                              const std::string& text) {
  return {{"error", "invalid JSON arguments for tool " + tool + ": " + problem},
          {"error_code", "invalid_tool_arguments_json"},
          {"retryable", true},
          {"provided_arguments", text},
          {"instruction_to_model",
           "Call the same tool again with a valid JSON object in function.arguments."},
          {"example_arguments_shape", {{"key", "value"}}}};
}

}  // namespace

// The vectors of preps, outcomes and results run parallel to the calls, so index i means the same
// call in all of them. Preparing and answering happen one by one on the calling thread; only
// RunCalls works in parallel. The preps point into `reply`, which must stay alive and unchanged
// until the round ends.
BlockLLMDefault::SendOutcome BlockLLMDefault::ToolRound(Run& run,
                                                        const schemas::ChatMessage& reply) {
  const MessagePtr& message = run.message;
  const std::vector<schemas::ToolCall>& calls = reply.tool_calls;
  Report(message, ToolCallsAsked{calls.size()});

  std::vector<CallPrep> preps(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i)
    preps[i] = PrepareCall(run, calls[i]);

  const auto stop = [&] {
    return SendOutcome{.result = {message, ConnectionTypeDefault, base::Ok()}};
  };
  if (ShouldStopForCanceledFlow(message)) return stop();
  std::vector<CallOutcome> outcomes = RunCalls(message, preps);
  // A run cancelled while its tools worked drops their outcomes here: nothing is traced, no agent
  // tokens are added and nothing is sent.
  if (ShouldStopForCanceledFlow(message)) return stop();

  std::vector<schemas::ToolResult> results(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i)
    results[i] = AnswerCall(run, preps[i], outcomes[i]);

  // These point into `results`, which therefore must not grow or go away before the send returns.
  std::vector<schemas::ToolResult*> pointers;
  for (auto& result : results)
    pointers.push_back(&result);
  // Only the first attempt carries the results; a retry inside sends an empty turn on the same
  // session.
  SendOutcome sent = SendWithRecovery(run, true, pointers, std::nullopt);
  if (!sent.ok) return sent;
  const providers::Metadata& metadata = session_->metadata();
  // Added before the report, so that the usage reported includes this round.
  AccumulateTokenUsage(*message, metadata);
  Report(message, ToolRoundAnswered{.metadata = metadata, .usage = message->GetTokenUsage()});
  return sent;
}

// The first check that fails decides the refusal: arguments, then offer, then permission. A
// malformed call to a tool that is not offered is thus answered as bad arguments. Metadata is
// filled in only for calls that pass.
BlockLLMDefault::CallPrep BlockLLMDefault::PrepareCall(const Run& run,
                                                       const schemas::ToolCall& call) const {
  CallPrep prep;
  prep.call = &call;
  const std::string& tool = call.function.name;
  const std::string& text = call.function.arguments;
  if (auto problem = DecodeArguments(text, prep.args)) {
    Report(run.message, ToolArgumentsBad{.tool = tool, .problem = *problem});
    prep.refusal = CallPrep::Refusal::kBadArguments;
    prep.prepared = BadArgumentsResult(tool, *problem, text);
    return prep;
  }
  // The tool list filters what the model is told, and also what it may run:
  // a model may name any tool, offered or not.
  if (!run.offered.contains(tool)) {
    prep.refusal = CallPrep::Refusal::kNotOffered;
    return prep;
  }
  const PermissionPtr permission = run.PermissionOf(tool);
  // Only "deny" stops a call here. Any other policy goes along in the metadata, and a tool without
  // a permission passes.
  if (permission != nullptr && permission->approval_policy == "deny") {
    prep.refusal = CallPrep::Refusal::kDenied;
    return prep;
  }
  // A copy, because each call adds its own id and name to what the run shares.
  prep.meta = run.base_metadata;
  prep.meta["tool_call_id"] = call.id;
  prep.meta["tool_name"] = tool;
  prep.meta["tool_labels"] = run.labels_id;
  if (permission != nullptr)
    prep.meta["permissions"] = base::Json::parse(ToJson(*permission).dump());
  // The first config with the tool's name wins. An empty variant leaves its key out altogether.
  for (const StorageToolConfig& config : services_.tool_configs) {
    if (config.name != tool) continue;
    if (!config.settings_variant.empty()) prep.meta["settings_variant"] = config.settings_variant;
    if (!config.secrets_variant.empty()) prep.meta["secrets_variant"] = config.secrets_variant;
    break;
  }
  return prep;
}

std::vector<BlockLLMDefault::CallOutcome> BlockLLMDefault::RunCalls(
    const MessagePtr& message, const std::vector<CallPrep>& preps) {
  const base::ContextPtr run = RunContextOf(message);
  // Maps task numbers to call numbers. If the second of three calls was refused, this holds {0,
  // 2}, and task 1 runs call 2.
  std::vector<std::size_t> runnable;
  for (std::size_t i = 0; i < preps.size(); ++i)
    if (preps[i].refusal == CallPrep::Refusal::kNone) runnable.push_back(i);
  // Sized up front, so each task writes only its own slot and needs no lock. Refused calls keep an
  // empty outcome.
  std::vector<CallOutcome> outcomes(preps.size());
  RunBounded(runnable.size(), kMaxParallelToolCalls, [&](std::size_t k) {
    const std::size_t i = runnable[k];
    const CallPrep& prep = preps[i];
    const std::string& tool = prep.call->function.name;
    // The position counts refused calls too: in that example the reports say 1 of 3 and 3 of 3.
    Report(message, ToolCalled{.tool = tool, .position = i + 1, .total = preps.size()});
    // Below the run's context: a call does not outlive a cancelled run.
    auto [idle, release] = base::NewIdleContext(run, kToolIdle);
    // Each progress update restarts the idle clock, so a tool that reports every five minutes may
    // run for an hour. The callback holds its own copies of what it uses, not references to this
    // task's locals.
    const base::ContextPtr ctx = toolmanager::WithTaskProgressSink(
        idle, [this, idle = idle, tool, message](const toolmanager::TaskProgressUpdate& update) {
          base::KickIdleTimeout(idle);
          Report(message,
                 ToolProgress{.tool = tool, .status = update.Status, .message = update.Message});
        });
    // A throwing tool becomes a failed call like any other, so the remaining calls still get their
    // answers and the release below is still reached.
    try {
      auto output = tool_manager_->CallToolWithContext(ctx, tool, prep.meta, prep.args);
      if (output.ok()) {
        outcomes[i].output = std::move(*output);
      } else {
        outcomes[i].error = output.error();
      }
    } catch (const std::exception& fault) {
      outcomes[i].error = base::Error("tool " + tool + " failed: " + fault.what());
    }
    release();
  });
  return outcomes;
}

// Every path returns a result under the call's own id, refused calls included.
schemas::ToolResult BlockLLMDefault::AnswerCall(Run& run, const CallPrep& prep,
                                                CallOutcome& outcome) {
  const schemas::ToolCall& call = *prep.call;
  const std::string& tool = call.function.name;
  schemas::ToolResult result;
  result.tool_call_id = call.id;
  result.function_name = tool;
  switch (prep.refusal) {
    case CallPrep::Refusal::kBadArguments:
      // Already reported when the call was prepared, so it skips the failure path.
      result.result = prep.prepared;
      return result;
    case CallPrep::Refusal::kNotOffered:
      // Carries the not-found error so that AnswerFailure suggests other names, just as for a tool
      // the manager does not know.
      outcome.error = base::Error(toolmanager::ErrToolNotFound,
                                  "tool " + tool + " is not offered by block " + GetName());
      break;
    case CallPrep::Refusal::kDenied:
      outcome.error =
          base::Error("tool " + tool + " is denied by the tool permission of block " + GetName());
      break;
    case CallPrep::Refusal::kNone:
      break;
  }
  if (outcome.error) {
    result.result = AnswerFailure(run, tool, *outcome.error);
    return result;
  }
  // Must come before the move: it strips the token counters from the output and records its text.
  AnswerSuccess(run, call, outcome.output);
  result.result = std::move(outcome.output);
  return result;
}

base::Json BlockLLMDefault::AnswerFailure(Run& run, const std::string& tool,
                                          const base::Error& error) {
  const MessagePtr& message = run.message;
  // The count belongs to the run, not to the round or the tool. Answers are made one after
  // another, so it needs no lock.
  if (error.Is(toolmanager::ErrToolNotFound) && run.suggestion_offers < kMaxSuggestionOffers) {
    std::vector<toolmanager::ToolSuggestion> suggestions;
    // Suggestions the block does not offer are dropped, as calling them would only be refused
    // again. If none is left, no offer is used up.
    for (auto& suggestion : tool_manager_->SuggestTools(tool, 5)) {
      if (run.offered.contains(suggestion.Name)) suggestions.push_back(std::move(suggestion));
    }
    if (!suggestions.empty()) {
      base::Json list = base::Json::array();
      std::vector<std::string> names;
      for (const auto& suggestion : suggestions) {
        list.push_back({{"tool", suggestion.Name},
                        {"reason", suggestion.Reason},
                        {"score", suggestion.Score}});
        names.push_back(suggestion.Name);
      }
      // Attempts go 1, 2, 3 with 2, 1, 0 remaining; the next unknown name gets the plain error
      // below.
      const int attempt = run.suggestion_offers + 1;
      run.suggestion_offers = attempt;
      Report(message, ToolNotFound{.tool = tool,
                                   .suggestions = std::move(names),
                                   .attempt = attempt,
                                   .most = kMaxSuggestionOffers});
      return {{"error", error.message()},
              {"message", "Tool not found. Please use a registered name with provider prefix."},
              {"auto_fix",
               {{"suggestions", list},
                {"attempt", attempt},
                {"remaining", kMaxSuggestionOffers - attempt}}}};
    }
    Report(message, ToolNotFound{.tool = tool});
  }
  // A not-found error without suggestions is reported twice, as not found and as failed.
  Report(message, ToolFailed{.tool = tool, .error = error});
  return {{"error", error.message()}, {"success", false}};
}

void BlockLLMDefault::AnswerSuccess(Run& run, const schemas::ToolCall& call, base::Json& output) {
  const MessagePtr& message = run.message;
  const std::string& tool = call.function.name;
  // Counters may sit at the top level or one level down under "result". Both are taken out before
  // the text is made, so neither the report nor the trace shows them.
  HandOverAgentTokens(output, *message);
  if (output.is_object() && output.contains("result"))
    HandOverAgentTokens(output["result"], *message);
  const std::string whole = JsonTableText(output);
  Report(message, ToolCompleted{.tool = tool, .result = whole});
  TraceEvent event;
  event.timestamp = Clock::now();
  event.event_type = "tool_call";
  event.block_name = GetName();
  event.block_type = BlockTypeLLM;
  event.detail.tool_call_id = call.id;
  event.detail.tool_call_name = tool;
  event.detail.tool_call_arguments = call.function.arguments;
  event.detail.tool_call_result = whole;
  message->AddTraceEvent(std::move(event));
}

}  // namespace flowmanager::blocks
