// The chat client of OpenAI-compatible chat-completion services (API type
// "openai"): one-shot and streamed requests, the turn, model listing and
// transcription.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "providers/clients/clients.h"
#include "providers/dialect_client.h"
#include "providers/event_stream.h"
#include "providers/openai/transform.h"
#include "providers/openai/wire.h"
#include "providers/registry.h"

namespace openai {

// The service's error answer (any status but 200) as the layer's errors: 429
// quota or rate limit, 401 key, 400/404 model or context, 413, 503, else
// "openai provider error: status=%d body=%s".
base::Error MapError(const platform::http::ResponseHead& head, std::string_view body);
// "stop" "complete", "length" "max_tokens", "content_filter"
// "content_filtered", "tool_calls"; any other "other"; empty none.
std::optional<std::string> MapFinishReason(std::string_view reason);

// The one URL join of every adapter, under the name it was first offered by.
using clients::JoinURLPath;

// The tool calls of one streamed answer, put together from their pieces: the
// first piece of a call names it, later ones may carry only its index and
// their part of the arguments. Every chat-completions stream reads them so.
class ToolCallPieces {
 public:
  // A chunk of the answer `response_id`; a new id starts the calls afresh.
  void Next(const std::string& response_id);
  // The piece as a call of its own: the call's id, type, name and extra
  // content so far, and this piece's arguments, which Consume joins.
  schemas::ToolCall Piece(StreamToolCall& piece);

 private:
  std::unordered_map<std::int64_t, schemas::ToolCall> calls_;
  std::string response_id_;
};

// One streamed request: sent by Open, read by Recv until ErrEOF.
class ChatStream final : public providers::EventStream {
 public:
  ChatStream(clients::HTTPClient client, base::ContextPtr ctx,
             platform::http::ClientRequest request);

  base::Result<bool> RecvInto(schemas::ChatStreamChunk& out) override;

 private:
  ToolCallPieces calls_;
  // The event read last, whose buffers the next one reuses.
  StreamEvent decoded_;
};

class Client final : public providers::DialectClient {
 public:
  // Sends nothing; an empty key is allowed. Fails for a base URL that is
  // not an absolute URL. Images go to the images endpoint under the base URL,
  // where an empty model is "dall-e-3", which draws one image per request; its
  // probe counts any status but 404 as an endpoint.
  static base::Result<std::unique_ptr<Client>> New(std::string provider_name, Config config,
                                                   const clients::ClientConfig& settings,
                                                   providers::TurnLimits limits = {});

  // Speech to text at the service's transcription endpoint.
  base::Result<std::string> Transcribe(const base::ContextPtr& ctx, const schemas::Bytes& audio,
                                       const std::string& format, const std::string& prompt);

 private:
  Client(providers::Dialect dialect, providers::ClientParts parts, Config config);
  // The transcript of the turn's user audio, or none to go on with the request.
  std::optional<base::Result<std::string>> TranscribeTurn(
      const base::ContextPtr& ctx, const std::vector<schemas::ChatMessage>& history);

  Config config_;
};

// The models of a client's service: "models" under its base URL.
base::Result<std::vector<std::string>> ClientModels(const clients::HTTPClient& http,
                                                    const Config& config);

// The API type's factory: a config with temperature 1 and 8192 tokens.
base::Result<providers::LLMProviderPtr> NewClientForAPIType(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& settings);

// The API type's model lister: base URL and models URL ("/v1/models" when
// empty); a key is required.
base::Result<std::vector<std::string>> GetModels(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& settings);

// The latest user message: the data of its last audio part with data, that
// format, and its text parts joined by blanks. None when it has no such audio.
struct TurnAudio {
  schemas::Bytes data;
  std::string format;
  std::string prompt;
};
std::optional<TurnAudio> ExtractAudioFromMessages(
    const std::vector<schemas::ChatMessage>& messages);

// "mp3" for "mpeg", "ogg" for "vorbis", ...; any other format unchanged.
std::string AudioFormatToExtension(const std::string& format);

// The transcription URL: ".../v1" gets "audio/transcriptions", anything
// else "v1/audio/transcriptions".
base::Result<std::string> TranscriptionsURL(const std::string& base_url);

// Registers the API type "openai" with `registry`, the process's by default.
base::Status Register(providers::Registry& registry);
base::Status Register();

}  // namespace openai
