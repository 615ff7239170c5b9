// One run of the LLM block: session, user turn, the response loop with its
// tool rounds, and the routing of the last reply's finish reason.
#include <map>

#include "base/text.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/flow.h"
#include "flowmanager/preview.h"
#include "providers/llm_provider.h"

namespace flowmanager::blocks {
namespace {

// How much of a reply the completion trace shows.
constexpr std::size_t kReplyPreviewBytes = 100;

const LLMFlowMessagePayload* LLMPayload(const MessagePtr& message) {
  if (dynamic_cast<const LLMFlowMessage*>(message.get()) == nullptr) return nullptr;
  const PayloadView payload = message->GetPayload();
  const auto* llm = std::get_if<const LLMFlowMessagePayload*>(&payload);
  return llm != nullptr ? *llm : nullptr;
}

// A deep copy of the input carrying the answer; the copy already holds the
// input's trace, which grows with every block, so it is not copied twice.
std::shared_ptr<LLMFlowMessage> AnswerCopy(const MessagePtr& input, std::string text,
                                           std::string reason,
                                           std::vector<schemas::ContentPart> parts) {
  auto copy = std::dynamic_pointer_cast<LLMFlowMessage>(input->DeepCopy());
  copy->llm_payload.message = std::move(text);
  copy->llm_payload.reason = std::move(reason);
  copy->llm_payload.content_parts = std::move(parts);
  return copy;
}

std::string MetaText(const base::Json& metadata, const char* key) {
  const auto found = metadata.find(key);
  return found != metadata.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

std::string JsonTableText(const base::Json& value) {
  if (value.is_object()) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += " ";
      first = false;
      out += key + ":" + JsonTableText(item);
    }
    return out + "]";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i)
      out += (i > 0 ? " " : "") + JsonTableText(value[i]);
    return out + "]";
  }
  return FormatJson(base::OrderedJson::parse(value.dump()));
}

std::string MetadataText(const providers::Metadata& metadata) {
  base::Json table = base::Json::object();
  for (const auto& [key, value] : metadata)
    table[key] = value;
  return JsonTableText(table);
}

std::string UsageText(const schemas::TokenUsage& usage) {
  return "{PromptTokens:" + std::to_string(usage.prompt_tokens) +
         " ResponseTokens:" + std::to_string(usage.response_tokens) +
         " TotalTokens:" + std::to_string(usage.total_tokens) + "}";
}

ExecuteResult BlockLLMDefault::Execute(const MessagePtr& message) {
  auto turn = turns_.Take();
  return ExecuteLocked(message);
}

ExecuteResult BlockLLMDefault::ExecuteLocked(const MessagePtr& message) {
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  EmitExecute(*this);
  const std::string& name = GetName();

  // A provider registered after the flow was loaded is found now.
  if (GetBlockClient() == nullptr) {
    auto output = std::dynamic_pointer_cast<LLMFlowMessage>(message != nullptr ? message->DeepCopy()
                                                                               : nullptr);
    if (output == nullptr) output = NewLLMFlowMessage("", "", "", {});
    output->llm_payload.message = "LLM client not configured for block " + name +
                                  ". Please configure the LLM provider for this block to use it.";
    output->llm_payload.reason = "client_not_configured";
    if (message != nullptr) {
      output->trace = message->GetTrace();
      output->AddHistory(message);
    }
    return {output, ConnectionTypeDefault, base::Ok()};
  }

  FlowTrace(*this, message, "Executing block " + name);
  if (!session_) {
    auto started = NewSession();
    if (!started.ok()) {
      Tell(message, {.flow = "Error starting LLM session: " + started.error().message(),
                     .error = started.error()});
      return {nullptr, ConnectionTypeErrorLLMGeneric, started.error()};
    }
    if (!tools_.empty()) {
      EmitActivity(
          *this, "SetTools",
          "Setting " + std::to_string(tools_.size()) + " tools for LLM session " + started->id());
    }
    session_ = std::move(*started);
  }
  // A block in a loop talks on for as long as the run lasts; a turn sends a
  // window of the newest messages, so the conversation keeps no more.
  session_->ForgetOlder(StoredMessages());
  BindAgentsToSession();
  const std::string& session_id = session_->id();
  Tell(message, {.flow = "Block " + name + " using session id " + session_id,
                 .note = "received by " + name + " (session id: " + session_id + ")"});

  RunToolLabels labels;
  Run run = PrepareRun(message, labels);

  const LLMFlowMessagePayload* payload = LLMPayload(message);
  if (payload == nullptr) {
    const std::string type = message != nullptr ? TypeNameOf(*message) : "<nil>";
    const base::Error error("BlockLLM: unsupported message type " + type);
    Tell(message,
         {.flow = "Block " + name + " received unknown message type: " + type, .error = error});
    if (message != nullptr) message->SetLabels({{"error_type", "unsupported_message_type"}});
    return {message, ConnectionTypeErrorLLMWrongMessageType, error};
  }

  const std::string processing = "Processing LLMFlowMessage, sending to LLM provider";
  Tell(message, {.flow = processing, .category = "Execute", .activity = Note(processing)});

  std::optional<schemas::ChatMessage> first_turn;
  if (!payload->content_parts.empty()) {
    schemas::ChatMessage user{.role = "user", .content_parts = payload->content_parts};
    if (!payload->message.empty())
      user.content_parts.push_back(schemas::NewTextPart(payload->message));
    session_->Append(std::move(user));
  } else {
    first_turn = schemas::ChatMessage{.role = "user", .content = payload->message};
  }

  SendOutcome sent = SendWithRecovery(run, false, {}, first_turn);
  if (!sent.ok) return sent.result;
  const providers::Metadata& metadata = session_->metadata();
  Tell(message, {.flow = "Block " + name +
                         " received response from LLM with metadata: " + MetadataText(metadata),
                 .trace = "initial metadata: " + MetadataText(metadata)});
  AccumulateTokenUsage(*message, metadata);

  int rounds = 0;
  while (true) {
    if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
    EmitActivity(*this, "Execute",
                 Note("Processing LLM response, finish reason: ", Quoted{sent.finish_reason}),
                 message->GetTokenUsage());
    if (sent.finish_reason != "tool_calls") break;
    if (++rounds > kMaxToolCallRounds) return ForcedCompletion(run, sent.reply);
    sent = ToolRound(run, sent.reply);
    if (!sent.ok) return sent.result;
  }
  return RouteFinish(run, sent.reply, sent.finish_reason);
}

