// One tool round of an LLM block: the model's calls run in parallel through
// the tool manager, every call gets one result, and the results go back to the
// model with recovery.
#include <set>
#include <thread>

#include "base/utf8.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/llm_run.h"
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
// How much of a tool's output the completion trace shows.
constexpr std::size_t kOutputPreviewBytes = 100;

struct CallPrep {
  const schemas::ToolCall* call = nullptr;
  base::Json args = base::Json::object();
  base::Json meta;
  bool parse_error = false;
  base::Json prepared;  // the result of undecodable arguments
};

struct CallOutcome {
  base::Json output;
  std::optional<base::Error> error;
};

// Takes an agent's token count out of `table` and adds it to the flow's totals.
void HandOverAgentTokens(base::Json& table, FlowMessageType& message) {
  const auto take = [&](const char* key, bool prompt) {
    const auto found = table.find(key);
    if (found == table.end()) return;
    if (found->is_number_integer() && found->get<std::int64_t>() > 0) {
      if (auto* flow = dynamic_cast<Flow*>(message.GetFlow().get())) {
        const std::int64_t n = found->get<std::int64_t>();
        flow->AddTokenUsage(prompt ? schemas::TokenUsage{n, 0, n} : schemas::TokenUsage{0, n, n});
      }
    }
    table.erase(found);
  };
  if (!table.is_object()) return;
  take("_agent_prompt_tokens", true);
  take("_agent_response_tokens", false);
}

}  // namespace

