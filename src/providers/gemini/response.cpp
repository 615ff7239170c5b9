/*
 * Translates between the Gemini generate-content format and the program's own chat types: it
 * builds the request URLs, turns failed HTTP answers into the shared client errors, and turns
 * successful ones into chat messages. A whole answer goes through ToChatResponse, which reads the
 * first candidate, collects its parts and hands them to PartsIntoMessage, the step that fills the
 * message. That step works on already collected parts and takes the index of the first one, so
 * parts gathered in another way can use it too. Missing or mistyped JSON fields read as empty or
 * zero instead of failing.
 */
#include "providers/gemini/response.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "providers/clients/clients.h"
#include "providers/gemini/transform.h"
#include "schemas/base64.h"

namespace gemini {
namespace {

namespace http = platform::http;

bool Has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Percent-encodes every byte outside letters, digits and "-._~", so a model name stays a single
// path segment: "a/b" becomes "a%2Fb". UTF-8 text is encoded byte by byte.
std::string EscapeSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: bytes from 0x80 up would be negative in a signed char, which
  // std::isalnum does not accept and which would make the shift below index outside kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The model is normalised before it is escaped; the other way round, the slash in "models/" would
// already be "%2F" and the prefix would stay. The method is appended unescaped, which lets the
// streaming caller pass its query string along with it.
std::string ModelURL(std::string_view base, std::string_view model, std::string_view method) {
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  return std::string(base) + "/models/" + EscapeSegment(NormalizeModelName(model)) + ":" +
         std::string(method);
}

// Lookup that gives null both for a missing key and for a value that is not an object, so nested
// reads can be chained without checking each level's type.
const base::Json* Field(const base::Json& j, std::string_view key) {
  return j.is_object() ? base::FindKey(j, key) : nullptr;
}

// A missing usage object, a missing key or a number that is not an integer all count as 0.
std::int64_t Count(const base::Json* usage, std::string_view key) {
  const base::Json* v = usage ? Field(*usage, key) : nullptr;
  return v && v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

}  // namespace

// Trims first, so " models/x " also loses its prefix. Only one prefix is removed, and the match is
// case-sensitive.
std::string NormalizeModelName(std::string_view model) {
  model = base::TrimSpace(model);
  if (model.starts_with("models/")) model.remove_prefix(7);
  return std::string(model);
}

std::string GenerateContentURL(std::string_view native_base, std::string_view model) {
  return ModelURL(native_base, model, "generateContent");
}

std::string StreamGenerateContentURL(std::string_view native_base, std::string_view model) {
  return ModelURL(native_base, model, "streamGenerateContent?alt=sse");
}

namespace {

// What the error details of an answer say: the ErrorInfo reasons and the
// RetryInfo delay.
struct ErrorDetails {
  std::vector<std::string> reasons;
  // Set only for a delay above zero. An unset value lets MapError go on to the message text and
  // the Retry-After header.
  std::optional<std::chrono::nanoseconds> retry_delay;
};

ErrorDetails ReadDetails(const base::Json* details) {
  ErrorDetails out;
  if (details == nullptr || !details->is_array()) return out;
  for (const base::Json& detail : *details) {
    const std::string type = base::TextOf(Field(detail, "@type"));
    // Only the end of the type is compared, because "@type" carries a URL prefix before the
    // message name.
    if (type.ends_with("google.rpc.ErrorInfo")) {
      out.reasons.push_back(base::TextOf(Field(detail, "reason")));
    } else if (type.ends_with("google.rpc.RetryInfo")) {
      // A protobuf duration in JSON: seconds with an "s", such as "46s" or "0.5s".
      auto delay = base::ParseDuration(base::TrimSpace(base::TextOf(Field(detail, "retryDelay"))));
      // A zero, negative or unreadable delay is ignored. With several RetryInfo entries, the last
      // usable one wins.
      if (delay.ok() && delay->count() > 0) out.retry_delay = *delay;
    }
  }
  return out;
}

}  // namespace

// Decides mainly by HTTP status; the body refines 400 and 429 and is searched for a status name
// when the code alone settles nothing. A body that is not JSON leaves message, status and details
// empty, so the code still decides. Whatever matches nothing becomes a general error with the
// status and the quoted body.
base::Error MapError(const http::ResponseHead& head, std::string_view body) {
  std::string message;
  std::string status;
  ErrorDetails details;
  if (auto parsed = base::ParseJson(body); parsed.ok()) {
    if (const base::Json* error = Field(*parsed, "error"); error && error->is_object()) {
      // Lowered once here, so the phrases searched for below have to be written in lower case. The
      // status keeps its case, since it is compared as a fixed name.
      message = base::ToLowerASCII(base::TrimSpace(base::TextOf(base::FindKey(*error, "message"))));
      status = std::string(base::TrimSpace(base::TextOf(base::FindKey(*error, "status"))));
      details = ReadDetails(base::FindKey(*error, "details"));
    }
  }
  // Used when the body gives no delay: the Retry-After header, or else 60 seconds.
  auto wait = [&head] {
    return clients::ParseRetryAfterHeader(&head).value_or(std::chrono::seconds(60));
  };
  // The service's usual 429 says "You exceeded your current quota" and names
  // the wait until it takes requests again: a rate limit, not an empty account.
  auto rate_limit = [&] {
    // The delay is tested before the wording. A message with "quota" and a RetryInfo of "46s" is a
    // rate limit of 46 seconds; the same message without a delay is insufficient quota.
    if (details.retry_delay) return clients::NewRateLimitError(*details.retry_delay);
    if (Has(message, "quota") || Has(message, "billing"))
      return base::Error(clients::ErrInsufficientQuota);
    return clients::NewRateLimitError(wait());
  };
  switch (head.status) {
    case 400:
      // An invalid key comes with status 400 here, not only 401 or 403, so the ErrorInfo reason
      // has to be checked before the message is searched.
      if (std::ranges::find(details.reasons, "API_KEY_INVALID") != details.reasons.end())
        return base::Error(clients::ErrAPIKeyInvalid);
      if (Has(message, "model") && Has(message, "not found"))
        return base::Error(clients::ErrModelNotFound);
      // "The input token count (N) exceeds the maximum number of tokens allowed (M)."
      if (clients::IsContextTooLargeMessage(message) ||
          (Has(message, "input token count") && Has(message, "exceeds the maximum")))
        return base::Error(clients::ErrInputTooLarge);
      // A 400 that matched nothing goes on to the checks after the switch.
      break;
    case 401:
    case 403:
      return base::Error(clients::ErrAPIKeyInvalid);
    case 404:
      return base::Error(clients::ErrModelNotFound);
    case 413:
      return base::Error(clients::ErrInputTooLarge);
    case 429:
      return rate_limit();
    default:
      break;
  }
  // Catches exhaustion reported under another HTTP code. It stands before the 503 check, so a 503
  // with this status is treated as a rate limit and can use the delay from the body.
  if (status == "RESOURCE_EXHAUSTED") return rate_limit();
  if (head.status == 503) return clients::NewServiceUnavailableError(wait());
  return base::Error("gemini provider error: status=" + std::to_string(head.status) +
                     " body=" + std::string(clients::QuotedBody(body)));
}

// Names are compared exactly, after trimming. No reason, or the unspecified one, gives no value,
// which keeps "not finished or not told" apart from "other", the result for any name not listed
// here.
std::optional<std::string> MapFinishReason(std::string_view reason) {
  reason = base::TrimSpace(reason);
  static constexpr std::array<std::string_view, 6> kFiltered = {
      "SAFETY",       "BLOCKLIST",          "SPII",
      "IMAGE_SAFETY", "PROHIBITED_CONTENT", "IMAGE_PROHIBITED_CONTENT"};
  static constexpr std::array<std::string_view, 4> kFaults = {
      "TOO_MANY_TOOL_CALLS", "UNEXPECTED_TOOL_CALL", "MALFORMED_FUNCTION_CALL",
      "MISSING_THOUGHT_SIGNATURE"};
  if (reason.empty() || reason == "FINISH_REASON_UNSPECIFIED") return std::nullopt;
  if (reason == "STOP") return "complete";
  if (reason == "MAX_TOKENS") return "max_tokens";
  if (std::ranges::find(kFiltered, reason) != kFiltered.end()) return "content_filtered";
  if (std::ranges::find(kFaults, reason) != kFaults.end()) return "error";
  return "other";
}

// Takes the first of the three keys whose text is not blank and returns it untrimmed, so the
// service's own id is kept exactly. Otherwise it builds one from the response id and part index:
// "r1" and 4 give "gemini-call-r1-4". That id is stable for the same part, and distinct indexes
// keep parallel calls apart.
std::string ToolCallID(const base::Json* call, std::string_view response_id, std::size_t index) {
  if (call != nullptr)
    for (const char* key : {"id", "callId", "toolUseId"}) {
      const std::string id = base::TextOf(Field(*call, key));
      if (!base::TrimSpace(id).empty()) return id;
    }
  return "gemini-call-" + std::string(response_id) + "-" + std::to_string(index);
}

base::Result<schemas::ChatMessage> CandidateToMessage(std::string_view response_id,
                                                      const base::Json& candidate,
                                                      std::size_t first_part) {
  std::vector<CandidatePart> parts;
  const base::Json* content = Field(candidate, "content");
  const base::Json* list = content ? Field(*content, "parts") : nullptr;
  for (std::size_t i = 0; list && list->is_array() && i < list->size(); ++i) {
    const base::Json& part = (*list)[i];
    // Every part gets an entry, even one with nothing usable, so that positions here match those
    // in the answer; the built tool call ids depend on them.
    CandidatePart& p = parts.emplace_back();
    p.text = base::TextOf(Field(part, "text"));
    if (const base::Json* call = Field(part, "functionCall"); call && call->is_object())
      p.call_part = part;
    if (const base::Json* inline_data = Field(part, "inlineData")) {
      p.inline_data = base::TextOf(Field(*inline_data, "data"));
      p.inline_mime = base::TextOf(Field(*inline_data, "mimeType"));
    }
  }
  return PartsToMessage(response_id, std::move(parts), first_part);
}

base::Result<schemas::ChatMessage> PartsToMessage(std::string_view response_id,
                                                  std::vector<CandidatePart> candidate_parts,
                                                  std::size_t first_part) {
  schemas::ChatMessage m;
  TRY(PartsIntoMessage(response_id, candidate_parts, first_part, m));
  return m;
}

// Consumes candidate_parts: text, call parts and decoded bytes are moved into m. Text is added to
// the content m already holds. If inline data fails to decode, the error returns at once and m
// keeps the text and tool calls read so far, but gets no new content_parts.
base::Status PartsIntoMessage(std::string_view response_id,
                              std::vector<CandidatePart>& candidate_parts, std::size_t first_part,
                              schemas::ChatMessage& m) {
  m.role = "assistant";
  std::vector<schemas::ContentPart> parts;
  bool media = false;
  for (std::size_t i = 0; i < candidate_parts.size(); ++i) {
    CandidatePart& part = candidate_parts[i];
    if (!part.text.empty()) {
      // Has to come before the swap below, which leaves part.text empty.
      if (media) parts.push_back(schemas::NewTextPart(part.text));
      // A streamed chunk mostly holds one text part: it becomes the content without a copy.
      if (m.content.empty()) {
        m.content.swap(part.text);
      } else {
        m.content += part.text;
      }
    }
    if (part.call_part) {
      // Safe to dereference because CandidateToMessage sets call_part only when "functionCall" is
      // an object; other callers have to keep to that.
      const base::Json& call = *Field(*part.call_part, "functionCall");
      const base::Json* args = Field(call, "args");
      // call and args point into part.call_part, which the last field moves away. Braced
      // initialisers run in order, so the id, name and arguments are read before that;
      // extra_content has to stay last.
      m.tool_calls.push_back(schemas::ToolCall{
          .id = ToolCallID(&call, response_id, first_part + i),
          .type = "function",
          .function = {.name = base::TextOf(Field(call, "name")),
                       .arguments = NormalizeJSONBytes(
                           args && !args->is_null() ? base::ToJsonText(*args, base::HtmlEscape::kNo)
                                                    : "")},
          .extra_content = std::move(*part.call_part)});
    }
    if (part.inline_data.empty()) continue;
    auto bytes = schemas::DecodeBase64(part.inline_data);
    if (!bytes.ok()) return base::Error::Wrap("failed to decode Gemini inline data", bytes.error());
    const std::string mime(base::TrimSpace(part.inline_mime));
    if (mime.starts_with("image/")) {
      schemas::ContentPart p = schemas::NewImagePartFromData(std::move(*bytes), mime);
      p.image->is_generated = true;
      parts.push_back(std::move(p));
    } else if (mime.starts_with("audio/")) {
      // Drops the six characters of "audio/", so "audio/wav" is passed on as "wav".
      parts.push_back(schemas::NewAudioPart(std::move(*bytes), mime.substr(6)));
    } else {
      parts.push_back(schemas::NewDocumentPart(
          std::move(*bytes), mime.empty() ? "application/octet-stream" : mime, ""));
    }
    media = true;
  }
  if (!parts.empty()) {
    if (!m.content.empty() &&
        (parts.front().type != schemas::ContentTypeText || parts.front().text != m.content))
      parts.insert(parts.begin(), schemas::NewTextPart(m.content));
    m.content_parts = std::move(parts);
  }
  return base::Ok();
}

base::Error PromptFeedbackError(const base::Json& response) {
  const base::Json* feedback = Field(response, "promptFeedback");
  return PromptBlockedError(base::TextOf(feedback ? Field(*feedback, "blockReason") : nullptr));
}

// A named block reason gives its own message; without one the answer is just empty, which callers
// can recognise by the shared error.
base::Error PromptBlockedError(std::string_view reason) {
  reason = base::TrimSpace(reason);
  if (!reason.empty()) return base::Error("gemini prompt blocked: " + std::string(reason));
  return base::Error(clients::ErrEmptyModelResponse);
}

base::Result<schemas::ChatResponse> ToChatResponse(const base::Json& response,
                                                   std::string_view model) {
  if (!response.is_object()) return base::Error(clients::ErrEmptyModelResponse);
  const base::Json* candidates = Field(response, "candidates");
  // No candidates usually means the prompt itself was refused, so the prompt feedback is consulted
  // before the answer is called empty.
  if (!candidates || !candidates->is_array() || candidates->empty())
    return PromptFeedbackError(response);
  const std::string id = base::TextOf(Field(response, "responseId"));
  const std::string version = base::TextOf(Field(response, "modelVersion"));
  schemas::ChatMessage message = TRY(CandidateToMessage(id, candidates->front()));
  // Blank text counts as nothing, but a tool call or a media part alone is a valid answer.
  if (base::TrimSpace(message.content).empty() && message.tool_calls.empty() &&
      message.content_parts.empty())
    return base::Error(clients::ErrEmptyModelResponse);
  const base::Json* usage = Field(response, "usageMetadata");
  schemas::ChatResponse out;
  out.id = id;
  out.provider = "gemini";
  out.model_name = NormalizeModelName(version);
  // The version the service reports wins; the requested model is used only when that is blank. The
  // metadata keeps the reported version unnormalised.
  if (out.model_name.empty()) out.model_name = NormalizeModelName(model);
  out.model_response.metadata = {{"response_id", id}, {"model_version", version}};
  out.model_response.message = std::move(message);
  out.model_response.token_usage.prompt_tokens = Count(usage, "promptTokenCount");
  out.model_response.token_usage.response_tokens = Count(usage, "candidatesTokenCount");
  out.model_response.token_usage.total_tokens = Count(usage, "totalTokenCount");
  out.model_response.finish_reason =
      MapFinishReason(base::TextOf(Field(candidates->front(), "finishReason")));
  return out;
}

}  // namespace gemini
