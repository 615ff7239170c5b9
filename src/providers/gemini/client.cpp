/*
 * Builds the chat client for the native generate-content API and decodes its stream. Client::New
 * completes the configuration, then copies it into the callbacks of a Dialect, which encode
 * requests, decode one-shot answers, open streams and list models; the shared DialectClient base
 * is given these callbacks. A streamed request becomes a ChatStream, whose RecvInto turns events
 * into chunks and keeps state between calls: the token counts, the current response id with its
 * part count, and the model name last worked out. The two URL helpers derive the native and the
 * compatible base from one setting.
 */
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
  // Going through the native base keeps "/openai" from being doubled when the setting already has
  // it. An empty base stays empty instead of becoming a bare "/openai".
  std::string base = NativeBaseURL(base_url);
  return base.empty() ? base : base + "/openai";
}

// ---- The stream ----

ChatStream::ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
                       http::ClientRequest request, std::string model)
    : EventStream(std::move(client), std::move(ctx), std::move(request), &MapError),
      model_(std::move(model)) {}

// Reads events until one yields a chunk or an error. It does not return false: the end of the
// stream reaches the caller as the error from ReadEvent, either ErrEOF or the cut-short error.
base::Result<bool> ChatStream::RecvInto(schemas::ChatStreamChunk& out) {
  while (true) {
    auto raw = ReadEvent();
    if (!raw.ok()) return std::move(raw).error();
    auto event = ParseEvent(*raw);
    if (!event.ok())
      return base::Error::Wrap("failed to parse Gemini SSE event", std::move(event).error());
    const clients::Event& ev = **event;
    // Blank data is not JSON and would fail the parse below, so such an event is passed over.
    if (!ev.HasContent() || base::TrimSpace(ev.data).empty()) continue;
    if (auto parsed = ParseStreamEvent(ev.data, decoded_); !parsed.ok())
      return base::Error::Wrap("failed to parse Gemini stream chunk", std::move(parsed).error());
    StreamEvent& data = decoded_;
    // The service reports a failure after the headers as an error object in
    // the stream, with the code of the refusal it stands for.
    if (data.error) {
      // A code from 400 to 599 is used as the status, so 429 is mapped like a refused 429. An
      // absent code becomes 0 and, like 200 or 600, is reported as 500.
      const std::int64_t code = data.error_code.value_or(0);
      return StreamError(code >= 400 && code <= 599 ? static_cast<int>(code) : 500, ev.data);
    }
    // Stored before the candidate check, so counts are kept whether they come with a chunk or
    // alone; later counts replace earlier ones.
    if (data.usage) usage_ = data.usage;
    if (data.has_candidate) {
      clients::ClearChunk(out);
      out.provider = "gemini";
      if (data.model_version.empty()) {
        out.model_name = model_;
      } else {
        // The name is normalized again just when the version changes; chunks that repeat the
        // version reuse version_model_.
        if (data.model_version != model_version_) {
          model_version_ = data.model_version;
          version_model_ = NormalizeModelName(data.model_version);
        }
        out.model_name = version_model_;
      }
      clients::SetMetadata(out.model_response.metadata, "response_id", data.response_id);
      clients::SetMetadata(out.model_response.metadata, "model_version", data.model_version);
      // Part numbers run through a whole response, so a new response id starts them again at 0.
      if (data.response_id != response_id_) {
        response_id_ = data.response_id;
        parts_seen_ = 0;
      }
      // parts_seen_ is the position of this event's first part and must be raised after the call.
      // If one event brings two parts and the next brings one, that last part gets position 2,
      // which keeps ids made from positions distinct.
      TRY(PartsIntoMessage(data.response_id, data.parts, parts_seen_, out.model_response.message));
      parts_seen_ += data.part_count;
      out.finish_reason = MapFinishReason(data.finish_reason);
      // Only the last response of a stream carries a finish reason.
      if (out.finish_reason) MarkEnded();
      return true;
    }
    // Reached when the event has no candidate. Without a block reason the loop goes on to the next
    // event, as after a usage-only one.
    if (!base::TrimSpace(data.block_reason).empty()) return PromptBlockedError(data.block_reason);
  }
}

// ---- The client ----

