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

// Returns null for a null message as well as for another type, since the cast of a null pointer
// gives null, so callers need only one check. The result is a borrowed pointer: it outlives the
// local view but is not the caller's to free.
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
  // Reached only after ExecuteLocked has found an LLM payload in the input, so the cast is used
  // without a check.
  auto copy = std::dynamic_pointer_cast<LLMFlowMessage>(input->DeepCopy());
  copy->llm_payload.message = std::move(text);
  copy->llm_payload.reason = std::move(reason);
  copy->llm_payload.content_parts = std::move(parts);
  return copy;
}

// A missing key and a value that is not a string both give the empty text, which callers take as
// "not there".
std::string MetaText(const base::Json& metadata, const char* key) {
  const auto found = metadata.find(key);
  return found != metadata.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

// Recurses through objects and arrays and leaves the leaves to FormatJson. With x, y and z
// standing for the text of scalars, {"a": [x, y], "b": z} becomes map[a:[x y] b:z]; an empty
// object gives map[] and an empty array [].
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
  // Only scalars and null get this far. The dump and parse turn the value into the ordered JSON
  // type that is handed to FormatJson.
  return FormatJson(base::OrderedJson::parse(value.dump()));
}

std::string MetadataText(const providers::Metadata& metadata) {
  // Starting from an object rather than a null value makes empty metadata print as map[].
  base::Json table = base::Json::object();
  for (const auto& [key, value] : metadata)
    table[key] = value;
  return JsonTableText(table);
}

// Ten prompt and five response tokens with a total of 15 give {PromptTokens:10 ResponseTokens:5
// TotalTokens:15}.
std::string UsageText(const schemas::TokenUsage& usage) {
  return "{PromptTokens:" + std::to_string(usage.prompt_tokens) +
         " ResponseTokens:" + std::to_string(usage.response_tokens) +
         " TotalTokens:" + std::to_string(usage.total_tokens) + "}";
}

ExecuteResult BlockLLMDefault::Execute(const MessagePtr& message) {
  // Held until the run returns, so a second run of this block waits and the session stays the same
  // throughout this one.
  auto turn = turns_.Take();
  return ExecuteLocked(message);
}

