#include "providers/mistral/client.h"

#include <algorithm>
#include <cctype>

#include "platform/http/client.h"

namespace mistral {

namespace http = platform::http;

// ---- Mapping the service's answers ----

namespace {

std::string LowerTrimmed(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  std::string out(text.substr(b, text.find_last_not_of(" \t\r\n\v\f") - b + 1));
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

base::Error MapError(const http::ResponseHead& head, std::string_view body) {
  const std::string text = LowerTrimmed(body);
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

base::Result<bool> ChatStream::RecvInto(schemas::ChatStreamChunk& out) {
  for (;;) {
    auto raw = ReadEvent();
    if (!raw.ok()) return std::move(raw).error();
    auto event = ParseEvent(*raw);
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
    if (chunk->usage) {
      usage_ = schemas::TokenUsage{chunk->usage->prompt_tokens, chunk->usage->completion_tokens,
                                   chunk->usage->total_tokens};
    }
    if (chunk->choices.empty()) continue;
    calls_.Next(chunk->id);
    openai::StreamChoice& choice = chunk->choices.front();

    clients::ClearChunk(out);
    out.provider = "mistral";
    out.model_name.swap(chunk->model);
    clients::SetMetadata(out.model_response.metadata, "response_id", chunk->id);
    clients::SetMetadata(out.model_response.metadata, "generated_at", chunk->created);
    schemas::ChatMessage& delta = out.model_response.message;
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

base::Result<std::unique_ptr<Client>> Client::New(std::string provider_name, Config config,
                                                  const clients::ClientConfig& settings,
                                                  providers::TurnLimits limits) {
  std::unique_ptr<Client> c(new Client());
  c->chat_url_ = TRY(clients::JoinURLPath(config.base_url, config.chat_endpoint));
  c->provider_name_ = std::move(provider_name);
  c->base_url_ = config.base_url;
  c->template_ = NewChatRequestFromConfig(config);
  c->config_ = std::move(config);
  c->http_ = clients::NewHTTPClient(settings);
  c->images_ = std::make_unique<providers::ImagesEndpoint>(
      providers::ImagesDialect{.auth_headers = {{"Authorization", "Bearer " + c->config_.api_key}},
                               .log_facility = "providers/mistral"},
      providers::ImagesURL(c->config_.base_url), c->http_);
  Client* self = c.get();
  providers::TurnDialect dialect{
      .provider = "mistral",
      .rate_limit_headers = {{"X-Ratelimit-Remaining-Tokens", "tokens_remaining"},
                             {"X-Ratelimit-Limit-Tokens", "tokens_limit"},
                             {"X-Ratelimit-Remaining-Requests", "requests_remaining"},
                             {"X-Ratelimit-Limit-Requests", "requests_limit"}},
      .rate_limit_needs_value = true,
      .response_key = false};
  c->turns_ = std::make_unique<providers::ChatTurns>(
      std::move(dialect), c->config_.model_name,
      providers::Metadata{{"provider", "mistral"}, {"model", c->config_.model_name}},
      [self](const base::ContextPtr& ctx, const schemas::ChatParams& params) {
        return self->ChatStream(ctx, params);
      },
      limits);
  return c;
}

base::Result<http::ClientRequest> Client::Request(const schemas::ChatParams& params,
                                                  bool stream) const {
  ChatRequest request = template_;
  TRY(ApplyParams(request, params));
  request.stream = stream;
  return clients::JSONPost(chat_url_, {{"Authorization", "Bearer " + config_.api_key}},
                           ToJson(request),
                           stream ? "unable to marshal mistral chat stream request payload"
                                  : "unable to marshal mistral chat request payload");
}

base::Result<schemas::ChatResponse> Client::Chat(const base::ContextPtr& ctx,
                                                 const schemas::ChatParams& params) {
  http::ClientRequest request = TRY(Request(params, false));
  auto response =
      TRY_WRAP("failed to send mistral chat request", http_.Do(ctx, std::move(request)));
  if (response.status != 200) return MapError(response, response.body);
  ChatCompletion completion = TRY(ParseChatCompletion(response.body));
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

base::Result<std::unique_ptr<clients::ChatStream>> Client::ChatStream(
    const base::ContextPtr& ctx, const schemas::ChatParams& params) {
  http::ClientRequest request = TRY(Request(params, true));
  request.headers.emplace_back("Cache-Control", "no-cache");
  request.headers.emplace_back("Accept", "text/event-stream");
  request.headers.emplace_back("Connection", "keep-alive");
  return std::unique_ptr<clients::ChatStream>(
      std::make_unique<mistral::ChatStream>(http_, ctx, std::move(request)));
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

base::Status Register() {
  return Register(providers::DefaultRegistry());
}

}  // namespace mistral
