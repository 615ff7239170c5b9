/*
 * Plays prepared model turns in order and records what it was sent. A FakeScript holds the turns,
 * a cursor and the record; the clients made by one registration share it, so turns are used up in
 * call order across clients and sessions. SendMessage puts the input into the session, shapes the
 * history, takes the next turn, sets the session's metadata and records the send before it returns
 * a reply or a failure. GenerateImages draws on the same turns. One mutex guards the script for
 * the length of a single call, so Next and the Record that follows are separate steps.
 */
#include "flowmanager/testing/fake_client.h"

#include "base/text.h"
#include "providers/clients/clients.h"
#include "providers/registry.h"

namespace flowmanager::testing {
namespace {

base::Error Unsupported(std::string_view what) {
  return base::Error(std::string(what) + " is not scripted");
}

// Needs a turn whose error is set, as it is dereferenced at once. The two waiting kinds carry the
// turn's wait as a typed detail, the next two wrap a client error constant under the script's
// text, and an unknown kind keeps the text alone.
base::Error TurnError(const FakeTurn& turn) {
  const std::string& text = *turn.error;
  if (turn.error_kind == "rate_limit") {
    return base::Error(text).WithDetail(clients::RateLimitError{turn.wait});
  }
  if (turn.error_kind == "service_unavailable") {
    return base::Error(text).WithDetail(clients::ServiceUnavailableError{turn.wait});
  }
  if (turn.error_kind == "insufficient_quota") {
    return base::Error::Wrap(text, base::Error(clients::ErrInsufficientQuota));
  }
  if (turn.error_kind == "context_too_large") {
    return base::Error::Wrap(text, base::Error(clients::ErrInputTooLarge));
  }
  return base::Error(text);
}

// A reason written in the script wins, even for a failed turn. Otherwise the error kind decides
// before the tool calls do: "rate_limit" becomes "rate_limited", while "service_unavailable" and
// "context_too_large" both come out as "error".
std::string FinishReasonOf(const FakeTurn& turn) {
  if (!turn.finish_reason.empty()) return turn.finish_reason;
  if (turn.error) {
    if (turn.error_kind == "rate_limit") return "rate_limited";
    if (turn.error_kind == "insufficient_quota") return "insufficient_quota";
    return "error";
  }
  return turn.tool_calls.empty() ? "complete" : "tool_calls";
}

// What the echo step answers: the text the turn was given, else the tool
// results, else the last user text of the session.
std::string EchoText(const FakeSend& send) {
  if (!send.content.empty()) return send.content;
  if (!send.tool_results.empty()) {
    base::OrderedJson results = base::OrderedJson::array();
    for (const auto& result : send.tool_results)
      results.push_back(result);
    return results.dump();
  }
  // Walks backwards through the shaped request, not the session, so a message the history settings
  // left out is not echoed.
  for (auto it = send.request.rbegin(); it != send.request.rend(); ++it) {
    if (it->role == "user") return it->GetTextContent();
  }
  return "";
}

// An absent key and an explicit null both give the fallback. A value of the wrong type throws,
// which ParseFakeScript turns into its "unreadable fake script" error.
template <typename T>
T Read(const base::Json& object, const char* key, T fallback) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  return found->get<T>();
}

}  // namespace

void FakeScript::Add(FakeTurn turn) {
  std::lock_guard guard(mu_);
  turns_.push_back(std::move(turn));
}

// The cursor stops at the end of the list instead of running past it. With two turns the third
// call gives the error turn and leaves next_ at 2, so a turn added later is still played by the
// call after that.
FakeTurn FakeScript::Next() {
  std::lock_guard guard(mu_);
  if (next_ >= turns_.size()) {
    FakeTurn spent;
    spent.error = "the fake model's script is used up";
    return spent;
  }
  return turns_[next_++];
}

