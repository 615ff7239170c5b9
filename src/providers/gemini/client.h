// The chat client of the native generate-content API (API type "gemini"):
// one-shot and streamed requests, the turn and model listing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "providers/clients/clients.h"
#include "providers/dialect_client.h"
#include "providers/event_stream.h"
#include "providers/gemini/response.h"
#include "providers/gemini/transform.h"
#include "providers/images_endpoint.h"
#include "providers/registry.h"

namespace gemini {

inline constexpr std::string_view kDefaultModel = "gemini-2.5-flash";

// Native calls go to the base without "/openai"; listing goes to the
// compatible base, which ends in "/openai". Both come from one configured URL.
std::string NativeBaseURL(std::string_view base_url);
std::string CompatBaseURL(std::string_view base_url);

// One streamed request: sent by Open, read by Recv until ErrEOF. Each event is
// a whole response; its first candidate is the chunk, and a usage-only event
// only updates Usage.
class ChatStream final : public providers::EventStream {
 public:
  ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
             platform::http::ClientRequest request, std::string model);

  base::Result<bool> RecvInto(schemas::ChatStreamChunk& out) override;

 private:
  std::string model_;
  // The response the stream's chunks belong to, and how many parts it brought
  // so far: each part keeps its place in the whole response.
  std::string response_id_;
  std::size_t parts_seen_ = 0;
  // The event read last, whose buffers the next one reuses.
  StreamEvent decoded_;
  // The model version last named and its model name, made once for all chunks that name it.
  std::string model_version_;
  std::string version_model_;
};

class Client final : public providers::DialectClient {
 public:
  // Sends nothing; an empty key is allowed, an empty model is kDefaultModel.
  static base::Result<std::unique_ptr<Client>> New(std::string provider_name, Config config,
                                                   const clients::ClientConfig& settings,
                                                   providers::TurnLimits limits = {});

  // The request is checked and completed with the defaults first. Its model,
  // else the client's, chooses the way: Imagen over the compatible images
  // endpoint, Gemini image models over generate-content (one request, however
  // many images are asked for); any other fails with
  // ErrImageGenerationNotSupported.
  base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr& ctx, const providers::ImageGenerationParams* params) override;
  // Whether the client's own model draws; sends nothing.
  bool SupportsImageGeneration() override;

 private:
  Client(providers::Dialect dialect, providers::ClientParts parts, Config config);
  base::Result<std::vector<schemas::ImageContent>> GenerateNativeImages(
      const base::ContextPtr& ctx, const providers::ImageGenerationParams& params) const;

  std::string native_base_;
  Config config_;
  std::unique_ptr<providers::ImagesEndpoint> compat_images_;
};

// The API type's factory and model lister. Listing asks the compatible
// endpoint with a bearer key; "models/" prefixes are dropped.
base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings);
base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings);

// Registers the API type "gemini" with `registry`, the process's by default.
base::Status Register(providers::Registry& registry);
base::Status Register();

}  // namespace gemini