ExecuteResult BlockLLMDefault::ExecuteLocked(const MessagePtr& message) {
  // A canceled run hands its input back before EmitExecute, so the block is not announced as
  // executing.
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  EmitExecute(*this);
  const std::string& name = GetName();

  // A provider registered after the flow was loaded is found now.
  if (GetBlockClient() == nullptr) {
    // A null message or one of another type leaves the cast empty; a fresh LLM message then
    // carries the notice instead.
    auto output = std::dynamic_pointer_cast<LLMFlowMessage>(message != nullptr ? message->DeepCopy()
                                                                               : nullptr);
    if (output == nullptr) output = NewLLMFlowMessage("", "", "", {});
    output->llm_payload.message = "LLM client not configured for block " + name +
                                  ". Please configure the LLM provider for this block to use it.";
    output->llm_payload.reason = "client_not_configured";
    // A fresh message has no trace of its own, so the input's is assigned here; for a deep copy
    // the assignment replaces the trace instead of appending to it.
    if (message != nullptr) {
      output->trace = message->GetTrace();
      output->AddHistory(message);
    }
    // A missing client is not an error to the flow: the notice leaves by the default connection
    // with an OK status, and only its reason tells it from an answer.
    return {output, ConnectionTypeDefault, base::Ok()};
  }

  Report(message, BlockStarted{});
  // Opened on the first run, or after the session was cleared. When opening fails, session_ stays
  // empty and the next run tries again.
  if (!session_) {
    auto started = NewSession();
    if (!started.ok()) {
      Report(message, SessionFailed{started.error()});
      return {nullptr, ConnectionTypeErrorLLMGeneric, started.error()};
    }
    if (!tools_.empty()) {
      Report(message, ToolsSet{.count = tools_.size(), .session = started->id()});
    }
    // The move comes last because the tools report above still reads the id from the started
    // session.
    session_ = std::move(*started);
  }
  // A block in a loop talks on for as long as the run lasts; a turn sends a
  // window of the newest messages, so the conversation keeps no more.
  session_->ForgetOlder(StoredMessages());
  // Repeated on each run because the session may have been replaced or cleared since the last one.
  BindAgentsToSession();
  const std::string& session_id = session_->id();
  Report(message, SessionUsed{session_id});

  // Declared before the run, which reaches the labels until RouteFinish takes their snapshot, so
  // they are destroyed after it.
  RunToolLabels labels;
  Run run = PrepareRun(message, labels);

  const LLMFlowMessagePayload* payload = LLMPayload(message);
  // Also catches a null message. Past this check the message is known to exist and to hold an LLM
  // payload, which the rest of the run relies on.
  if (payload == nullptr) {
    const std::string type = message != nullptr ? TypeNameOf(*message) : "<nil>";
    const base::Error error("BlockLLM: unsupported message type " + type);
    Report(message, MessageUnsupported{.type = type, .error = error});
    if (message != nullptr) message->SetLabels({{"error_type", "unsupported_message_type"}});
    return {message, ConnectionTypeErrorLLMWrongMessageType, error};
  }

  Report(message, ModelSending{});

  // A turn takes one of two ways: one with content parts is appended to the session here and
  // first_turn stays empty, while plain text travels in first_turn. Filling both would present the
  // turn twice.
  std::optional<schemas::ChatMessage> first_turn;
  if (!payload->content_parts.empty()) {
    schemas::ChatMessage user{.role = "user", .content_parts = payload->content_parts};
    // The text follows the parts: an image part with the message "describe" becomes the image,
    // then a text part "describe".
    if (!payload->message.empty())
      user.content_parts.push_back(schemas::NewTextPart(payload->message));
    session_->Append(std::move(user));
  } else {
    first_turn = schemas::ChatMessage{.role = "user", .content = payload->message};
  }

  SendOutcome sent = SendWithRecovery(run, false, {}, first_turn);
  // A failed send already carries the block's complete result, including its connection, so it is
  // returned as it is.
  if (!sent.ok) return sent.result;
  const providers::Metadata& metadata = session_->metadata();
  Report(message, ModelResponded{metadata});
  // Added before the loop, whose first report reads the message's token usage.
  AccumulateTokenUsage(*message, metadata);

  int rounds = 0;
  while (true) {
    // Checked after every reply, so a cancel during a send or a tool round stops the run before
    // another round begins.
    if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
    Report(message, ResponseProcessing{.finish_reason = sent.finish_reason,
                                       .usage = message->GetTokenUsage()});
    if (sent.finish_reason != "tool_calls") break;
    // Rounds 1 to 50 run. If the reply after the 50th still asks for tools, the counter reaches 51
    // and the run ends with that reply's text, its calls left unrun.
    if (++rounds > kMaxToolCallRounds) return ForcedCompletion(run, sent.reply);
    sent = ToolRound(run, sent.reply);
    if (!sent.ok) return sent.result;
  }
  return RouteFinish(run, sent.reply, sent.finish_reason);
}

