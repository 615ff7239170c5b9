// Reading the service's answers: a generate-content response as the shared
// chat records, finish reasons and error answers as the layer's errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/http/client.h"
#include "schemas/chat.h"

namespace gemini {

// The model name without a leading "models/".
std::string NormalizeModelName(std::string_view model);

// The native addresses; the key travels in the "x-goog-api-key" header, never
// in an address, so no error text, log line or metadata can carry it.
std::string GenerateContentURL(std::string_view native_base, std::string_view model);
std::string StreamGenerateContentURL(std::string_view native_base, std::string_view model);

// A status other than 200: 400 naming a missing model, a refused key or an
// overflow, 401/403 key, 404 model, 413 size, 429 and RESOURCE_EXHAUSTED rate
// limit (with the service's retry delay) or spent quota, 503 with its wait;
// else "gemini provider error: status=%d body=%s".
base::Error MapError(const platform::http::ResponseHead& head, std::string_view body);

// "STOP" "complete", "MAX_TOKENS" "max_tokens", the safety reasons
// "content_filtered", the tool-call faults "error", any other "other".
std::optional<std::string> MapFinishReason(std::string_view reason);

// One part of a candidate, as a message is made of it.
struct CandidatePart {
  std::string text;  // empty when the part is no text
  // The whole part, when its "functionCall" is an object.
  std::optional<base::Json> call_part;
  // "inlineData": base64 data and its type; empty when none.
  std::string inline_data;
  std::string inline_mime;
};

// The candidate's parts as CandidateToMessage makes a message of them.
base::Result<schemas::ChatMessage> PartsToMessage(std::string_view response_id,
                                                  std::vector<CandidatePart> parts,
                                                  std::size_t first_part = 0);
// The same into `m`, emptied before, whose buffers a stream reuses; the parts' texts are taken.
base::Status PartsIntoMessage(std::string_view response_id, std::vector<CandidatePart>& parts,
                              std::size_t first_part, schemas::ChatMessage& m);

// One event of a streamed answer, read straight from its text: a stream brings thousands a
// second. Texts that are not texts, numbers that are not whole and members of another kind count
// as absent.
struct StreamEvent {
  bool error = false;  // an "error" object stands in for the response
  std::optional<std::int64_t> error_code;
  std::optional<schemas::TokenUsage> usage;
  // The first candidate, when "candidates" is a list that has one.
  bool has_candidate = false;
  std::vector<CandidatePart> parts;
  std::size_t part_count = 0;
  std::string finish_reason;
  std::string response_id;
  std::string model_version;
  std::string block_reason;
};

// Fails for a text that is not JSON ("invalid JSON"), and for JSON that is no object.
base::Result<StreamEvent> ParseStreamEvent(std::string_view text);
// The same into `e`, which a stream keeps from one event to the next for its buffers.
base::Status ParseStreamEvent(std::string_view text, StreamEvent& e);

// The first candidate as an assistant message. Texts join into the content;
// once media appears, the message carries parts too. A function call keeps
// the whole part as its extra content, so it goes back as the service sent it.
// Every text part counts, white space too: a stream may send the blank
// between two words as a part of its own. `first_part` is the index of the
// candidate's first part in the whole response (a stream's earlier parts), so
// made-up call ids stay apart across the chunks of one response.
base::Result<schemas::ChatMessage> CandidateToMessage(std::string_view response_id,
                                                      const base::Json& candidate,
                                                      std::size_t first_part = 0);

// A whole response; `model` stands in when the response names none. No
// candidates means a blocked prompt or an empty answer.
base::Result<schemas::ChatResponse> ToChatResponse(const base::Json& response,
                                                   std::string_view model);

// "gemini prompt blocked: <reason>", or the empty-answer error.
base::Error PromptFeedbackError(const base::Json& response);
base::Error PromptBlockedError(std::string_view reason);

// The call's own id, else "gemini-call-<response id>-<part index>".
std::string ToolCallID(const base::Json* call, std::string_view response_id, std::size_t index);

}  // namespace gemini