ExecuteResult BlockLLMDefault::ForcedCompletion(Run& run, const schemas::ChatMessage& reply) {
  const MessagePtr& message = run.message;
  const std::string rounds = std::to_string(kMaxToolCallRounds);
  Tell(message,
       {.flow = "Block " + GetName() + " hit maximum tool-call rounds (" + rounds +
                "). Forcing completion.",
        .trace = "maximum tool-call rounds (" + rounds + ") reached — forcing completion",
        .category = "Execute",
        .activity = Note("Reached max tool-call rounds (" + rounds + "). Forcing completion.")});
  const LLMFlowMessagePayload* payload = LLMPayload(message);
  auto output = AnswerCopy(message, reply.content, "max_tool_call_rounds", payload->content_parts);
  output->SetLabels(
      {{"finish_reason", "max_tool_call_rounds"}, {"provider_finish_reason", "tool_calls"}});
  output->AddHistory(message);
  EmitFinish(*this, output, ConnectionTypeLLMComplete);
  return {output, ConnectionTypeLLMComplete, base::Ok()};
}

ExecuteResult BlockLLMDefault::RouteFinish(Run& run, const schemas::ChatMessage& reply,
                                           const std::string& finish_reason) {
  const MessagePtr& message = run.message;
  const std::string& name = GetName();
  const auto fail = [&](const std::string& flow_text, const std::string& message_text,
                        const std::string& error_text, const std::string& error_type,
                        TypeConnection connection) -> ExecuteResult {
    Tell(message, {.flow = flow_text, .note = message_text, .error = base::Error(error_text)});
    message->SetLabels({{"error_type", error_type}, {"finish_reason", finish_reason}});
    return {message, connection, base::Ok()};
  };

  if (finish_reason == "complete" || finish_reason == "other") {
    const std::string preview = std::string(CutUtf8(reply.content, kReplyPreviewBytes)) + "...";
    FlowTrace(*this, message,
              "Block " + name + " completed with response: " + preview +
                  " (finish reason: " + finish_reason + ")");
    auto output = AnswerCopy(message, reply.content, finish_reason, reply.content_parts);
    output->SetLabels(run.labels->Snapshot());
    output->AddTrace("LLM completed with response: " + preview +
                     " (finish reason: " + finish_reason + ")");
    const providers::Metadata& metadata = session_->metadata();
    output->AddTrace("final metadata: " + MetadataText(metadata));
    EmitActivity(*this, "TokenUsage", "Final token usage: " + UsageText(output->GetTokenUsage()),
                 output->GetTokenUsage());
    std::string provider_reason;
    if (const auto found = metadata.find("finish_reason");
        found != metadata.end() && found->second.is_string()) {
      provider_reason = found->second.get<std::string>();
    }
    if (!provider_reason.empty()) output->AddTrace("provider finish reason: " + provider_reason);
    EmitFinish(*this, output, ConnectionTypeLLMComplete);
    output->SetLabels({{"finish_reason", finish_reason},
                       {"provider_finish_reason",
                        provider_reason.empty() ? std::string("unknown") : provider_reason}});
    output->AddHistory(message);
    return {output, ConnectionTypeLLMComplete, base::Ok()};
  }
  if (finish_reason == "max_tokens") {
    return fail("Block " + name + " hit maximum token limit", "LLM hit maximum token limit",
                "LLM maximum token limit reached in block " + name, "max_tokens",
                ConnectionTypeErrorLLMMaxTokens);
  }
  if (finish_reason == "content_filtered") {
    return fail("Block " + name + " response was blocked by content filter",
                "LLM response was blocked by content filter",
                "LLM content filter blocked response in block " + name, "content_filter",
                ConnectionTypeErrorLLMContentFilter);
  }
  if (finish_reason == "rate_limited") {
    return fail("Block " + name + " received rate limit finish reason",
                "LLM response stopped due to rate limiting",
                "LLM rate limit finish reason in block " + name, "rate_limit",
                ConnectionTypeErrorRateLimit);
  }
  if (finish_reason == "insufficient_quota") {
    return fail("Block " + name + " has insufficient quota (billing/credits)",
                "LLM request failed: insufficient quota – check your plan and billing details",
                "LLM insufficient quota in block " + name + ": check plan and billing",
                "insufficient_quota", ConnectionTypeErrorInsufficientQuota);
  }
  if (finish_reason == "error") return ErrorFinish(run, finish_reason);

  Tell(message,
       {.flow = "Block " + name + " received unknown reason: " + finish_reason,
        .note = "LLM error occurred, unknown reason: " + finish_reason,
        .error = base::Error("LLM unknown reason " + finish_reason + " in block " + name)});
  const base::Error unexpected("BlockLLM: reached unexpected end of Execute");
  EmitError(*this, unexpected);
  message->SetLabels({{"error_type", "unknown"}, {"finish_reason", finish_reason}});
  return {message, ConnectionTypeErrorLLMGeneric, unexpected};
}

