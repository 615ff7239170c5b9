// One chat client for every LLM API dialect. A one-shot chat, a stream, the turn, image
// generation and model listing take the same steps in each; what differs is a small
// description: where a request goes and how it is encoded, how an answer, a refusal and a
// stream are decoded, and the turn's reading of the response headers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/http/client.h"
#include "providers/clients/clients.h"
#include "providers/event_stream.h"
#include "providers/images_endpoint.h"
#include "providers/llm_provider.h"
#include "providers/turn.h"
#include "providers/turn_client.h"

namespace providers {

struct Dialect {
  // "openai", "anthropic", ...: the client's API type and provider.
  std::string api_type;
  // The chat request, streamed or not, with the headers every request carries; it holds what
  // it needs of the client's configuration.
  std::function<base::Result<platform::http::ClientRequest>(const schemas::ChatParams& params,
                                                            bool stream)>
      encode;
  // What a failed send of a one-shot chat is wrapped in.
  std::string send_failure;
  // A one-shot chat's answer (status 200); any other status goes to `refusal`.
  std::function<base::Result<schemas::ChatResponse>(std::string_view body)> decode;
  RefusalMapper refusal = nullptr;
  // The stream decoder over a streamed request, sent when the turn opens it.
  std::function<std::unique_ptr<EventStream>(clients::HTTPClient http, base::ContextPtr ctx,
                                             platform::http::ClientRequest request)>
      stream;
  std::function<base::Result<std::vector<std::string>>()> list_models;
  TurnDialect turn;
};

// What a client is made of besides its dialect.
struct ClientParts {
  std::string provider_name;
  std::string model_name;
  clients::HTTPClient http;
  Metadata metadata;  // of every new session
  TurnLimits limits;
  AnswerFirst answer_first;  // none: every turn asks the model
  // The images endpoint; a dialect that draws in its own way has none and overrides
  // GenerateImages and SupportsImageGeneration.
  std::optional<std::pair<ImagesDialect, base::Result<std::string>>> images;
};

class DialectClient : public TurnClient, public ImageGenerator {
 public:
  DialectClient(Dialect dialect, ClientParts parts);

  std::string APIType() const override { return dialect_.api_type; }
  std::string Provider() const override { return dialect_.api_type; }
  std::string GetProviderName() const override { return provider_name_; }
  std::string ModelName() const override { return model_name_; }
  bool SupportChatStream() const override { return true; }

  base::Result<schemas::ChatResponse> Chat(const base::ContextPtr& ctx,
                                           const schemas::ChatParams& params) override;
  base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr& ctx, const schemas::ChatParams& params) override;
  base::Result<std::vector<std::string>> GetModels() override { return dialect_.list_models(); }

  base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr& ctx, const ImageGenerationParams* params) override;
  bool SupportsImageGeneration() override;

 protected:
  const clients::HTTPClient& http() const { return http_; }

 private:
  Dialect dialect_;
  std::string provider_name_;
  std::string model_name_;
  clients::HTTPClient http_;
  std::unique_ptr<ImagesEndpoint> images_;
};

}  // namespace providers
