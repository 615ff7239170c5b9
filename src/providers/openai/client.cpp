/*
 * Connects the shared client machinery to services that speak the OpenAI chat protocol.
 * Client::New packs the dialect into a set of callbacks: encode a turn, decode a one-shot answer,
 * map a refusal, open a stream and list models. A streamed answer passes through
 * ChatStream::RecvInto one event at a time, with ToolCallPieces remembering what earlier events
 * said about each tool call. Refusals are mapped by MapError, and errors sent inside a stream are
 * first given an HTTP status so they can be treated alike. The Register functions at the end make
 * the client available under the "openai" API type.
 */
#include "providers/openai/client.h"

#include <algorithm>

#include "base/text.h"
#include "platform/http/client.h"
#include "providers/registry.h"

namespace openai {

namespace http = platform::http;

// ---- Mapping the service's answers ----

base::Error MapError(const http::ResponseHead& head, std::string_view body) {
  const std::optional<APIError> error = ParseAPIError(body);
  // Falls back to 60 seconds when no usable Retry-After value is found. Being a lambda, it parses
  // the header just for the two statuses that need a delay.
  auto wait = [&head] {
    return clients::ParseRetryAfterHeader(&head).value_or(std::chrono::seconds(60));
  };
  switch (head.status) {
    case 429:
      // An exhausted quota shares status 429 with rate limiting, but waiting does not help, so it
      // is told apart before a retry delay is offered.
      if (error && (error->code == "insufficient_quota" || error->type == "insufficient_quota"))
        return base::Error(clients::ErrInsufficientQuota);
      return clients::NewRateLimitError(wait());
    case 401:
      return base::Error(clients::ErrAPIKeyInvalid);
    case 400:
    // Both statuses look at the error body first, because it says more than the status: a 400 with
    // code "model_not_found" still means a missing model.
    case 404:
      if (error) {
        if (error->code == "model_not_found") return base::Error(clients::ErrModelNotFound);
        // Code, type and message are joined so that a telling phrase is found in whichever field
        // the service put it.
        if (clients::IsContextTooLargeMessage(error->code + " " + error->type + " " +
                                              error->message))
          return base::Error(clients::ErrInputTooLarge);
      }
      // A 404 whose body explains nothing is taken as a missing model; a 400 of that kind falls
      // through to the general error below.
      if (head.status == 404) return base::Error(clients::ErrModelNotFound);
      break;
    case 413:
      return base::Error(clients::ErrInputTooLarge);
    case 503:
      return clients::NewServiceUnavailableError(wait());
    default:
      break;
  }
  return base::Error("openai provider error: status=" + std::to_string(head.status) +
                     " body=" + std::string(clients::QuotedBody(body)));
}

std::optional<std::string> MapFinishReason(std::string_view reason) {
  // An empty reason means the answer is still going on, which differs from an unknown one: ""
  // gives no value, while "function_call" gives "other".
  if (reason.empty()) return std::nullopt;
  if (reason == "stop") return "complete";
  if (reason == "length") return "max_tokens";
  if (reason == "content_filter") return "content_filtered";
  if (reason == "tool_calls") return "tool_calls";
  return "other";
}

// ---- The stream ----

ChatStream::ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
                       http::ClientRequest request)
    : EventStream(std::move(client), std::move(ctx), std::move(request), &MapError) {}

