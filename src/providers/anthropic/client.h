// The chat client of the Messages API (API type "anthropic"): one-shot and
// streamed requests, the turn and model listing.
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
#include "providers/anthropic/transform.h"
#include "providers/anthropic/wire.h"
#include "providers/clients/clients.h"
#include "providers/dialect_client.h"
#include "providers/event_stream.h"
#include "providers/registry.h"

namespace anthropic {

// The service's error answer (any status but 200) as the layer's errors: 400
// and 413 over the context, 401 key, 404 model, 429 credit or rate limit,
// 503; else "anthropic provider error: status=%d body=%s".
base::Error MapError(const platform::http::ResponseHead& head, std::string_view body);
// "end_turn" "complete", "tool_use" "tool_calls", "max_tokens"; any other
// "other"; empty none.
std::optional<std::string> MapFinishReason(std::string_view reason);

// One streamed request: sent by Open, read by Recv until ErrEOF. Text deltas
// become text, a tool_use block opens a call whose input_json_delta pieces
// are its arguments, and usage comes from message_start and message_delta.
class ChatStream final : public providers::EventStream {
 public:
  ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
             platform::http::ClientRequest request);

  base::Result<bool> RecvInto(schemas::ChatStreamChunk& out) override;

 private:
  std::string response_id_;
  std::string model_;
  // The open tool_use blocks by index: their deltas carry only the index.
  std::unordered_map<std::int64_t, schemas::ToolCall> calls_;
};

class Client final : public providers::DialectClient {
 public:
  // Sends nothing; an empty key is allowed. Fails for a base URL that is
  // not an absolute URL. Images go to an OpenAI-style images endpoint under
  // the base URL, with this API's key headers; no "model" unless the request
  // names one, never a "user"; only the statuses that show an endpoint (200,
  // 400, 401, 403, 405, 429) count as one.
  static base::Result<std::unique_ptr<Client>> New(std::string provider_name, Config config,
                                                   const clients::ClientConfig& settings,
                                                   providers::TurnLimits limits = {});

  const std::string& messages_url() const { return messages_url_; }

 private:
  Client(providers::Dialect dialect, providers::ClientParts parts, std::string messages_url)
      : DialectClient(std::move(dialect), std::move(parts)),
        messages_url_(std::move(messages_url)) {}

  std::string messages_url_;
};

// The API type's factory: DefaultParams, the messages path "/v1/messages"
// when the chat endpoint is empty.
base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings);

// The API type's model lister: the public address when the base URL is
// empty, "/v1/models" when the models URL is; a key is required.
base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings);

// Registers the API type "anthropic" with `registry`, the process's by default.
base::Status Register(providers::Registry& registry);
base::Status Register();

}  // namespace anthropic
