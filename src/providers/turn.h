// The conversational turn every dialect adapter performs, written once: the
// turn's input, the shaped history, one streamed request under the turn's own
// deadlines, the stored answer and the last-turn metadata. What differs
// between dialects is data (TurnDialect); the request itself comes from the
// adapter's ChatStream.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timers.h"
#include "providers/clients/clients.h"
#include "providers/llm_provider.h"
#include "providers/sessions/sessions.h"
#include "schemas/chat.h"

namespace providers {

// A response header that goes into the "ratelimit" metadata.
struct RateLimitHeader {
  std::string header;  // "X-Ratelimit-Remaining-Tokens"
  std::string key;     // "tokens_remaining"
  // Read as a decimal integer (0 when it is not one); else kept as text.
  bool integer = true;
};

// How a dialect's turn differs from the others'.
struct TurnDialect {
  // "provider" in the metadata of a finished or failed turn.
  std::string provider;
  std::string request_id_header = "X-Request-Id";
  // Read when the first header is absent; none when empty.
  std::string request_id_fallback_header;
  std::vector<RateLimitHeader> rate_limit_headers;
  // Whether a header counts only when it has a value (else when present).
  bool rate_limit_needs_value = false;
  // Whether a finished turn records "response": {}.
  bool response_key = true;
  // Whether a failed open reports "insufficient_quota" and "rate_limited" as
  // finish reasons, or always "error".
  bool failed_open_reasons = true;
  // Where "usage" comes from: the stream (StreamUsage), or nowhere.
  enum class Usage { kStream, kNone } usage = Usage::kStream;
};

// A stream that learned the token usage of its answer.
class StreamUsage {
 public:
  virtual ~StreamUsage() = default;
  virtual std::optional<schemas::TokenUsage> Usage() const = 0;
};

// The deadlines of a turn and the clock they run on.
struct TurnLimits {
  std::chrono::nanoseconds turn = std::chrono::seconds(600);
  // Renewed by every received chunk; it also bounds the wait for the headers.
  std::chrono::nanoseconds idle = std::chrono::seconds(120);
  std::chrono::nanoseconds transcription = std::chrono::seconds(300);
  base::Timers* timers = nullptr;  // the system's when null
};

// Prepares the streamed request of a turn; nothing is sent before Open.
using OpenStream = std::function<base::Result<std::unique_ptr<clients::ChatStream>>(
    const base::ContextPtr& ctx, const schemas::ChatParams& params)>;

// Answers a turn without a model request (a transcript of the user's audio):
// none goes on with the request, a text is the answer, an error fails the turn.
using AnswerFirst = std::function<std::optional<base::Result<std::string>>(
    const base::ContextPtr& ctx, const std::vector<schemas::ChatMessage>& history)>;

// The turn of one client, run on the caller's session. The client's own
// state is only its running latency averages, behind a lock that is never
// held across a request.
class ChatTurns {
 public:
  ChatTurns(TurnDialect dialect, std::string model, Metadata initial, OpenStream open,
            TurnLimits limits = {}, AnswerFirst answer_first = {});

  // A new conversation whose metadata is the client's before any turn.
  base::Result<ChatSession> NewSession(const std::string& system_prompt) const;

  // The request of the session's next turn: its shaped history, its tools and
  // its overrides.
  static schemas::ChatParams NextRequest(const ChatSession& session);

  // The turn runs under `ctx` and the turn's own deadlines, whichever ends first.
  SendMessageResult SendMessage(const base::ContextPtr& ctx, ChatSession& session,
                                const std::string& role, const std::string& content,
                                const std::vector<schemas::ToolResult*>& tool_results);

 private:
  static base::Status AppendInput(ChatSession& session, const std::string& role,
                                  const std::string& content,
                                  const std::vector<schemas::ToolResult*>& tool_results);
  base::Timers& timers() const;
  SendMessageResult FailOpen(ChatSession& session, base::Error error) const;
  Metadata Finished(const clients::ChatStream& stream, const std::string& finish_reason,
                    double ttft_ms, double duration_ms);

  const TurnDialect dialect_;
  const std::string model_;
  const Metadata initial_;
  const OpenStream open_;
  const TurnLimits limits_;
  const AnswerFirst answer_first_;

  // Guards the running averages.
  mutable std::mutex mu_;
  double ema_ttft_ = 0;
  double ema_duration_ = 0;
};

}  // namespace providers
