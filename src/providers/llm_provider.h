// The client contract every LLM dialect adapter fulfils, and the optional
// image face beside it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "providers/clients/clients.h"
#include "providers/image_generation.h"
#include "providers/sessions/session.h"
#include "schemas/chat.h"

namespace providers {

// Turns the older messages of a long session into one text.
using Summarizer = sessions::Summarizer;

// What a client recorded about a turn; the caller owns its copy.
using Metadata = std::map<std::string, base::Json>;

// One conversation with a model and what its last turn reported. Its holder
// owns it (an LLM block, a chat window); a client keeps none, so holders of
// one client never see each other's history, history window or token usage.
class ChatSession : public sessions::Session {
 public:
  ChatSession(sessions::Session conversation, Metadata metadata)
      : sessions::Session(std::move(conversation)), metadata_(std::move(metadata)) {}

  // What the last SendMessage recorded; before any, the client's provider and model.
  const Metadata& metadata() const { return metadata_; }
  void set_metadata(Metadata metadata) { metadata_ = std::move(metadata); }

 private:
  Metadata metadata_;
};

// The outcome of one conversational turn. The finish reason is set on failure
// too ("error", "rate_limited" or "insufficient_quota"), so a caller can route
// the failure without looking into the error.
struct SendMessageResult {
  // On a failed stream, the part of the answer that came before the failure.
  schemas::ChatMessage message;
  std::string finish_reason;
  base::Status status;
};

// A chat client for one registered provider and one model: the model itself,
// shared by every thread that holds it. It keeps no conversation: each turn
// is told the caller's session, and runs under the caller's context.
class LLMProvider {
 public:
  virtual ~LLMProvider() = default;

  // The dialect name the adapter registered under ("openai", "anthropic", ...).
  virtual std::string APIType() const = 0;
  // One request outside any session.
  virtual base::Result<schemas::ChatResponse> Chat(const base::ContextPtr& ctx,
                                                   const schemas::ChatParams& params) = 0;
  // Prepares a streamed request; nothing is sent before the stream's Open.
  virtual base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr& ctx, const schemas::ChatParams& params) = 0;
  // Asks the provider's model-listing endpoint.
  virtual base::Result<std::vector<std::string>> GetModels() = 0;
  // The registered provider name the client was made for.
  virtual std::string GetProviderName() const = 0;
  virtual std::string ModelName() const = 0;
  // A new conversation holding one system message; its id is "session_" and
  // 32 hex digits.
  virtual base::Result<ChatSession> NewSession(const std::string& system_prompt) const = 0;
  // The same text as APIType.
  virtual std::string Provider() const = 0;
  // One turn of `session`: the tool results when any are given (a null entry
  // fails the turn; a map result loses its "structuredContent" entry in the
  // caller's map), otherwise a message of `role` and `content` when either is
  // set; then one model request over the shaped history, whose answer and
  // metadata the session keeps. The request ends when `ctx` ends. The
  // tool-call cycle is the caller's.
  virtual SendMessageResult SendMessage(const base::ContextPtr& ctx, ChatSession& session,
                                        const std::string& role, const std::string& content,
                                        const std::vector<schemas::ToolResult*>& tool_results) = 0;
  virtual bool SupportChatStream() const = 0;
};

using LLMProviderPtr = std::shared_ptr<LLMProvider>;

// The second face of a client that can draw. Every adapter's client offers
// it; callers find it with AsImageGenerator.
class ImageGenerator {
 public:
  virtual ~ImageGenerator() = default;
  // Null `params` fails with ErrInvalidImageGenerationParameters.
  virtual base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr& ctx, const ImageGenerationParams* params) = 0;
  // Whether the provider can generate images; the adapter decides how it finds out.
  virtual bool SupportsImageGeneration() = 0;
};

// The image face of `client`, or null when it has none.
inline ImageGenerator* AsImageGenerator(LLMProvider* client) {
  return dynamic_cast<ImageGenerator*>(client);
}

}  // namespace providers
