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
#include "schemas/chat.h"

namespace providers {

// Turns the older messages of a long session into one text.
using Summarizer = std::function<std::string(const std::vector<schemas::ChatMessage>&)>;

// What a client recorded about its last turn; the caller owns its copy.
using Metadata = std::map<std::string, base::Json>;

// The outcome of one conversational turn. The finish reason is set on failure
// too ("error", "rate_limited" or "insufficient_quota"), so a caller can route
// the failure without looking into the error.
struct SendMessageResult {
  schemas::ChatMessage message;
  std::string finish_reason;
  base::Status status;
};

// A chat client for one registered provider and one model. One client may
// serve several threads at once: the blocks of a flow and the Workbench share
// clients, their sessions and their last-turn metadata.
class LLMProvider {
 public:
  virtual ~LLMProvider() = default;

  // The dialect name the adapter registered under ("openai", "anthropic", ...).
  virtual std::string APIType() const = 0;
  // Stores a copy of `message` at the end of the session; an unknown session fails.
  virtual base::Status AppendToSession(const base::ContextPtr& ctx, const std::string& session_id,
                                       const schemas::ChatMessage& message) = 0;
  // One request outside any session.
  virtual base::Result<schemas::ChatResponse> Chat(const base::ContextPtr& ctx,
                                                   const schemas::ChatParams& params) = 0;
  // Prepares a streamed request; nothing is sent before the stream's Open.
  virtual base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr& ctx, const schemas::ChatParams& params) = 0;
  virtual base::Status EndSession(const base::ContextPtr& ctx, const std::string& session_id) = 0;
  // A copy of the metadata of the last SendMessage.
  virtual Metadata GetMetadata() const = 0;
  // Asks the provider's model-listing endpoint.
  virtual base::Result<std::vector<std::string>> GetModels() = 0;
  // The registered provider name the client was made for.
  virtual std::string GetProviderName() const = 0;
  // A copy of the session's messages, system message first.
  virtual base::Result<std::vector<schemas::ChatMessage>> GetSessionHistory(
      const base::ContextPtr& ctx, const std::string& session_id) = 0;
  virtual std::string ModelName() const = 0;
  // The same text as APIType.
  virtual std::string Provider() const = 0;
  // One turn: the tool results when any are given (a null entry fails the
  // turn; a map result loses its "structuredContent" entry in the caller's
  // map), otherwise a message of `role` and `content` when either is set;
  // then one model request over the shaped history. The tool-call cycle is
  // the caller's.
  virtual SendMessageResult SendMessage(const std::string& session_id, const std::string& role,
                                        const std::string& content,
                                        const std::vector<schemas::ToolResult*>& tool_results) = 0;
  // Later turns send the system message and the last n other messages; a
  // negative n is the same as never set.
  virtual void SetHistoryKeepLastN(int n) = 0;
  // For n > 0, sessions longer than n non-system messages have their older
  // messages summarised; an empty summariser switches summarising off.
  virtual void SetHistorySummarizer(int n, Summarizer summarizer) = 0;
  // Per-session overrides; none removes them. An unknown session is ignored.
  virtual void SetSessionOverrides(const std::string& session_id,
                                   std::optional<schemas::ChatParamOverrides> overrides) = 0;
  // The tools offered in the session. An unknown session is ignored.
  virtual void SetTools(const std::string& session_id, const std::vector<schemas::Tool>& tools) = 0;
  // A new session holding one system message; its id is "session_" and 32 hex digits.
  virtual base::Result<std::string> StartSession(const base::ContextPtr& ctx,
                                                 const std::string& system_prompt) = 0;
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
