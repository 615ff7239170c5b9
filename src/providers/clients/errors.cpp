/*
 * Defines the shared error kinds and turns what a service answers into errors that callers can
 * tell apart. A wait asked for by the service travels as a typed detail, which AsRateLimitError
 * and AsServiceUnavailableError read back and on which IsServiceRefusal and ErrorKindName build.
 * The text helpers pull a message out of a refusal's body, read a Retry-After value and recognise
 * an oversized request by its wording. BuildFunctionMessage stands apart and wraps a tool result
 * for the model.
 */
#include <algorithm>
#include <array>
#include <cctype>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "providers/clients/clients.h"
#include "providers/clients/status_error.h"

namespace clients {

const base::ErrorKind ErrEmptyModelResponse{"empty model response"};
const base::ErrorKind ErrProviderNotAvailable{"provider is not available"};
const base::ErrorKind ErrAPIKeyInvalid{"API key is wrong or not set"};
const base::ErrorKind ErrModelNotFound{"model not found or unavailable"};
const base::ErrorKind ErrInsufficientQuota{
    "insufficient quota: check your plan and billing details"};
const base::ErrorKind ErrInputTooLarge{"input too large or context window exceeded"};
const base::ErrorKind ErrEOF{"EOF"};
const base::ErrorKind ErrReplyCutShort{"the reply was cut short"};
const base::ErrorKind ErrReplyTooLarge{"the reply is too large"};

namespace {

// The message of {"error": {"message": …}}, {"error": "…"}, {"message": …} or
// {"detail": "…"}, the forms the services answer a refusal with.
std::string ServiceMessage(std::string_view body) {
  // A body that is not a JSON object yields an empty text, which tells UnexpectedStatusError to
  // quote the body itself.
  auto parsed = base::ParseJson(body);
  if (!parsed.ok() || !parsed->is_object()) return "";
  const base::Json& j = *parsed;
  const auto text = [](const base::Json& object, const char* key) -> std::string {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
  };
  // An "error" that is text or an object settles the answer, even when that answer is empty. Any
  // other type falls through, so {"error": null, "message": "busy"} gives "busy".
  if (const auto error = j.find("error"); error != j.end()) {
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) return text(*error, "message");
  }
  if (std::string message = text(j, "message"); !message.empty()) return message;
  return text(j, "detail");
}

}  // namespace

base::Error UnexpectedStatusError(int status, std::string_view body) {
  // Enough of a body that is not one of the forms to recognise it, not a page of HTML.
  constexpr std::size_t kMaxPlainBody = 200;
  std::string said(base::TrimSpace(ServiceMessage(body)));
  if (said.empty()) {
    // The cut is made before trimming, so the limit counts leading blanks too, and the ellipsis
    // appears only when the body was longer than 200 bytes.
    said = std::string(base::TrimSpace(body.substr(0, std::min(body.size(), kMaxPlainBody))));
    if (body.size() > kMaxPlainBody) said += "…";
  }
  std::string text = "unexpected status code: " + std::to_string(status);
  // With nothing to quote the text ends at the number, as in "unexpected status code: 502".
  if (!said.empty()) text += ": " + said;
  return base::Error(std::move(text));
}

base::Error NewRateLimitError(std::chrono::nanoseconds wait) {
  return base::Error("rate limit reached, please wait " + base::FormatDuration(wait))
      .WithDetail(RateLimitError{wait});
}

base::Error NewServiceUnavailableError(std::chrono::nanoseconds wait) {
  return base::Error("service unavailable, please wait " + base::FormatDuration(wait))
      .WithDetail(ServiceUnavailableError{wait});
}

base::Error NewReplyCutShortError() {
  return base::Error(ErrReplyCutShort);
}

namespace {
// Carries no data; its presence on an error is the whole mark. Being local to this file, it can be
// set only through InsideStream.
struct InsideStreamDetail {};
}  // namespace

base::Error InsideStream(base::Error error) {
  // Wrapping keeps the inner error's details within reach, so ErrorKindName still reports
  // "rate_limit" for a marked rate limit.
  return base::Error::Wrap("the service ended the stream with an error", std::move(error))
      .WithDetail(InsideStreamDetail{});
}

bool IsServiceRefusal(const base::Error& error) {
  // The mark has to be looked for first: a marked error still carries its wait, and the test below
  // alone would call it a refusal.
  if (error.Detail<InsideStreamDetail>() != nullptr) return false;
  return AsRateLimitError(error) != nullptr || AsServiceUnavailableError(error) != nullptr;
}

const RateLimitError* AsRateLimitError(const base::Error& error) {
  return error.Detail<RateLimitError>();
}

