// A scripted model client behind the provider contract, for tests and for
// flowrun: each turn plays the next step of a script instead of asking a
// model, and every turn is recorded with what the client was sent and the
// history settings it held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "providers/image_generation.h"
#include "providers/llm_provider.h"
#include "providers/sessions/sessions.h"
#include "schemas/chat.h"

namespace providers {
class Registry;
}

namespace flowmanager::testing {

// The API type under which the fake registers its factory.
inline constexpr std::string_view kFakeAPIType = "fake";

// One step of a script.
struct FakeTurn {
  std::string text;
  std::vector<schemas::ContentPart> parts;
  std::vector<schemas::ToolCall> tool_calls;
  // "complete" when empty, or "tool_calls" when the turn has tool calls.
  std::string finish_reason;
  // Replaces the reply with a text form of the turn's input: the user text, or
  // the tool results as JSON.
  bool echo = false;
  // A failed turn: the error's text and kind ("rate_limit",
  // "service_unavailable", "insufficient_quota", "context_too_large" or any
  // other word for a plain error); the wait of the two waiting kinds.
  std::optional<std::string> error;
  std::string error_kind;
  std::chrono::nanoseconds wait{0};
  // Merged over the metadata the turn records.
  base::Json metadata = base::Json::object();
  schemas::TokenUsage usage;
  // The pictures an image request of this turn answers with.
  std::vector<schemas::ImageContent> images;
};

// What one turn was sent.
struct FakeSend {
  std::string session_id;
  std::string role;
  std::string content;
  std::vector<schemas::ToolResult> tool_results;
  // The session's messages the turn would send, shaped by the history settings.
  std::vector<schemas::ChatMessage> request;
  std::vector<schemas::Tool> tools;
  std::optional<schemas::ChatParamOverrides> overrides;
  std::optional<int> keep_last_n;
  std::optional<int> summarize_n;
};

// Script and record, shared by every client the factory makes; safe across threads.
class FakeScript {
 public:
  FakeScript() = default;
  explicit FakeScript(std::vector<FakeTurn> turns) : turns_(std::move(turns)) {}

  void Add(FakeTurn turn);
  // The next step; when the script is used up, an error turn saying so.
  FakeTurn Next();
  void Record(FakeSend send);
  std::vector<FakeSend> Sends() const;
  // The number of turns recorded, without copying the record.
  std::size_t SendCount() const;
  std::size_t TurnsLeft() const;

 private:
  mutable std::mutex mu_;
  std::vector<FakeTurn> turns_;
  std::size_t next_ = 0;
  std::vector<FakeSend> sends_;
};
using FakeScriptPtr = std::shared_ptr<FakeScript>;

// {"turns": [{"text", "parts", "tool_calls": [{"id", "name", "arguments"}],
// "finish_reason", "echo", "error", "error_kind", "wait" (duration text),
// "metadata", "usage": {"prompt_tokens", "completion_tokens", "total_tokens"},
// "images": [{"data" (base64), "mime_type", "url", ...}]}]}
base::Result<FakeScriptPtr> ParseFakeScript(const base::Json& document);
// The record as JSON, one object per turn, for flowrun.
base::OrderedJson FakeSendsToJson(const std::vector<FakeSend>& sends);

// Image requests play the next turn of the same script: its images, or its
// error; they are recorded with the role "image" and the prompt as content.
class FakeClient : public providers::LLMProvider, public providers::ImageGenerator {
 public:
  FakeClient(FakeScriptPtr script, std::string provider, std::string model);

  std::string APIType() const override { return std::string(kFakeAPIType); }
  base::Result<schemas::ChatResponse> Chat(const base::ContextPtr& ctx,
                                           const schemas::ChatParams& params) override;
  base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr& ctx, const schemas::ChatParams& params) override;
  base::Result<std::vector<std::string>> GetModels() override;
  std::string GetProviderName() const override { return provider_; }
  std::string ModelName() const override { return model_; }
  base::Result<providers::ChatSession> NewSession(const std::string& system_prompt) const override;
  std::string Provider() const override { return APIType(); }
  providers::SendMessageResult SendMessage(
      const base::ContextPtr& ctx, providers::ChatSession& session, const std::string& role,
      const std::string& content, const std::vector<schemas::ToolResult*>& tool_results) override;
  bool SupportChatStream() const override { return false; }
  base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr& ctx, const providers::ImageGenerationParams* params) override;
  bool SupportsImageGeneration() override { return true; }

  const FakeScriptPtr& Script() const { return script_; }

 private:
  FakeScriptPtr script_;
  std::string provider_;
  std::string model_;
};

// Enters the API type "fake" into `registry`; every client it makes plays `script`.
base::Status RegisterFakeAPIType(providers::Registry& registry, FakeScriptPtr script);

// The script of the API type "fake" in the process's registry, entered on first
// use, for flows built with the process's services (agent flows build theirs
// that way). Clients are cached for the process, so every test shares this one
// script: each adds its turns and reads the sends after those before it.
FakeScriptPtr ProcessScript();

}  // namespace flowmanager::testing