BlockLLMDefault::SendOutcome BlockLLMDefault::ToolRound(Run& run,
                                                        const schemas::ChatMessage& reply) {
  const MessagePtr& message = run.message;
  const std::string& name = GetName();
  const std::vector<schemas::ToolCall>& calls = reply.tool_calls;
  const std::string n = std::to_string(calls.size());
  EmitActivity(*this, "ToolCalls", "Processing " + n + " tool calls from LLM");
  FlowTrace(*this, message, "Block " + name + " processing " + n + " tool calls");
  TraceActivity(*this, message.get(), BlockTypeLLM, "executing " + n + " tool calls");

  std::vector<CallPrep> preps(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    CallPrep& prep = preps[i];
    prep.call = &calls[i];
    const std::string& tool = calls[i].function.name;
    const std::string& text = calls[i].function.arguments;
    if (!text.empty()) {
      std::string problem;
      try {
        prep.args = base::Json::parse(text);
        if (!prep.args.is_object()) problem = "arguments are not a JSON object";
      } catch (const base::Json::exception& bad) {
        problem = bad.what();
      }
      if (!problem.empty()) {
        FlowTrace(*this, message, "Error parsing tool arguments for " + tool + ": " + problem);
        prep.parse_error = true;
        prep.prepared = {{"error", "invalid JSON arguments for tool " + tool + ": " + problem},
                         {"error_code", "invalid_tool_arguments_json"},
                         {"retryable", true},
                         {"provided_arguments", text},
                         {"instruction_to_model",
                          "Call the same tool again with a valid JSON object in "
                          "function.arguments."},
                         {"example_arguments_shape", {{"key", "value"}}}};
        EmitActivity(*this, "ToolCalls",
                     "Invalid JSON arguments for tool " + tool + ", asked model to retry");
        continue;
      }
    }
    prep.meta = run.base_metadata;
    prep.meta["tool_call_id"] = calls[i].id;
    prep.meta["tool_name"] = tool;
    prep.meta["tool_labels"] = run.labels_id;
    PermissionPtr permission;
    if (const auto own = run.tool_permissions.find(tool);
        own != run.tool_permissions.end() && own->second != nullptr) {
      permission = own->second;
    } else {
      permission = run.merged_permission;
    }
    if (permission != nullptr)
      prep.meta["permissions"] = base::Json::parse(ToJson(*permission).dump());
    for (const StorageToolConfig& config : tool_configs_) {
      if (config.name != tool) continue;
      if (!config.settings_variant.empty()) prep.meta["settings_variant"] = config.settings_variant;
      if (!config.secrets_variant.empty()) prep.meta["secrets_variant"] = config.secrets_variant;
      break;
    }
  }

  if (ShouldStopForCanceledFlow(message)) {
    return SendOutcome{.result = {message, ConnectionTypeDefault, base::Ok()}};
  }
  std::vector<CallOutcome> outcomes(calls.size());
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (preps[i].parse_error) continue;
      tasks.emplace_back([this, &preps, &outcomes, i, total = n] {
        const CallPrep& prep = preps[i];
        const std::string& tool = prep.call->function.name;
        EmitActivity(*this, "ToolCalls",
                     "[" + std::to_string(i + 1) + "/" + total + "] Calling tool " + tool);
        auto [idle, release] = base::NewIdleContext(base::Background(), kToolIdle);
        const base::ContextPtr ctx = toolmanager::WithTaskProgressSink(
            idle, [this, idle = idle, tool](const toolmanager::TaskProgressUpdate& update) {
              base::KickIdleTimeout(idle);
              EmitActivity(*this, "ToolCalls",
                           "Tool " + tool + " task " + update.Status +
                               (update.Message.empty() ? "" : ": " + update.Message));
            });
        auto output = tool_manager_->CallToolWithContext(ctx, tool, prep.meta, prep.args);
        if (output.ok()) {
          outcomes[i].output = std::move(*output);
        } else {
          outcomes[i].error = output.error();
        }
        release();
      });
    }
  }
  if (ShouldStopForCanceledFlow(message)) {
    return SendOutcome{.result = {message, ConnectionTypeDefault, base::Ok()}};
  }

  std::vector<schemas::ToolResult> results(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const schemas::ToolCall& call = calls[i];
    const std::string& tool = call.function.name;
    schemas::ToolResult& result = results[i];
    result.tool_call_id = call.id;
    result.function_name = tool;
    if (preps[i].parse_error) {
      result.result = preps[i].prepared;
      continue;
    }
    CallOutcome& outcome = outcomes[i];
    if (outcome.error) {
      const base::Error& error = *outcome.error;
      if (error.Is(toolmanager::ErrToolNotFound) && run.suggestion_offers < kMaxSuggestionOffers) {
        std::vector<toolmanager::ToolSuggestion> suggestions;
        std::set<std::string> offered;
        for (const auto& tool_def : tools_) {
          const std::string trimmed(base::TrimSpace(tool_def.function.name));
          if (!trimmed.empty()) offered.insert(trimmed);
        }
        for (auto& suggestion : tool_manager_->SuggestTools(tool, 5)) {
          if (offered.contains(suggestion.Name)) suggestions.push_back(std::move(suggestion));
        }
        if (!suggestions.empty()) {
          base::Json list = base::Json::array();
          std::string names = "[";
          for (const auto& suggestion : suggestions) {
            list.push_back({{"tool", suggestion.Name},
                            {"reason", suggestion.Reason},
                            {"score", suggestion.Score}});
            names += (names.size() > 1 ? " " : "") + suggestion.Name;
          }
          names += "]";
          const int attempt = run.suggestion_offers + 1;
          result.result = {
              {"error", error.message()},
              {"message", "Tool not found. Please use a registered name with provider prefix."},
              {"auto_fix",
               {{"suggestions", list},
                {"attempt", attempt},
                {"remaining", kMaxSuggestionOffers - attempt}}}};
          FlowTrace(*this, message,
                    "Tool " + tool + " not found. Suggested alternatives: " + names);
          TraceActivity(*this, message.get(), BlockTypeLLM,
                        "tool " + tool + " not found, suggested alternatives: " + names);
          EmitActivity(*this, "ToolCalls",
                       "Suggested " + std::to_string(suggestions.size()) +
                           " alternatives for tool " + tool + " (" + std::to_string(attempt) + "/" +
                           std::to_string(kMaxSuggestionOffers) + ")");
          run.suggestion_offers = attempt;
          continue;
        }
        FlowTrace(*this, message, "Tool " + tool + " not found and no suggestions available");
        TraceActivity(*this, message.get(), BlockTypeLLM,
                      "tool " + tool + " not found and no suggestions available");
        EmitActivity(*this, "ToolCalls", "No suggestions available for tool " + tool);
      }
      EmitError(*this, error);
      FlowTrace(*this, message, "Error calling tool " + tool + ": " + error.message());
      TraceActivity(*this, message.get(), BlockTypeLLM,
                    "error calling tool " + tool + ": " + error.message());
      result.result = {{"error", error.message()}, {"success", false}};
      continue;
    }
    EmitActivity(*this, "ToolCalls", "Tool " + tool + " completed");
    base::Json& output = outcome.output;
    HandOverAgentTokens(output, *message);
    if (output.is_object() && output.contains("result")) {
      HandOverAgentTokens(output["result"], *message);
    }
    result.result = output;
    const std::string whole = JsonTableText(output);
    FlowTrace(*this, message,
              "Tool " + tool + " completed with result: " +
                  std::string(CutUtf8(whole, kOutputPreviewBytes)) + "...");
    TraceActivity(*this, message.get(), BlockTypeLLM, "tool " + tool + " completed");
    TraceEvent event;
    event.timestamp = Clock::now();
    event.event_type = "tool_call";
    event.block_name = name;
    event.block_type = BlockTypeLLM;
    event.detail.tool_call_id = call.id;
    event.detail.tool_call_name = tool;
    event.detail.tool_call_arguments = call.function.arguments;
    event.detail.tool_call_result = whole;
    message->AddTraceEvent(std::move(event));
  }

  std::vector<schemas::ToolResult*> pointers;
  for (auto& result : results)
    pointers.push_back(&result);
  SendOutcome sent = SendWithRecovery(run, true, pointers, std::nullopt, std::nullopt);
  if (!sent.ok) return sent;
  const providers::Metadata metadata = client_->GetMetadata();
  FlowTrace(*this, message, "metadata after tool calls: " + MetadataText(metadata));
  message->AddTrace("metadata after tool calls: " + MetadataText(metadata));
  AccumulateTokenUsage(*message, metadata);
  EmitActivity(*this, "TokenUsage",
               "Cumulative token usage after tool calls: " + UsageText(message->GetTokenUsage()),
               message->GetTokenUsage());
  return sent;
}

}  // namespace flowmanager::blocks
