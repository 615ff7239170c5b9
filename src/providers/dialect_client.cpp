/*
 * Runs the chat steps common to all dialects and leaves the differences to the functions held in
 * Dialect. Chat encodes, sends and decodes in one go, whereas ChatStream only encodes and hands
 * the request to the dialect's stream decoder. The turn logic in turns_ reaches the model by
 * calling back into ChatStream.
 */
#include "providers/dialect_client.h"

namespace providers {

DialectClient::DialectClient(Dialect dialect, ClientParts parts)
    : dialect_(std::move(dialect)),
      provider_name_(std::move(parts.provider_name)),
      model_name_(std::move(parts.model_name)),
      http_(std::move(parts.http)) {
  if (parts.images) {
    images_ = std::make_unique<ImagesEndpoint>(std::move(parts.images->first),
                                               std::move(parts.images->second), http_);
  }
  // The callback holds `this`, so the client must stay at its address while turns_ can call it.
  // dialect_.turn is moved from here and must not be used afterwards.
  turns_ = std::make_unique<ChatTurns>(
      std::move(dialect_.turn), model_name_, std::move(parts.metadata),
      [this](const base::ContextPtr& ctx, const schemas::ChatParams& params) {
        return ChatStream(ctx, params);
      },
      parts.limits, std::move(parts.answer_first));
}

base::Result<schemas::ChatResponse> DialectClient::Chat(const base::ContextPtr& ctx,
                                                        const schemas::ChatParams& params) {
  platform::http::ClientRequest request = TRY(dialect_.encode(params, false));
  auto response = TRY_WRAP(dialect_.send_failure, http_.Do(ctx, std::move(request)));
  // Any status but 200 counts as a refusal, other 2xx codes included.
  if (response.status != 200) return dialect_.refusal(response, response.body);
  return dialect_.decode(response.body);
}

base::Result<std::unique_ptr<clients::ChatStream>> DialectClient::ChatStream(
    const base::ContextPtr& ctx, const schemas::ChatParams& params) {
  platform::http::ClientRequest request = TRY(dialect_.encode(params, true));
  request.headers.emplace_back("Accept", "text/event-stream");
  request.headers.emplace_back("Cache-Control", "no-cache");
  request.headers.emplace_back("Connection", "keep-alive");
  return std::unique_ptr<clients::ChatStream>(dialect_.stream(http_, ctx, std::move(request)));
}

base::Result<std::vector<schemas::ImageContent>> DialectClient::GenerateImages(
    const base::ContextPtr& ctx, const ImageGenerationParams* params) {
  // images_ is null unless the parts named an images endpoint, so this call needs one.
  return images_->GenerateImages(ctx, params);
}

bool DialectClient::SupportsImageGeneration() {
  return images_->SupportsImageGeneration();
}

}  // namespace providers
