// The chat client of the Mistral service (API type "mistral"): one-shot and
// streamed requests, the turn, model listing and the API type's registration.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "providers/clients/clients.h"
#include "providers/event_stream.h"
#include "providers/images_endpoint.h"
#include "providers/llm_provider.h"
#include "providers/mistral/transform.h"
#include "providers/mistral/wire.h"
#include "providers/openai/client.h"
#include "providers/registry.h"
#include "providers/turn.h"
#include "providers/turn_client.h"

namespace mistral {

// The service's error answer (any status but 200) as the layer's errors: 400
// and 413 over the context or naming a missing model, 401 key, 404 model,
// 429 quota or rate limit, 503; else "mistral provider error: status=%d body=%s".
base::Error MapError(const platform::http::ResponseHead& head, std::string_view body);
// "stop" "complete", "length" "max_tokens", "content_filter"
// "content_filtered", "tool_calls" and "tool_use" "tool_calls"; any other
// "other"; empty none.
std::optional<std::string> MapFinishReason(std::string_view reason);
// The kind a failed turn records: "service_unavailable", "rate_limit",
// "insufficient_quota", "unauthorized", "model_not_found",
// "provider_unavailable" or "provider_error".
std::string ClassifyError(const base::Error& error);

// One streamed request: sent by Open, read by Recv until ErrEOF. The last
// chunk's "usage" is the turn's token usage.
class ChatStream final : public providers::EventStream {
 public:
  ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
             platform::http::ClientRequest request);

  base::Result<bool> RecvInto(schemas::ChatStreamChunk& out) override;

 private:
  openai::ToolCallPieces calls_;
  // The event read last, whose buffers the next one reuses.
  openai::StreamEvent decoded_;
};

class Client final : public providers::TurnClient, public providers::ImageGenerator {
 public:
  // Sends nothing; an empty key is allowed. Fails for a base URL that is not
  // an absolute http(s) URL.
  static base::Result<std::unique_ptr<Client>> New(std::string provider_name, Config config,
                                                   const clients::ClientConfig& settings,
                                                   providers::TurnLimits limits = {});

  std::string APIType() const override { return "mistral"; }
  base::Result<schemas::ChatResponse> Chat(const base::ContextPtr& ctx,
                                           const schemas::ChatParams& params) override;
  base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr& ctx, const schemas::ChatParams& params) override;
  // Asks "/v1/models" under the base URL; the configured models URL is not used.
  base::Result<std::vector<std::string>> GetModels() override;
  std::string GetProviderName() const override { return provider_name_; }
  std::string ModelName() const override { return config_.model_name; }
  std::string Provider() const override { return "mistral"; }
  bool SupportChatStream() const override { return true; }

  // At the images endpoint under the base URL, the request as given.
  base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr& ctx, const providers::ImageGenerationParams* params) override {
    return images_->GenerateImages(ctx, params);
  }
  // Probes the images endpoint once; only the statuses that show an
  // endpoint (200, 400, 401, 403, 405, 429) count as one.
  bool SupportsImageGeneration() override { return images_->SupportsImageGeneration(); }

  const std::string& chat_url() const { return chat_url_; }

 private:
  Client() = default;
  // The request with the two headers every request carries.
  base::Result<platform::http::ClientRequest> Request(const schemas::ChatParams& params,
                                                      bool stream) const;

  std::string provider_name_;
  std::string base_url_;
  std::string chat_url_;
  Config config_;
  ChatRequest template_;
  clients::HTTPClient http_;
  std::unique_ptr<providers::ImagesEndpoint> images_;
};

// The API type's factory: the arguments unchanged, with temperature 0.7 and
// 8192 tokens as defaults.
base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings);

// The API type's model lister: the public root when the base URL is empty,
// "/v1/models" when the models URL is; a key is required. The models that
// can call functions, else every id of a bare list.
base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings);

// Registers the API type "mistral" with `registry`, the process's by default.
base::Status Register(providers::Registry& registry);
base::Status Register();

}  // namespace mistral