const ServiceUnavailableError* AsServiceUnavailableError(const base::Error& error) {
  return error.Detail<ServiceUnavailableError>();
}

std::string_view ErrorKindName(const base::Error& error) {
  // The first match names the error, so the order is a ranking: an error that carries a wait is
  // named for it, whatever kind it also has.
  if (AsServiceUnavailableError(error) != nullptr) return "service_unavailable";
  if (AsRateLimitError(error) != nullptr) return "rate_limit";
  if (error.Is(ErrInsufficientQuota)) return "insufficient_quota";
  if (error.Is(ErrAPIKeyInvalid)) return "unauthorized";
  if (error.Is(ErrModelNotFound)) return "model_not_found";
  if (error.Is(ErrProviderNotAvailable)) return "provider_unavailable";
  return "provider_error";
}

std::optional<std::chrono::nanoseconds> ParseRetryAfterHeader(
    const platform::http::ResponseHead* response) {
  if (response == nullptr) return std::nullopt;
  std::string_view value;
  for (const auto& [name, v] : response->headers) {
    // Names are compared in canonical form, so "retry-after" matches as well. The first such
    // header decides, even when it is empty and another follows.
    if (platform::http::CanonicalHeaderName(name) == "Retry-After") {
      value = v;
      break;
    }
  }
  if (value.empty()) return std::nullopt;
  // Whole seconds: a sign, then digits.
  std::string_view digits = value;
  bool negative = false;
  // "+5" is read as 5 seconds and "-5" gives none. A lone sign leaves no digits and goes on to
  // ParseDuration.
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More seconds than a duration holds count as none, as does any value of 0 or less.
    constexpr std::uint64_t kMaxSeconds = std::chrono::nanoseconds::max().count() / 1'000'000'000;
    // With 64-bit nanoseconds the limit is 9223372036 seconds. Testing after each digit keeps the
    // sum below about ten times that, so it cannot wrap however many digits arrive, and the
    // conversion to nanoseconds at the return fits as well.
    std::uint64_t seconds = 0;
    for (char c : digits) {
      seconds = seconds * 10 + std::uint64_t(c - '0');
      if (seconds > kMaxSeconds) return std::nullopt;
    }
    if (negative || seconds == 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // Reached by values that are not plain digits, such as those with unit letters. Unreadable texts
  // and waits of zero or less count as no wait.
  auto d = base::ParseDuration(value);
  if (!d.ok() || d->count() <= 0) return std::nullopt;
  return *d;
}

bool IsContextTooLargeMessage(std::string_view text) {
  // The text is lowered before the search, so a phrase added here must be in lower case or it will
  // not match.
  static constexpr std::array<std::string_view, 12> kPhrases = {
      "context_length_exceeded", "context length exceeded", "maximum context length",
      "max context length",      "request too large",       "payload too large",
      "prompt is too long",      "too many tokens",         "token limit exceeded",
      "exceeds the model",       "input is too long",       "input too large",
  };
  // The cast is needed because isspace is undefined for a negative char, which a UTF-8 byte can
  // be; tolower below needs it for the same reason.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  if (text.empty()) return false;
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A phrase may stand anywhere in the text: "Error: Prompt is too long" matches through "prompt
  // is too long".
  return std::any_of(kPhrases.begin(), kPhrases.end(), [&](std::string_view phrase) {
    return lower.find(phrase) != std::string::npos;
  });
}

base::Result<std::pair<schemas::ChatMessage, std::string>> BuildFunctionMessage(
    std::string role, std::string function_name, base::Json* result, std::string tool_call_id) {
  // Checked before anything is changed, so a call that fails here leaves the caller's result as it
  // was.
  if (function_name.empty()) return base::Error("missing FunctionName in ToolResult");
  if (result != nullptr && result->is_object()) result->erase("structuredContent");
  std::string text;
  // An exception from writing the JSON becomes an ordinary error result, so callers have one way
  // of failure to handle.
  try {
    // A default Json is null, so an absent result is sent as the text null and not as an empty
    // content.
    text = base::ToJsonText(result != nullptr ? *result : base::Json());
  } catch (const std::exception& e) {
    return base::Error::Wrap("failed to marshal tool result", base::Error(e.what()));
  }
  schemas::ChatMessage message;
  message.role = std::move(role);
  message.name = std::move(function_name);
  // Copied, not moved, because the same text is also returned as the second half of the pair.
  message.content = text;
  message.tool_call_id = std::move(tool_call_id);
  return std::make_pair(std::move(message), std::move(text));
}

}  // namespace clients
