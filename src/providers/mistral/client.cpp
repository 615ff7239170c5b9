/*
 * Connects the mistral chat dialect to the shared provider client. NewClientForAPIType fills a
 * Config, and Client::New turns it into a set of callbacks that encode a request, decode a whole
 * answer, map a refusal and open a stream. Whole answers pass through DecodeChat, while streamed
 * ones pass event by event through ChatStream::RecvInto, which relies on the openai chunk parser.
 * Both paths share MapFinishReason, and MapError serves plain refusals and the stream alike.
 * Register makes all this available under the name "mistral".
 */
#include "providers/mistral/client.h"

#include <algorithm>
#include <cctype>

#include "platform/http/client.h"

namespace mistral {

namespace http = platform::http;

// ---- Mapping the service's answers ----

namespace {

// Strips white space at both ends and lowers the letters, so "  Model Not Found\n" becomes "model
// not found". Text that is all white space gives an empty string, which also keeps npos out of the
// substr arithmetic.
std::string LowerTrimmed(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  std::string out(text.substr(b, text.find_last_not_of(" \t\r\n\v\f") - b + 1));
  // tolower is undefined for negative values, and a byte of a UTF-8 letter can be negative in a
  // plain char, hence the cast to unsigned char first.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

// Status comes first, and the body's wording settles the cases where one status covers several
// causes. A 400 or 413 that matches no known wording leaves the switch and ends in the general
// error, which quotes the body as it came and not the lowered copy.
base::Error MapError(const http::ResponseHead& head, std::string_view body) {
  const std::string text = LowerTrimmed(body);
  // Waits 60 seconds when the header is missing or unreadable. As a lambda, it reads the header
  // only for the two statuses that need a wait.
  auto wait = [&head] {
    return clients::ParseRetryAfterHeader(&head).value_or(std::chrono::seconds(60));
  };
  switch (head.status) {
    case 400:
    case 413:
      if (clients::IsContextTooLargeMessage(text)) return base::Error(clients::ErrInputTooLarge);
      if (Has(text, "model") && Has(text, "not found"))
        return base::Error(clients::ErrModelNotFound);
      break;
    case 401:
      return base::Error(clients::ErrAPIKeyInvalid);
    case 404:
      return base::Error(clients::ErrModelNotFound);
    case 429:
      // Checked before the rate limit because both arrive as 429: a used-up quota is reported
      // without a wait time, while a rate limit carries one. "Monthly quota exceeded" therefore
      // gives ErrInsufficientQuota.
      if (Has(text, "quota") || Has(text, "billing") || Has(text, "credit"))
        return base::Error(clients::ErrInsufficientQuota);
      return clients::NewRateLimitError(wait());
    case 503:
      return clients::NewServiceUnavailableError(wait());
    default:
      break;
  }
  return base::Error("mistral provider error: status=" + std::to_string(head.status) +
                     " body=" + std::string(clients::QuotedBody(body)));
}

// No value means that the answer is still going on. A reason not listed here becomes "other" and
// not nothing, because RecvInto ends the stream on any value and would otherwise miss the end.
std::optional<std::string> MapFinishReason(std::string_view reason) {
  if (reason.empty()) return std::nullopt;
  if (reason == "stop") return "complete";
  if (reason == "length") return "max_tokens";
  if (reason == "content_filter") return "content_filtered";
  if (reason == "tool_calls" || reason == "tool_use") return "tool_calls";
  return "other";
}

std::string ClassifyError(const base::Error& error) {
  return std::string(clients::ErrorKindName(error));
}

// ---- The stream ----

ChatStream::ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
                       http::ClientRequest request)
    : EventStream(std::move(client), std::move(ctx), std::move(request), &MapError) {}

// Reads until one event yields a chunk for the caller, then returns true. Events without data or
// choices are skipped inside the loop, "[DONE]" comes back as ErrEOF, and anything unreadable is
// an error.
base::Result<bool> ChatStream::RecvInto(schemas::ChatStreamChunk& out) {
  for (;;) {
    auto raw = ReadEvent();
    if (!raw.ok()) return std::move(raw).error();
    auto event = ParseEvent(*raw);
    // Has to be tested before the JSON parser sees the data, since the marker is not JSON and
    // would be reported as a broken chunk.
    if (event.ok() && (*event)->data == "[DONE]") {
      MarkEnded();
      return base::Error(clients::ErrEOF);
    }
    if (!event.ok())
      return base::Error("failed to parse chat stream message: " + event.error().message());
    const clients::Event& ev = **event;
    if (!ev.HasContent() || ev.data.empty()) continue;
    if (auto parsed = openai::ParseStreamEvent(ev.data, /*content_lists=*/true, decoded_);
        !parsed.ok())
      return base::Error("failed to unmarshal chat stream chunk: " + parsed.error().message());
    if (!decoded_.decode_error.empty())
      return base::Error("failed to unmarshal chat stream chunk: " + decoded_.decode_error);
    openai::ChatCompletionChunk* chunk = &decoded_.chunk;
    // Usage is kept before the check for choices, because a chunk may carry the token counts and
    // no choices, and the next line would then skip it.
    if (chunk->usage) {
      usage_ = schemas::TokenUsage{chunk->usage->prompt_tokens, chunk->usage->completion_tokens,
                                   chunk->usage->total_tokens};
    }
    if (chunk->choices.empty()) continue;
    calls_.Next(chunk->id);
    openai::StreamChoice& choice = chunk->choices.front();

    // The caller may pass the same chunk again and again, so what the last one left is cleared
    // before new values go in.
    clients::ClearChunk(out);
    out.provider = "mistral";
    // Swapping hands the text over without a copy, so the decoded chunk no longer holds its own
    // value afterwards. The role and the content below are moved in the same way.
    out.model_name.swap(chunk->model);
    clients::SetMetadata(out.model_response.metadata, "response_id", chunk->id);
    clients::SetMetadata(out.model_response.metadata, "generated_at", chunk->created);
    schemas::ChatMessage& delta = out.model_response.message;
    // A delta may come without a role, and it then counts as the assistant's.
    if (choice.delta.role.empty()) {
      delta.role = "assistant";
    } else {
      delta.role.swap(choice.delta.role);
    }
    delta.content.swap(choice.delta.content);
    for (openai::StreamToolCall& fragment : choice.delta.tool_calls) {
      schemas::ToolCall piece = calls_.Piece(fragment);
      if (piece.type.empty()) piece.type = "function";
      piece.extra_content = nullptr;  // not part of this dialect
      delta.tool_calls.push_back(std::move(piece));
    }
    out.finish_reason = MapFinishReason(choice.finish_reason);
    // The final reason makes the answer whole; "[DONE]" after it adds nothing.
    if (out.finish_reason) MarkEnded();
    return true;
  }
}

// ---- The client ----

namespace {

// Only the first choice is used, and an answer without choices is an error, so front() is never
// called on an empty list. The message is moved out of the local completion.
base::Result<schemas::ChatResponse> DecodeChat(std::string_view body) {
  ChatCompletion completion = TRY(ParseChatCompletion(body));
  if (completion.choices.empty()) return base::Error(clients::ErrEmptyModelResponse);
  Choice& choice = completion.choices.front();
  schemas::ChatResponse out;
  out.id = completion.id;
  out.created = completion.created;
  out.model_name = completion.model;
  out.model_response.message = std::move(choice.message);
  out.model_response.token_usage = {completion.usage.prompt_tokens,
                                    completion.usage.completion_tokens,
                                    completion.usage.total_tokens};
  out.model_response.finish_reason = MapFinishReason(choice.finish_reason);
  return out;
}

}  // namespace

// A chat URL that cannot be joined fails here, before any part is built. The callbacks capture
// their own copies of the URL, headers and key, so they do not depend on config or on these locals
// after the return.
base::Result<std::unique_ptr<Client>> Client::New(std::string provider_name, Config config,
                                                  const clients::ClientConfig& settings,
                                                  providers::TurnLimits limits) {
  std::string chat_url = TRY(clients::JoinURLPath(config.base_url, config.chat_endpoint));
  const platform::http::HeaderList auth = clients::BearerAuth(config.api_key);
  providers::Dialect dialect{
      .api_type = "mistral",
      .encode = [chat_url, auth, request = NewChatRequestFromConfig(config)](
                    const schemas::ChatParams& params,
                    bool stream) -> base::Result<http::ClientRequest> {
        // Works on a copy of the prepared request, so one call's parameters never leak into the
        // next. The stream flag is set after ApplyParams and so has the last word.
        ChatRequest r = request;
        TRY(ApplyParams(r, params));
        r.stream = stream;
        return clients::JSONPost(chat_url, auth, ToJson(r),
                                 stream ? "unable to marshal mistral chat stream request payload"
                                        : "unable to marshal mistral chat request payload");
      },
      .send_failure = "failed to send mistral chat request",
      .decode = DecodeChat,
      .refusal = &MapError,
      .stream = [](clients::HTTPClient client, base::ContextPtr ctx,
                   http::ClientRequest request) -> std::unique_ptr<providers::EventStream> {
        return std::make_unique<mistral::ChatStream>(std::move(client), std::move(ctx),
                                                     std::move(request));
      },
      .list_models = [base_url = config.base_url,
                      key = config.api_key] { return ClientModels(base_url, key); },
      .turn = {.provider = "mistral",
               .rate_limit_headers = {{"X-Ratelimit-Remaining-Tokens", "tokens_remaining"},
                                      {"X-Ratelimit-Limit-Tokens", "tokens_limit"},
                                      {"X-Ratelimit-Remaining-Requests", "requests_remaining"},
                                      {"X-Ratelimit-Limit-Requests", "requests_limit"}},
               .rate_limit_needs_value = true,
               .response_key = false}};
  // The images URL is handed over as a result, without TRY, so a failure in it does not end the
  // construction at this point. Moving chat_url below is fine because encode already holds a copy.
  providers::ClientParts parts{
      .provider_name = std::move(provider_name),
      .model_name = config.model_name,
      .http = clients::NewHTTPClient(settings),
      .metadata = {{"provider", "mistral"}, {"model", config.model_name}},
      .limits = limits,
      .images = {
          {providers::ImagesDialect{.auth_headers = auth, .log_facility = "providers/mistral"},
           providers::ImagesURL(config.base_url)}}};
  return std::unique_ptr<Client>(
      new Client(std::move(dialect), std::move(parts), std::move(chat_url)));
}

base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings) {
  Config config{.base_url = base_url,
                .chat_endpoint = chat_endpoint,
                .models_url = models_url,
                .model_name = model,
                .api_key = api_key,
                .default_params =
                    std::make_shared<const Params>(Params{.temperature = 0.7, .max_tokens = 8192})};
  auto client = TRY(Client::New(provider_name, std::move(config), settings));
  return providers::LLMProviderPtr(std::move(client));
}

base::Status Register(providers::Registry& registry) {
  return registry.RegisterAPIType("mistral", NewClientForAPIType, GetModels);
}

// Registers with the shared default registry; the overload above takes any other.
base::Status Register() {
  return Register(providers::DefaultRegistry());
}

}  // namespace mistral