ExecuteResult BlockLLMDefault::ForcedCompletion(Run& run, const schemas::ChatMessage& reply) {
  const MessagePtr& message = run.message;
  Report(message, RoundsExhausted{kMaxToolCallRounds});
  // Cannot be null here, as ExecuteLocked has checked the same message. The output keeps the
  // input's content parts, whereas a normal completion takes those of the reply.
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
  // These stops return the input itself, labeled, rather than a copy with an answer. The status
  // stays OK; the connection alone routes the failure.
  const auto fail = [&](ModelStopped::Why why, const std::string& error_type,
                        TypeConnection connection) -> ExecuteResult {
    Report(message, ModelStopped{.why = why, .detail = finish_reason});
    message->SetLabels({{"error_type", error_type}, {"finish_reason", finish_reason}});
    return {message, connection, base::Ok()};
  };

  if (finish_reason == "complete" || finish_reason == "other") {
    auto output = AnswerCopy(message, reply.content, finish_reason, reply.content_parts);
    // The labels gathered from tool calls are set before ModelCompleted and EmitFinish, so both
    // find them on the output.
    output->SetLabels(run.labels->Snapshot());
    const providers::Metadata& metadata = session_->metadata();
    std::string provider_reason;
    if (const auto found = metadata.find("finish_reason");
        found != metadata.end() && found->second.is_string()) {
      provider_reason = found->second.get<std::string>();
    }
    // The answer carries the trace lines; the tracer hears it on the answer's flow.
    Report(output, ModelCompleted{.content = reply.content,
                                  .finish_reason = finish_reason,
                                  .metadata = metadata,
                                  .provider_reason = provider_reason,
                                  .usage = output->GetTokenUsage()});
    // Sent before the finish labels and the input's history are added, so a listener reading the
    // output during this call does not find them yet.
    EmitFinish(*this, output, ConnectionTypeLLMComplete);
    output->SetLabels({{"finish_reason", finish_reason},
                       {"provider_finish_reason",
                        provider_reason.empty() ? std::string("unknown") : provider_reason}});
    output->AddHistory(message);
    return {output, ConnectionTypeLLMComplete, base::Ok()};
  }
  if (finish_reason == "max_tokens") {
    return fail(ModelStopped::Why::kMaxTokens, "max_tokens", ConnectionTypeErrorLLMMaxTokens);
  }
  // The error_type label can differ from the finish reason: "content_filtered" is labeled
  // "content_filter" and "rate_limited" becomes "rate_limit", while the finish_reason label keeps
  // the original word.
  if (finish_reason == "content_filtered") {
    return fail(ModelStopped::Why::kContentFilter, "content_filter",
                ConnectionTypeErrorLLMContentFilter);
  }
  if (finish_reason == "rate_limited") {
    return fail(ModelStopped::Why::kRateLimited, "rate_limit", ConnectionTypeErrorRateLimit);
  }
  if (finish_reason == "insufficient_quota") {
    return fail(ModelStopped::Why::kInsufficientQuota, "insufficient_quota",
                ConnectionTypeErrorInsufficientQuota);
  }
  if (finish_reason == "error") return ErrorFinish(run, finish_reason);

  // Any other reason, an empty one included, ends here with a real error status. "tool_calls" does
  // not arrive from the loop, which leaves only on a different reason.
  Report(message, ModelStopped{.why = ModelStopped::Why::kUnknownReason, .detail = finish_reason});
  const base::Error unexpected("BlockLLM: reached unexpected end of Execute");
  Report(message, BlockFailed{unexpected});
  message->SetLabels({{"error_type", "unknown"}, {"finish_reason", finish_reason}});
  return {message, ConnectionTypeErrorLLMGeneric, unexpected};
}

// Picks the connection from the session's metadata: an insufficient_quota kind comes first, then a
// rate limit table, and otherwise the generic error.
ExecuteResult BlockLLMDefault::ErrorFinish(Run& run, const std::string& finish_reason) {
  const MessagePtr& message = run.message;
  const providers::Metadata& metadata = session_->metadata();
  Report(message, ModelErrored{metadata});
  if (const auto error = metadata.find("error");
      error != metadata.end() && error->second.is_object()) {
    const auto kind = error->second.find("kind");
    if (kind != error->second.end() && kind->is_string()) {
      const std::string text = kind->get<std::string>();
      Report(message, ModelStopped{.why = ModelStopped::Why::kErrorKind, .detail = text});
      // The empty reply is enough because the quota branch never reads it. This returns before the
      // request id is looked at, and the finish_reason label becomes "insufficient_quota" instead
      // of "error".
      if (text == "insufficient_quota") return RouteFinish(run, {}, "insufficient_quota");
    }
    const auto detail = error->second.find("message");
    if (detail != error->second.end() && detail->is_string()) {
      const std::string text = detail->get<std::string>();
      Report(message, ModelStopped{.why = ModelStopped::Why::kErrorMessage, .detail = text});
    }
  }
  if (const auto id = metadata.find("request_id"); id != metadata.end()) {
    // Wrapping the value under a key lets MetaText do the type check; an id that is not a string
    // comes back empty and is skipped.
    if (const std::string text = MetaText(base::Json{{"v", id->second}}, "v"); !text.empty()) {
      Report(message, ModelStopped{.why = ModelStopped::Why::kRequestId, .detail = text});
      message->SetLabels({{"request_id", text}});
    }
  }
  const auto limits = metadata.find("ratelimit");
  // The table's presence decides, not its content: even an empty object under "ratelimit" routes
  // the message as rate limited.
  if (limits == metadata.end() || !limits->second.is_object()) {
    Report(message,
           ModelStopped{.why = ModelStopped::Why::kErrorUnexplained, .detail = finish_reason});
    message->SetLabels({{"error_type", "generic"}, {"finish_reason", finish_reason}});
    return {message, ConnectionTypeErrorLLMGeneric, base::Ok()};
  }
  Report(message, RateLimitReported{limits->second});
  message->SetLabels({{"error_type", "rate_limit"}, {"finish_reason", finish_reason}});
  return {message, ConnectionTypeErrorRateLimit, base::Ok()};
}

}  // namespace flowmanager::blocks