ExecuteResult BlockLLMDefault::ErrorFinish(Run& run, const std::string& finish_reason) {
  const MessagePtr& message = run.message;
  const std::string& name = GetName();
  const providers::Metadata& metadata = session_->metadata();
  Tell(message, {.flow = "Block " + name + " error occurred, metadata: " + MetadataText(metadata),
                 .note = "LLM error occurred, metadata: " + MetadataText(metadata)});
  if (const auto error = metadata.find("error");
      error != metadata.end() && error->second.is_object()) {
    const auto kind = error->second.find("kind");
    if (kind != error->second.end() && kind->is_string()) {
      const std::string text = kind->get<std::string>();
      Tell(message, {.flow = "Block " + name + " error kind: " + text,
                     .note = "LLM error occurred, kind: " + text});
      if (text == "insufficient_quota") return RouteFinish(run, {}, "insufficient_quota");
    }
    const auto detail = error->second.find("message");
    if (detail != error->second.end() && detail->is_string()) {
      const std::string text = detail->get<std::string>();
      Tell(message, {.flow = "Block " + name + " error message: " + text,
                     .note = "LLM error occurred, message: " + text});
    }
  }
  if (const auto id = metadata.find("request_id"); id != metadata.end()) {
    if (const std::string text = MetaText(base::Json{{"v", id->second}}, "v"); !text.empty()) {
      Tell(message, {.flow = "Block " + name + " provider request id: " + text,
                     .note = "LLM error occurred, request id: " + text});
      message->SetLabels({{"request_id", text}});
    }
  }
  const auto limits = metadata.find("ratelimit");
  if (limits == metadata.end() || !limits->second.is_object()) {
    Tell(message, {.flow = "Block " + name + " error occurred, unknown reason: " + finish_reason,
                   .error = base::Error("LLM error occurred in block " + name)});
    message->SetLabels({{"error_type", "generic"}, {"finish_reason", finish_reason}});
    return {message, ConnectionTypeErrorLLMGeneric, base::Ok()};
  }
  const std::string info = JsonTableText(limits->second);
  Tell(message, {.flow = "Block " + name + " ratelimit info: " + info,
                 .note = "LLM error occurred, ratelimit info: " + info,
                 .error = base::Error("LLM rate limit error in block " + name)});
  message->SetLabels({{"error_type", "rate_limit"}, {"finish_reason", finish_reason}});
  return {message, ConnectionTypeErrorRateLimit, base::Ok()};
}

}  // namespace flowmanager::blocks
