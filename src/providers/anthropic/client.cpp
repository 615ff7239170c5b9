/*
 * Builds the client for the "anthropic" API type and turns the service's answers, whole or
 * streamed, into the schemas the rest of the program uses. Client::New packs the encoder, the
 * decoder, the error mapper and the stream factory into a dialect, which the client is then
 * constructed with. A one-shot answer goes through DecodeChat, while a streamed one goes event by
 * event through ChatStream::RecvInto, which remembers open tool calls and token usage between
 * calls. Refused requests go to MapError, and both answer paths share MapFinishReason. Register
 * must run on a registry before that registry can create these clients by type.
 */
#include "providers/anthropic/client.h"

#include <algorithm>
#include <cctype>

#include "platform/http/client.h"
#include "providers/registry.h"

namespace anthropic {

namespace http = platform::http;

// ---- Mapping the service's answers ----

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holding a non-ASCII byte may have.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trimmed(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n\v\f");
  // Blank or empty text has to leave here: substr throws when its start is npos.
  if (b == std::string_view::npos) return "";
  // The length runs from the first to the last kept character: for "  ab " these are at 2 and 3,
  // so 3 - 2 + 1 = 2 characters are copied.
  return std::string(text.substr(b, text.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

// The match is case-sensitive against lower-case words, so callers pass the text through Lower
// first.
bool NamesCredit(std::string_view text) {
  return text.find("quota") != std::string_view::npos ||
         text.find("billing") != std::string_view::npos ||
         text.find("credit") != std::string_view::npos;
}

}  // namespace

// Picks the error from the status first and uses the body only to tell cases of one status apart.
// A body that is not a JSON object leaves type and message empty; the checks below also search the
// raw body, so they still work then.
base::Error MapError(const http::ResponseHead& head, std::string_view body) {
  std::string type;
  std::string message;
  if (auto parsed = base::ParseJson(body); parsed.ok() && parsed->is_object()) {
    if (const base::Json* error = base::FindKey(*parsed, "error"); error && error->is_object()) {
      type = base::TextOf(base::FindKey(*error, "type"));
      message = base::TextOf(base::FindKey(*error, "message"));
    }
  }
  // Falls back to 60 seconds when the head gives no usable Retry-After. It is a lambda so that the
  // header is parsed only for the statuses that report a wait.
  auto wait = [&head] {
    return clients::ParseRetryAfterHeader(&head).value_or(std::chrono::seconds(60));
  };
  switch (head.status) {
    case 400:
    case 413:
      // A 400 or 413 that does not speak of the context size breaks out to the general error at
      // the end, which keeps the status and the body.
      if (clients::IsContextTooLargeMessage(type + " " + message + " " + std::string(body)))
        return base::Error(clients::ErrInputTooLarge);
      break;
    case 401:
      return base::Error(clients::ErrAPIKeyInvalid);
    case 404:
      return base::Error(clients::ErrModelNotFound);
    case 429:
      // A 429 can mean an exhausted account as well as a passing limit. A message such as "Your
      // credit balance is too low" gives the quota error, which carries no wait; other texts give
      // a rate limit error with one.
      if (NamesCredit(Lower(Trimmed(message))) || NamesCredit(Lower(Trimmed(body))))
        return base::Error(clients::ErrInsufficientQuota);
      return clients::NewRateLimitError(wait());
    case 503:
    // The service is overloaded: the same wait as when it is down.
    case 529:
      return clients::NewServiceUnavailableError(wait());
    default:
      break;
  }
  return base::Error("anthropic provider error: status=" + std::to_string(head.status) +
                     " body=" + std::string(clients::QuotedBody(body)));
}

// An empty reason must stay nullopt and not become "other", because RecvInto takes any value here
// as the end of the answer. A reason outside the three known ones, such as "stop_sequence",
// becomes "other".
std::optional<std::string> MapFinishReason(std::string_view reason) {
  if (reason.empty()) return std::nullopt;
  if (reason == "end_turn") return "complete";
  if (reason == "tool_use") return "tool_calls";
  if (reason == "max_tokens") return "max_tokens";
  return "other";
}

// ---- The stream ----

ChatStream::ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
                       http::ClientRequest request)
    : EventStream(std::move(client), std::move(ctx), std::move(request), &MapError) {}

namespace {

// The status of a refusal that carries the error type the service also sends
// inside a stream.
int ErrorTypeStatus(std::string_view type) {
  static constexpr std::pair<std::string_view, int> kStatuses[] = {
      {"invalid_request_error", 400}, {"authentication_error", 401},
      {"billing_error", 402},         {"permission_error", 403},
      {"not_found_error", 404},       {"request_too_large", 413},
      {"rate_limit_error", 429},      {"api_error", 500},
      {"timeout_error", 504},         {"overloaded_error", 529}};
  for (const auto& [name, status] : kStatuses)
    if (name == type) return status;
  // An unlisted or missing error type counts as a general server error.
  return 500;
}

}  // namespace

// Reads one event and returns true when it filled out, false when the event held nothing to pass
// on, and an error when reading or parsing failed or the service reported one. After false the
// caller can simply call again. The events must be handled in order, since later ones rely on the
// calls_ and usage_ that earlier ones set.
base::Result<bool> ChatStream::RecvInto(schemas::ChatStreamChunk& out) {
  auto raw = ReadEvent();
  if (!raw.ok()) return std::move(raw).error();
  auto event = ParseEvent(*raw);
  if (!event.ok()) return base::Error::Wrap("anthropic: parse sse", std::move(event).error());
  const clients::Event& ev = **event;
  if (!ev.HasContent()) return false;
  const std::string& name = EventName();
  auto parsed = ParseStreamEvent(ev.data);
  if (!parsed.ok()) {
    // Keep-alives and unnamed events carry nothing of the answer. Every named
    // event is a JSON object: one that is not lost a piece of the answer.
    if (name.empty() || name == "ping") return false;
    return base::Error("anthropic: the " + name +
                       " event is not a JSON object: " + parsed.error().message());
  }
  StreamEvent& data = *parsed;
  // The service ends a stream it cannot finish (overloaded, say) with an
  // error event; read as a chunk, the turn would pass off a cut answer as whole.
  if (data.type == "error" || name == "error")
    return StreamError(ErrorTypeStatus(data.error_type.value_or("")), ev.data);
  if (data.type == "message_stop") MarkEnded();

  // Clearing waits until the event is known to yield a chunk, so the returns above leave out as
  // the caller passed it.
  clients::ClearChunk(out);
  out.provider = "anthropic";
  schemas::ChatMessage& delta = out.model_response.message;
  delta.role = std::move(data.role);
  std::string response_id;
  if (data.message) {
    // A new message: block indexes start again.
    calls_.clear();
    response_id = std::move(data.message->id);
    out.model_name = std::move(data.message->model);
    if (delta.role.empty()) delta.role = std::move(data.message->role);
    if (const auto& usage = data.message->usage) {
      // The opening message gives the input count that later events may omit. With 25 input and 1
      // output tokens, usage_ becomes 25, 1 and 26 in total.
      const std::int64_t in = usage->input_tokens.value_or(0);
      usage_ = schemas::TokenUsage{in, usage->output_tokens, in + usage->output_tokens};
    }
  }
  // The role comes from the event, then from its message, then from this default, so no chunk
  // leaves without one.
  if (delta.role.empty()) delta.role = "assistant";
  clients::SetMetadata(out.model_response.metadata, "response_id", response_id);

  // A tool_use block opens a call; its input arrives in the deltas.
  if (data.content_block && data.content_block->type == "tool_use") {
    schemas::ToolCall call;
    call.id = std::move(data.content_block->id);
    call.type = "function";
    call.function.name = std::move(data.content_block->name);
    // The call is stored by block index before it is moved into the chunk; the other way round,
    // the map would keep an emptied call.
    calls_[data.index] = call;
    delta.tool_calls.push_back(std::move(call));
  }
  std::string stop = std::move(data.stop_reason);
  if (data.delta) {
    delta.content = std::move(data.delta->text);
    if (data.delta->partial_json) {
      // Input for a block that did not open as a tool_use finds no entry and is dropped.
      if (const auto open = calls_.find(data.index); open != calls_.end()) {
        // Works on a copy, so each chunk repeats the id and name but carries only its own piece of
        // the arguments. The pieces are not joined here: the stored call keeps its arguments as
        // they were when the block opened.
        schemas::ToolCall call = open->second;
        call.function.arguments = std::move(*data.delta->partial_json);
        delta.tool_calls.push_back(std::move(call));
      }
    }
    // A stop reason on the event itself wins over the one inside its delta.
    if (stop.empty()) stop = std::move(data.delta->stop_reason);
  }
  // message_delta counts the answer's tokens so far.
  if (data.usage) {
    schemas::TokenUsage u = usage_.value_or(schemas::TokenUsage{});
    // Replaces the input count only when the event has one. After an opening count of 25, an event
    // with just 15 output tokens gives 25, 15 and 40. The output count is running, so it is
    // assigned and not added.
    if (data.usage->input_tokens) u.prompt_tokens = *data.usage->input_tokens;
    u.response_tokens = data.usage->output_tokens;
    u.total_tokens = u.prompt_tokens + u.response_tokens;
    usage_ = u;
  }
  out.finish_reason = MapFinishReason(stop);
  // The final stop reason makes the answer whole; message_stop adds nothing.
  if (out.finish_reason) MarkEnded();
  return true;
}

// ---- The client ----

namespace {

// A one-shot answer; one with neither text nor tool calls is no answer.
base::Result<schemas::ChatResponse> DecodeChat(std::string_view body) {
  // A body that fails to parse returns its error from here.
  MessageResponse answer = TRY(ParseMessageResponse(body));
  schemas::ChatResponse out;
  out.id = answer.id;
  out.provider = "anthropic";
  out.model_name = answer.model;
  schemas::ChatMessage& m = out.model_response.message;
  m.role = answer.role;
  m.content = GetTextContent(answer);
  m.tool_calls = GetToolCalls(answer);
  if (m.content.empty() && m.tool_calls.empty()) return base::Error(clients::ErrEmptyModelResponse);
  if (answer.usage) {
    out.model_response.token_usage = {answer.usage->input_tokens, answer.usage->output_tokens,
                                      answer.usage->input_tokens + answer.usage->output_tokens};
  }
  out.model_response.finish_reason = MapFinishReason(answer.stop_reason);
  return out;
}

}  // namespace

// Fails if the messages URL cannot be joined, before any part of the client is built.
base::Result<std::unique_ptr<Client>> Client::New(std::string provider_name, Config config,
                                                  const clients::ClientConfig& settings,
                                                  providers::TurnLimits limits) {
  std::string messages_url = TRY(clients::JoinURLPath(config.base_url, config.messages_path));
  // The defaults must be in place before the encoder captures config by value; its copy then
  // shares this one read-only Params object.
  if (!config.default_params)
    config.default_params = std::make_shared<const Params>(DefaultParams());
  // The key and the API version, on every request.
  platform::http::HeaderList auth = clients::KeyHeader("X-Api-Key", config.api_key);
  // An empty version in the config selects the default one, so the header is sent either way.
  auth.emplace_back("Anthropic-Version", config.api_version.empty()
                                             ? std::string(kDefaultAPIVersion)
                                             : config.api_version);
  // The callbacks outlive this function, so they capture copies of the URL, headers and config and
  // no references to locals.
  providers::Dialect dialect{
      .api_type = "anthropic",
      .encode = [messages_url, auth, config](const schemas::ChatParams& params,
                                             bool stream) -> base::Result<http::ClientRequest> {
        // Each call starts from a fresh request made from the config, so parameters of one turn do
        // not leak into the next.
        MessageRequest request = NewMessageRequestFromConfig(config);
        TRY(ApplyParams(request, params));
        // Set after ApplyParams, so the caller's choice of streaming is the one that is sent.
        request.stream = stream;
        return clients::JSONPost(messages_url, auth, ToJson(request), "marshal anthropic chat");
      },
      .send_failure = "send anthropic chat",
      .decode = DecodeChat,
      .refusal = &MapError,
      .stream = [](clients::HTTPClient client, base::ContextPtr ctx,
                   http::ClientRequest request) -> std::unique_ptr<providers::EventStream> {
        return std::make_unique<anthropic::ChatStream>(std::move(client), std::move(ctx),
                                                       std::move(request));
      },
      .list_models =
          [config] {
            return anthropic::GetModels(config.base_url, config.models_url, config.api_key,
                                        std::nullopt);
          },
      .turn = {.provider = "anthropic",
               // The service's own header; a proxy in front of it may name it the usual way.
               .request_id_header = "Request-Id",
               .request_id_fallback_header = "X-Request-Id",
               .rate_limit_headers = {{"Anthropic-Ratelimit-Requests-Remaining",
                                       "requests_remaining"},
                                      {"Anthropic-Ratelimit-Tokens-Remaining", "tokens_remaining"},
                                      {"Anthropic-Ratelimit-Requests-Limit", "requests_limit"},
                                      {"Anthropic-Ratelimit-Tokens-Limit", "tokens_limit"}},
               .rate_limit_needs_value = true,
               .response_key = false,
               .failed_open_reasons = false}};
  // The image side reuses the same authentication headers but derives its own URL from the base
  // URL.
  providers::ClientParts parts{
      .provider_name = provider_name,
      .model_name = config.model_name,
      .http = clients::NewHTTPClient(settings),
      .metadata = {{"provider", provider_name}, {"model", config.model_name}},
      .limits = limits,
      .images = {{providers::ImagesDialect{.auth_headers = auth,
                                           .sends_user = false,
                                           .error_label = providers::ImagesErrorLabel::kType},
                  providers::ImagesURL(config.base_url)}}};
  // Moving messages_url is fine at this point because the encoder already holds its own copy.
  return std::unique_ptr<Client>(
      new Client(std::move(dialect), std::move(parts), std::move(messages_url)));
}

// Adapts the registry's flat list of settings to a Config. Whatever the arguments do not cover
// keeps its value from DefaultConfig, and the turn limits are left to the default of Client::New.
base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings) {
  Config config = DefaultConfig();
  config.base_url = base_url;
  // An empty endpoint means the standard messages path, not the bare base URL.
  config.messages_path = chat_endpoint.empty() ? std::string(kDefaultMessagesPath) : chat_endpoint;
  config.model_name = model;
  config.models_url = models_url;
  config.api_key = api_key;
  auto client = TRY(Client::New(provider_name, std::move(config), settings));
  return providers::LLMProviderPtr(std::move(client));
}

// Ties the type name to both the client factory and the model lister, and hands the registry's
// status back to the caller.
base::Status Register(providers::Registry& registry) {
  return registry.RegisterAPIType("anthropic", NewClientForAPIType, GetModels);
}

base::Status Register() {
  return Register(providers::DefaultRegistry());
}

}  // namespace anthropic