namespace {

// The status whose refusal carries the same error as one the service sends
// inside a stream: its numeric code when it has one (as compatible services
// send), else the status the service documents for its code or type.
int StreamErrorStatus(const APIError& error) {
  // Exactly three digits are required before the conversion, so std::stoi can neither throw nor
  // overflow.
  if (error.code.size() == 3 &&
      std::ranges::all_of(error.code, [](char c) { return c >= '0' && c <= '9'; })) {
    // "429" is used as it stands; "200" is no error status and goes on to the name checks.
    if (const int status = std::stoi(error.code); status >= 400 && status <= 599) return status;
  }
  const auto named = [&error](std::initializer_list<std::string_view> names) {
    return std::ranges::any_of(names, [&error](std::string_view name) {
      return error.code == name || error.type == name;
    });
  };
  // Checked from specific to general, as an error may match by code and by type at once. Code
  // "invalid_api_key" with type "invalid_request_error" must give 401, so the general type is
  // tested later, under 400.
  if (named({"insufficient_quota", "rate_limit_exceeded", "requests", "tokens"})) return 429;
  if (named({"invalid_api_key", "authentication_error", "invalid_authentication"})) return 401;
  if (named({"model_not_found"})) return 404;
  if (named({"context_length_exceeded", "invalid_request_error"})) return 400;
  if (named({"service_unavailable", "overloaded", "overloaded_error"})) return 503;
  // An error nobody recognises counts as a server failure, which MapError reports with its status
  // and body.
  return 500;
}

// A one-shot answer; one with nothing in it is no answer.
base::Result<schemas::ChatResponse> DecodeChat(std::string_view body) {
  ChatCompletion completion = TRY(ParseChatCompletion(body));
  if (completion.choices.empty()) return base::Error(clients::ErrEmptyModelResponse);
  // Only the first choice is used; any others are dropped.
  const Choice& choice = completion.choices.front();
  const ResponseMessage& m = choice.message;
  // Any one of text, audio, images or tool calls is enough to count as an answer. A finish reason
  // alone is not.
  if (m.content.empty() && !m.audio && m.images.empty() && m.tool_calls.empty())
    return base::Error(clients::ErrEmptyModelResponse);
  schemas::ChatResponse out;
  out.id = completion.id;
  out.created = completion.created;
  out.model_name = completion.model;
  out.model_response.metadata = {{"system_fingerprint", completion.system_fingerprint}};
  out.model_response.message = ToChatMessage(m);
  out.model_response.token_usage = {completion.usage.prompt_tokens,
                                    completion.usage.completion_tokens,
                                    completion.usage.total_tokens};
  out.model_response.finish_reason = MapFinishReason(choice.finish_reason);
  return out;
}

}  // namespace

// Handles one event per call. True means `out` holds a chunk, false means the event held nothing
// to pass on and the caller should read again, and an error ends the stream, with ErrEOF standing
// for the normal end.
base::Result<bool> ChatStream::RecvInto(schemas::ChatStreamChunk& out) {
  auto raw = ReadEvent();
  if (!raw.ok()) return std::move(raw).error();
  auto event = ParseEvent(*raw);
  // Must come before the JSON decoding below, since "[DONE]" is not JSON and would be reported as
  // a broken chunk.
  if (event.ok() && (*event)->data == "[DONE]") {
    MarkEnded();
    return base::Error(clients::ErrEOF);
  }
  if (!event.ok())
    return base::Error("failed to parse chat stream message: " + event.error().message());
  const clients::Event& ev = **event;
  if (!ev.HasContent()) return false;
  if (auto parsed = ParseStreamEvent(ev.data, false, decoded_); !parsed.ok())
    return base::Error("failed to unmarshal chat stream chunk: " + parsed.error().message());
  // An error object in the event is looked at before decode_error, so the service's own message is
  // reported in preference to a decoding complaint.
  if (decoded_.error) return StreamError(StreamErrorStatus(*decoded_.error), ev.data);
  if (!decoded_.decode_error.empty())
    return base::Error("failed to unmarshal chat stream chunk: " + decoded_.decode_error);
  ChatCompletionChunk* chunk = &decoded_.chunk;
  // The usage-only last chunk that "include_usage" asks for carries no choice.
  if (chunk->usage) {
    // Stored before the check for choices, because the chunk that carries the counts may have none
    // and would return early.
    usage_ = schemas::TokenUsage{chunk->usage->prompt_tokens, chunk->usage->completion_tokens,
                                 chunk->usage->total_tokens};
  }
  if (chunk->choices.empty()) return false;
  // Prefers the choice with index 0 and falls back to the first one listed, so a service that
  // numbers its choices differently still works.
  StreamChoice* choice = &chunk->choices.front();
  for (StreamChoice& c : chunk->choices) {
    if (c.index == 0) {
      choice = &c;
      break;
    }
  }
  // Has to run before the fragments are read below, so that calls of an earlier response are
  // forgotten first.
  calls_.Next(chunk->id);

  // The caller's chunk is reused between calls, so the previous contents must go before the new
  // ones are set; tool calls, for one, are appended.
  clients::ClearChunk(out);
  out.provider = "openai";
  // Swapping hands over the decoded text without copying it; the decoded chunk must not be read
  // for this field afterwards.
  out.model_name.swap(chunk->model);
  auto& metadata = out.model_response.metadata;
  clients::SetMetadata(metadata, "response_id", chunk->id);
  clients::SetMetadata(metadata, "system_fingerprint", chunk->system_fingerprint);
  clients::SetMetadata(metadata, "generated_at", chunk->created);
  schemas::ChatMessage& delta = out.model_response.message;
  if (choice->delta.role.empty()) {
    delta.role = "assistant";
  } else {
    delta.role.swap(choice->delta.role);
  }
  delta.content.swap(choice->delta.content);
  for (StreamToolCall& fragment : choice->delta.tool_calls)
    delta.tool_calls.push_back(calls_.Piece(fragment));
  out.finish_reason = MapFinishReason(choice->finish_reason);
  // The final reason makes the answer whole; "[DONE]" after it adds nothing.
  if (out.finish_reason) MarkEnded();
  return true;
}

