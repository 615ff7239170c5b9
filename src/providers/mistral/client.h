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
#include "providers/dialect_client.h"
#include "providers/event_stream.h"
#include "providers/mistral/transform.h"
#include "providers/mistral/wire.h"
#include "providers/openai/client.h"
#include "providers/registry.h"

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

class Client final : public providers::DialectClient {
 public:
  // Sends nothing; an empty key is allowed. Fails for a base URL that is not
  // an absolute http(s) URL. Models are asked at "/v1/models" under the base
  // URL (the configured models URL is not used); images go to the images
  // endpoint under the base URL, the request as given, and only the statuses
  // that show an endpoint (200, 400, 401, 403, 405, 429) count as one.
  static base::Result<std::unique_ptr<Client>> New(std::string provider_name, Config config,
                                                   const clients::ClientConfig& settings,
                                                   providers::TurnLimits limits = {});

  const std::string& chat_url() const { return chat_url_; }

 private:
  Client(providers::Dialect dialect, providers::ClientParts parts, std::string chat_url)
      : DialectClient(std::move(dialect), std::move(parts)), chat_url_(std::move(chat_url)) {}

  std::string chat_url_;
};

// The models of a client's service: "/v1/models" under its base URL.
base::Result<std::vector<std::string>> ClientModels(const std::string& base_url,
                                                    const std::string& api_key);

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