base::Result<std::unique_ptr<Client>> Client::New(std::string provider_name, Config config,
                                                  const clients::ClientConfig& settings,
                                                  providers::TurnLimits limits) {
  // The defaults are filled in before the dialect is built, because its callbacks copy the
  // configuration and would not see later changes.
  if (base::TrimSpace(config.base_url).empty())
    config.base_url = std::string(providers::hosts::kGemini) + "/v1beta";
  config.model_name = NormalizeModelName(config.model_name);
  // Tested after normalizing, so a name such as " models/ ", which normalizes to nothing, also
  // gets the default.
  if (config.model_name.empty()) config.model_name = kDefaultModel;
  if (!config.default_params)
    config.default_params = std::make_shared<const openai::Params>(openai::DefaultParams());
  providers::Dialect dialect{
      .api_type = "gemini",
      .encode = [config, native_base = NativeBaseURL(config.base_url)](
                    const schemas::ChatParams& params,
                    bool stream) -> base::Result<http::ClientRequest> {
        const base::OrderedJson body = TRY(BuildGenerateContentRequest(config, params));
        return clients::JSONPost(stream ? StreamGenerateContentURL(native_base, config.model_name)
                                        : GenerateContentURL(native_base, config.model_name),
                                 clients::KeyHeader("X-Goog-Api-Key", config.api_key), body,
                                 stream ? "failed to marshal Gemini stream request"
                                        : "failed to marshal Gemini chat request");
      },
      .send_failure = "failed to execute Gemini chat request",
      .decode = [model = config.model_name](
                    std::string_view body) -> base::Result<schemas::ChatResponse> {
        auto answer = base::ParseJson(body);
        if (!answer.ok())
          return base::Error::Wrap("failed to parse Gemini chat response",
                                   std::move(answer).error());
        return ToChatResponse(*answer, model);
      },
      .refusal = &MapError,
      .stream = [model = config.model_name](
                    clients::HTTPClient client, base::ContextPtr ctx,
                    http::ClientRequest request) -> std::unique_ptr<providers::EventStream> {
        return std::make_unique<gemini::ChatStream>(std::move(client), std::move(ctx),
                                                    std::move(request), model);
      },
      .list_models =
          [config] {
            // Passes the configured base, not the native one, since listing uses the compatible
            // endpoint.
            return gemini::GetModels(config.base_url, config.models_url, config.api_key,
                                     std::nullopt);
          },
      .turn = {.provider = "gemini",
               .request_id_header = "X-Request-Id",
               .request_id_fallback_header = "X-Goog-Request-Id",
               .response_key = false}};
  providers::ClientParts parts{
      .provider_name = provider_name,
      .model_name = config.model_name,
      .http = clients::NewHTTPClient(settings),
      .metadata = {{"provider", provider_name}, {"model", config.model_name}},
      .limits = limits};
  return std::unique_ptr<Client>(
      new Client(std::move(dialect), std::move(parts), std::move(config)));
}

// The member order in the class matters here: native_base_ reads the parameter before config_ is
// moved out of it, and compat_images_ reads the member config_ afterwards. The images URL is
// handed over as a Result, so a failure to build it does not stop the construction.
Client::Client(providers::Dialect dialect, providers::ClientParts parts, Config config)
    : DialectClient(std::move(dialect), std::move(parts)),
      native_base_(NativeBaseURL(config.base_url)),
      config_(std::move(config)),
      compat_images_(std::make_unique<providers::ImagesEndpoint>(
          providers::ImagesDialect{.auth_headers = clients::BearerAuth(config_.api_key),
                                   .error_prefix = "Gemini image API error",
                                   .subject = "Gemini image ",
                                   .url_failure = "failed to build Gemini images URL",
                                   .broken_image_fails = true},
          CompatImagesURL(CompatBaseURL(config_.base_url)), http())) {}

// The unnamed parameter is the chat endpoint, which this API type ignores because its URLs are
// built from the base and the model. The turn limits keep their defaults.
base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string&,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings) {
  Config config{
      .base_url = base_url, .model_name = model, .models_url = models_url, .api_key = api_key};
  auto client = TRY(Client::New(provider_name, std::move(config), settings));
  return providers::LLMProviderPtr(std::move(client));
}

// Fails if the registry already has this API type; the first registration stays in force.
base::Status Register(providers::Registry& registry) {
  return registry.RegisterAPIType("gemini", NewClientForAPIType, GetModels);
}

base::Status Register() {
  return Register(providers::DefaultRegistry());
}

}  // namespace gemini