// Tool calls are matched by index, and indexes are unique just within one response. A new response
// id therefore clears the memory; an empty or repeated id continues the current response.
void ToolCallPieces::Next(const std::string& response_id) {
  if (response_id.empty() || response_id == response_id_) return;
  response_id_ = response_id;
  calls_.clear();
}

// Later fragments usually carry only an index and more argument text, so the id, type and name are
// filled in from memory. If index 0 first brings id "c1", name "add" and arguments "{", then
// arguments "}" alone, both pieces leave with "c1" and "add", each with its own share of the
// arguments.
schemas::ToolCall ToolCallPieces::Piece(StreamToolCall& fragment) {
  schemas::ToolCall& call = calls_[fragment.index];
  if (!fragment.id.empty()) call.id = fragment.id;
  if (!fragment.type.empty()) call.type = fragment.type;
  if (!fragment.function.name.empty()) call.function.name = fragment.function.name;
  // The first value that is not null is kept and repeated on each later piece; unlike the name or
  // id, it is not replaced.
  if (call.extra_content.is_null()) call.extra_content = std::move(fragment.extra_content);
  schemas::ToolCall piece;
  piece.id = call.id;
  piece.type = call.type;
  piece.function.name = call.function.name;
  // Arguments are passed on and not gathered here, so joining the pieces is up to the receiver.
  piece.function.arguments = std::move(fragment.function.arguments);
  piece.extra_content = call.extra_content;
  return piece;
}

// ---- The client ----