void FakeScript::Record(FakeSend send) {
  std::lock_guard guard(mu_);
  sends_.push_back(std::move(send));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<FakeSend> FakeScript::Sends() const {
  std::lock_guard guard(mu_);
  return sends_;
}

std::size_t FakeScript::SendCount() const {
  std::lock_guard guard(mu_);
  return sends_.size();
}

// Cannot wrap below zero, because Next moves next_ forward only while it is less than the number
// of turns.
std::size_t FakeScript::TurnsLeft() const {
  std::lock_guard guard(mu_);
  return turns_.size() - next_;
}

// Adds the turns in document order to a new script, which is handed out only when the whole list
// was read; one bad step gives an error and no script.
base::Result<FakeScriptPtr> ParseFakeScript(const base::Json& document) {
  if (!document.is_object() || !document.contains("turns") || !document["turns"].is_array()) {
    return base::Error("a fake script is an object with a list \"turns\"");
  }
  auto script = std::make_shared<FakeScript>();
  try {
    for (const base::Json& step : document["turns"]) {
      if (!step.is_object()) return base::Error("a fake turn is an object");
      FakeTurn turn;
      turn.text = Read<std::string>(step, "text", "");
      turn.finish_reason = Read<std::string>(step, "finish_reason", "");
      turn.echo = Read<bool>(step, "echo", false);
      if (step.contains("parts"))
        turn.parts = step["parts"].get<std::vector<schemas::ContentPart>>();
      if (step.contains("tool_calls")) {
        for (const base::Json& call : step["tool_calls"]) {
          schemas::ToolCall tc;
          tc.id = Read<std::string>(call, "id", "");
          tc.type = "function";
          tc.function.id = tc.id;
          tc.function.name = Read<std::string>(call, "name", "");
          const auto arguments = call.find("arguments");
          if (arguments != call.end()) {
            // A tool call carries its arguments as JSON text. A string is taken as that text
            // unchanged, so a test can script malformed arguments, while an object such as {"key":
            // "Paris"} is serialized first.
            tc.function.arguments =
                arguments->is_string() ? arguments->get<std::string>() : arguments->dump();
          }
          turn.tool_calls.push_back(std::move(tc));
        }
      }
      // The presence of the key makes the turn fail, so an error of "" or null is still a failure,
      // with an empty text.
      if (step.contains("error")) turn.error = Read<std::string>(step, "error", "");
      turn.error_kind = Read<std::string>(step, "error_kind", "");
      if (const std::string wait = Read<std::string>(step, "wait", ""); !wait.empty()) {
        // A duration that cannot be parsed ends the whole parse with that error.
        turn.wait = TRY(base::ParseDuration(wait));
      }
      if (step.contains("metadata")) turn.metadata = step["metadata"];
      if (step.contains("images")) {
        turn.images = step["images"].get<std::vector<schemas::ImageContent>>();
      }
      // The total is read, not added up: 3 prompt and 4 completion tokens without "total_tokens"
      // leave a total of 0.
      if (step.contains("usage")) {
        const base::Json& usage = step["usage"];
        turn.usage.prompt_tokens = Read<std::int64_t>(usage, "prompt_tokens", 0);
        turn.usage.response_tokens = Read<std::int64_t>(usage, "completion_tokens", 0);
        turn.usage.total_tokens = Read<std::int64_t>(usage, "total_tokens", 0);
      }
      script->Add(std::move(turn));
    }
  } catch (const base::Json::exception& bad) {
    return base::Error(std::string("unreadable fake script: ") + bad.what());
  }
  return script;
}

// Tools are reduced to their names, and the parameter overrides of a send are not written.
base::OrderedJson FakeSendsToJson(const std::vector<FakeSend>& sends) {
  base::OrderedJson out = base::OrderedJson::array();
  for (const FakeSend& send : sends) {
    base::OrderedJson one = base::OrderedJson::object();
    one["session_id"] = send.session_id;
    one["role"] = send.role;
    one["content"] = send.content;
    one["tool_results"] = send.tool_results;
    one["request"] = send.request;
    base::OrderedJson tools = base::OrderedJson::array();
    for (const auto& tool : send.tools)
      tools.push_back(tool.function.name);
    one["tools"] = std::move(tools);
    // An unset limit is written as null, so the key is present in each object and can be told from
    // a limit of 0.
    one["keep_last_n"] = send.keep_last_n ? base::OrderedJson(*send.keep_last_n) : nullptr;
    one["summarize_n"] = send.summarize_n ? base::OrderedJson(*send.summarize_n) : nullptr;
    out.push_back(std::move(one));
  }
  return out;
}

FakeClient::FakeClient(FakeScriptPtr script, std::string provider, std::string model)
    : script_(std::move(script)), provider_(std::move(provider)), model_(std::move(model)) {}

// Fails without taking a turn or recording a send, as ChatStream below does, so a stray call does
// not shift the script for the turns after it.
base::Result<schemas::ChatResponse> FakeClient::Chat(const base::ContextPtr&,
                                                     const schemas::ChatParams&) {
  return Unsupported("a request outside a session");
}

base::Result<std::unique_ptr<clients::ChatStream>> FakeClient::ChatStream(
    const base::ContextPtr&, const schemas::ChatParams&) {
  return Unsupported("a stream");
}

base::Result<std::vector<std::string>> FakeClient::GetModels() {
  return std::vector<std::string>{model_};
}

base::Result<providers::ChatSession> FakeClient::NewSession(
    const std::string& system_prompt) const {
  return providers::ChatSession(TRY(sessions::Session::Start(system_prompt)),
                                {{"provider", provider_}, {"model", model_}});
}

// The order of the steps matters: the request is shaped after the input is appended, so it holds
// this turn's input, and before the reply is, so it does not hold the answer.
providers::SendMessageResult FakeClient::SendMessage(
    const base::ContextPtr&, providers::ChatSession& session, const std::string& role,
    const std::string& content, const std::vector<schemas::ToolResult*>& tool_results) {
  FakeSend send{.session_id = session.id(), .role = role, .content = content};
  // The input goes into the session first, as a real client's turn does, so a
  // failed turn leaves it there for the continuation.
  for (const schemas::ToolResult* result : tool_results) {
    // Returns before Next and Record, so this call uses up no turn and leaves no send.
    if (result == nullptr) return {{}, "error", base::Error("a tool result is missing")};
    send.tool_results.push_back(*result);
    schemas::ChatMessage answer{.role = "tool", .content = result->result.dump()};
    answer.name = result->function_name;
    answer.tool_call_id = result->tool_call_id;
    session.Append(std::move(answer));
  }
  // With no tool results and both role and content empty, the call is a continuation: nothing is
  // appended and the turn runs on what the session already holds. A role with empty content still
  // appends a message.
  if (tool_results.empty() && (!role.empty() || !content.empty()))
    session.Append({.role = role, .content = content});
  const sessions::HistoryPolicy& policy = session.policy();
  send.request = sessions::ShapeHistory(session.messages(), policy);
  send.tools = session.tools();
  send.overrides = session.overrides();
  send.keep_last_n = policy.keep_last_n;
  // A summarize_n without a summarizer is recorded as unset.
  send.summarize_n = policy.summarizer ? policy.summarize_n : std::nullopt;

  const FakeTurn turn = script_->Next();
  const std::string finish_reason = FinishReasonOf(turn);
  // The count is read before this turn is recorded, hence the + 1: the first request is "fake-1".
  // Image requests count too, so a message after one message and one image is "fake-3".
  providers::Metadata meta{{"provider", provider_},
                           {"model", model_},
                           {"finish_reason", finish_reason},
                           {"request_id", "fake-" + std::to_string(script_->SendCount() + 1)}};
  meta["usage"] = {{"prompt_tokens", turn.usage.prompt_tokens},
                   {"completion_tokens", turn.usage.response_tokens},
                   {"total_tokens", turn.usage.total_tokens}};
  std::optional<base::Error> failure;
  // A failed turn reports an error entry in place of the token usage.
  if (turn.error) {
    failure = TurnError(turn);
    meta.erase("usage");
    meta["error"] = {{"kind", std::string(clients::ErrorKindName(*failure))},
                     {"message", failure->message()}};
  }
  // Merged last, so the script can replace a computed entry. A "finish_reason" given here changes
  // the metadata but not the reason SendMessage returns.
  for (const auto& [key, value] : turn.metadata.items())
    meta[key] = value;
  session.set_metadata(std::move(meta));

  // Must be built before Record, since EchoText reads `send` and the move below empties it.
  schemas::ChatMessage reply{.role = "assistant",
                             .content = turn.echo ? EchoText(send) : turn.text,
                             .content_parts = turn.parts};
  reply.tool_calls = turn.tool_calls;
  script_->Record(std::move(send));
  // Leaves after the metadata is set and the send recorded but before the reply is appended, so a
  // failed turn shows up in the record and adds no assistant message.
  if (failure) return {{}, finish_reason, *failure};
  session.Append(reply);
  return {std::move(reply), finish_reason, base::Ok()};
}

// Null parameters are refused before a turn is taken. The prompt is recorded ahead of the error
// check, so failed image requests appear in the record as well.
base::Result<std::vector<schemas::ImageContent>> FakeClient::GenerateImages(
    const base::ContextPtr&, const providers::ImageGenerationParams* params) {
  if (params == nullptr) return base::Error(providers::ErrInvalidImageGenerationParameters);
  const FakeTurn turn = script_->Next();
  script_->Record(FakeSend{.role = "image", .content = params->prompt});
  if (turn.error) return TurnError(turn);
  return turn.images;
}

// The factory captures the shared pointer, which keeps the script alive as long as the factory and
// gives its clients one cursor and one record. The second callback answers with an empty list, not
// an error.
base::Status RegisterFakeAPIType(providers::Registry& registry, FakeScriptPtr script) {
  return registry.RegisterAPIType(
      std::string(kFakeAPIType),
      [script](const std::string& provider, const std::string&, const std::string&,
               const std::string& model, const std::string&, const std::string&,
               const clients::ClientConfig&) -> base::Result<providers::LLMProviderPtr> {
        return providers::LLMProviderPtr(std::make_shared<FakeClient>(script, provider, model));
      },
      [](const std::string&, const std::string&, const std::string&,
         const std::optional<clients::ClientConfig>&) -> base::Result<std::vector<std::string>> {
        return std::vector<std::string>{};
      });
}

// The static's initializer runs once, even with several threads calling at first use, so the type
// is entered into the default registry a single time and later calls return the same script.
FakeScriptPtr ProcessScript() {
  static const FakeScriptPtr script = [] {
    auto made = std::make_shared<FakeScript>();
    (void)RegisterFakeAPIType(providers::DefaultRegistry(), made);
    return made;
  }();
  return script;
}

}  // namespace flowmanager::testing
