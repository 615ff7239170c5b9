#include "providers/gemini/client.h"

#include "base/utf8.h"
#include "providers/gemini/images.h"
#include "providers/gemini/response.h"
#include "providers/hosts.h"
#include "providers/openai/client.h"
#include "providers/registry.h"

namespace gemini {

namespace http = platform::http;

std::string NativeBaseURL(std::string_view base_url) {
  std::string base(base::TrimSpace(base_url));
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  if (const auto at = base.rfind("/openai"); at != std::string::npos) {
    base.resize(at);
    while (!base.empty() && base.back() == '/')
      base.pop_back();
  }
  return base;
}

std::string CompatBaseURL(std::string_view base_url) {
  std::string base = NativeBaseURL(base_url);
  return base.empty() ? base : base + "/openai";
}

// ---- The stream ----

ChatStream::ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
                       http::ClientRequest request, std::string model)
    : EventStream(std::move(client), std::move(ctx), std::move(request), &MapError),
      model_(std::move(model)) {}

base::Result<bool> ChatStream::RecvInto(schemas::ChatStreamChunk& out) {
  while (true) {
    auto raw = ReadEvent();
    if (!raw.ok()) return std::move(raw).error();
    auto event = ParseEvent(*raw);
    if (!event.ok())
      return base::Error::Wrap("failed to parse Gemini SSE event", std::move(event).error());
    const clients::Event& ev = **event;
    if (!ev.HasContent() || base::TrimSpace(ev.data).empty()) continue;
    if (auto parsed = ParseStreamEvent(ev.data, decoded_); !parsed.ok())
      return base::Error::Wrap("failed to parse Gemini stream chunk", std::move(parsed).error());
    StreamEvent& data = decoded_;
    // The service reports a failure after the headers as an error object in
    // the stream, with the code of the refusal it stands for.
    if (data.error) {
      const std::int64_t code = data.error_code.value_or(0);
      return StreamError(code >= 400 && code <= 599 ? static_cast<int>(code) : 500, ev.data);
    }
    if (data.usage) usage_ = data.usage;
    if (data.has_candidate) {
      clients::ClearChunk(out);
      out.provider = "gemini";
      if (data.model_version.empty()) {
        out.model_name = model_;
      } else {
        if (data.model_version != model_version_) {
          model_version_ = data.model_version;
          version_model_ = NormalizeModelName(data.model_version);
        }
        out.model_name = version_model_;
      }
      clients::SetMetadata(out.model_response.metadata, "response_id", data.response_id);
      clients::SetMetadata(out.model_response.metadata, "model_version", data.model_version);
      if (data.response_id != response_id_) {
        response_id_ = data.response_id;
        parts_seen_ = 0;
      }
      TRY(PartsIntoMessage(data.response_id, data.parts, parts_seen_, out.model_response.message));
      parts_seen_ += data.part_count;
      out.finish_reason = MapFinishReason(data.finish_reason);
      // Only the last response of a stream carries a finish reason.
      if (out.finish_reason) MarkEnded();
      return true;
    }
    if (!base::TrimSpace(data.block_reason).empty()) return PromptBlockedError(data.block_reason);
  }
}

// ---- The client ----

base::Result<std::unique_ptr<Client>> Client::New(std::string provider_name, Config config,
                                                  const clients::ClientConfig& settings,
                                                  providers::TurnLimits limits) {
  std::unique_ptr<Client> c(new Client());
  if (base::TrimSpace(config.base_url).empty())
    config.base_url = std::string(providers::hosts::kGemini) + "/v1beta";
  config.model_name = NormalizeModelName(config.model_name);
  if (config.model_name.empty()) config.model_name = kDefaultModel;
  if (!config.default_params)
    config.default_params = std::make_shared<const openai::Params>(openai::DefaultParams());
  c->native_base_ = NativeBaseURL(config.base_url);
  c->provider_name_ = std::move(provider_name);
  c->config_ = std::move(config);
  c->http_ = clients::NewHTTPClient(settings);
  c->compat_images_ = std::make_unique<providers::ImagesEndpoint>(
      providers::ImagesDialect{.auth_headers = {{"Authorization", "Bearer " + c->config_.api_key}},
                               .error_prefix = "Gemini image API error",
                               .subject = "Gemini image ",
                               .url_failure = "failed to build Gemini images URL",
                               .broken_image_fails = true},
      CompatImagesURL(CompatBaseURL(c->config_.base_url)), c->http_);
  Client* self = c.get();
  providers::TurnDialect dialect{.provider = "gemini",
                                 .request_id_header = "X-Request-Id",
                                 .request_id_fallback_header = "X-Goog-Request-Id",
                                 .response_key = false};
  c->turns_ = std::make_unique<providers::ChatTurns>(
      std::move(dialect), c->config_.model_name,
      providers::Metadata{{"provider", c->provider_name_}, {"model", c->config_.model_name}},
      [self](const base::ContextPtr& ctx, const schemas::ChatParams& params) {
        return self->ChatStream(ctx, params);
      },
      limits);
  return c;
}

base::Result<http::ClientRequest> Client::Request(const schemas::ChatParams& params,
                                                  bool stream) const {
  const base::OrderedJson body = TRY(BuildGenerateContentRequest(config_, params));
  return clients::JSONPost(
      stream ? StreamGenerateContentURL(native_base_, config_.model_name)
             : GenerateContentURL(native_base_, config_.model_name),
      {{"X-Goog-Api-Key", config_.api_key}}, body,
      stream ? "failed to marshal Gemini stream request" : "failed to marshal Gemini chat request");
}

base::Result<schemas::ChatResponse> Client::Chat(const base::ContextPtr& ctx,
                                                 const schemas::ChatParams& params) {
  http::ClientRequest request = TRY(Request(params, false));
  auto response =
      TRY_WRAP("failed to execute Gemini chat request", http_.Do(ctx, std::move(request)));
  if (response.status != 200) return MapError(response, response.body);
  auto answer = base::ParseJson(response.body);
  if (!answer.ok())
    return base::Error::Wrap("failed to parse Gemini chat response", std::move(answer).error());
  return ToChatResponse(*answer, config_.model_name);
}

base::Result<std::unique_ptr<clients::ChatStream>> Client::ChatStream(
    const base::ContextPtr& ctx, const schemas::ChatParams& params) {
  http::ClientRequest request = TRY(Request(params, true));
  request.headers.emplace_back("Accept", "text/event-stream");
  request.headers.emplace_back("Cache-Control", "no-cache");
  request.headers.emplace_back("Connection", "keep-alive");
  return std::unique_ptr<clients::ChatStream>(
      std::make_unique<gemini::ChatStream>(http_, ctx, std::move(request), config_.model_name));
}

base::Result<std::vector<std::string>> Client::GetModels() {
  return gemini::GetModels(config_.base_url, config_.models_url, config_.api_key, std::nullopt);
}

base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string&,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings) {
  Config config{
      .base_url = base_url, .model_name = model, .models_url = models_url, .api_key = api_key};
  auto client = TRY(Client::New(provider_name, std::move(config), settings));
  return providers::LLMProviderPtr(std::move(client));
}

base::Status Register(providers::Registry& registry) {
  return registry.RegisterAPIType("gemini", NewClientForAPIType, GetModels);
}

base::Status Register() {
  return Register(providers::DefaultRegistry());
}

}  // namespace gemini