base::Result<std::unique_ptr<Client>> Client::New(std::string provider_name, Config config,
                                                  const clients::ClientConfig& settings,
                                                  providers::TurnLimits limits) {
  // Joined up front, so a bad base URL or endpoint fails the construction instead of the first
  // turn.
  const std::string chat_url = TRY(JoinURLPath(config.base_url, config.chat_endpoint));
  // Must happen before the dialect is built, because the request template inside it is made from
  // these defaults.
  if (!config.default_params)
    config.default_params = std::make_shared<const Params>(DefaultParams());
  const platform::http::HeaderList auth = clients::BearerAuth(config.api_key);
  clients::HTTPClient client_http = clients::NewHTTPClient(settings);
  providers::Dialect dialect{
      .api_type = "openai",
      .encode = [chat_url, auth, request = NewChatRequestFromConfig(config)](
                    const schemas::ChatParams& params,
                    bool stream) -> base::Result<http::ClientRequest> {
        // Each turn works on a copy, so one turn's parameters cannot leak into the next and the
        // shared template stays unchanged.
        ChatRequest r = request;
        TRY(ApplyParams(r, params));
        r.stream = stream;
        // Token counts are asked for explicitly when streaming; RecvInto picks them up from the
        // chunk that carries them.
        r.include_usage = stream;
        return clients::JSONPost(chat_url, auth, ToJson(r),
                                 stream ? "unable to marshal openAI chat stream request payload"
                                        : "unable to marshal openai chat request payload");
      },
      .send_failure = "failed to send openai chat request",
      .decode = DecodeChat,
      .refusal = &MapError,
      .stream = [](clients::HTTPClient client, base::ContextPtr ctx,
                   http::ClientRequest request) -> std::unique_ptr<providers::EventStream> {
        return std::make_unique<openai::ChatStream>(std::move(client), std::move(ctx),
                                                    std::move(request));
      },
      .list_models = [client_http, config] { return ClientModels(client_http, config); },
      .turn = {.provider = "openai",
               .rate_limit_headers = {{"X-Ratelimit-Remaining-Tokens", "tokens_remaining"},
                                      {"X-Ratelimit-Limit-Tokens", "tokens_limit"},
                                      {"X-Ratelimit-Remaining-Requests", "requests_remaining"},
                                      {"X-Ratelimit-Limit-Requests", "requests_limit"},
                                      {"X-Ratelimit-Reset-Requests", "reset_requests", false}}}};
  providers::ClientParts parts{
      .provider_name = std::move(provider_name),
      .model_name = config.model_name,
      .http = client_http,
      .metadata = {{"provider", "openai"}, {"model", config.model_name}},
      .limits = limits,
      .images = {{providers::ImagesDialect{.auth_headers = auth,
                                           .other_status_supported = true,
                                           .default_model = "dall-e-3",
                                           .single_image_model = "dall-e-3",
                                           .error_prefix = "OpenAI API error",
                                           .log_facility = "providers/openai"},
                  providers::ImagesURL(config.base_url)}}};
  // The config is moved last, after the URL, the headers, the template and the parts have all been
  // taken from it.
  return std::unique_ptr<Client>(
      new Client(std::move(dialect), std::move(parts), std::move(config)));
}

Client::Client(providers::Dialect dialect, providers::ClientParts parts, Config config)
    : DialectClient(std::move(dialect),
                    [&] {
                      // Added here and not in New because the callback needs `this`, which exists
                      // only once construction has begun. The base is built before config_, so the
                      // callback must not run until the constructor has finished.
                      parts.answer_first = [this](const base::ContextPtr& ctx,
                                                  const std::vector<schemas::ChatMessage>& h) {
                        return TranscribeTurn(ctx, h);
                      };
                      return std::move(parts);
                    }()),
      config_(std::move(config)) {}

base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings) {
  // Explicit defaults for clients made through the registry. As they are always set, the
  // DefaultParams fallback in Client::New does not apply to them.
  Params params;
  params.temperature = 1.0;
  params.max_tokens = 8192;
  // Filled by position, so the order must follow the fields of Config. Most are strings, and two
  // swapped ones would still compile.
  Config config{base_url,   chat_endpoint, model,
                models_url, api_key,       std::make_shared<const Params>(std::move(params))};
  auto client = TRY(Client::New(provider_name, std::move(config), settings));
  return providers::LLMProviderPtr(std::move(client));
}

// Takes the registry as an argument, so a caller can fill one of its own instead of the shared
// default; the status reports whether the registration was accepted.
base::Status Register(providers::Registry& registry) {
  return registry.RegisterAPIType("openai", NewClientForAPIType, GetModels);
}

base::Status Register() {
  return Register(providers::DefaultRegistry());
}

}  // namespace openai
