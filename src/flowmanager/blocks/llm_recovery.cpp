/*
 * Turns a failed send into a wait or a connection, using nothing but its arguments. For a wait,
 * the typed service error is asked first, then the error text, then the caller's setting, and each
 * result is forced into the same range. The text is cut at its last keyword, read word by word as
 * a duration, and only if that fails scanned for numbers with units. For a connection, the checks
 * run from the most specific cause to the generic one.
 */
#include "flowmanager/blocks/llm_recovery.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "base/text.h"
#include "providers/clients/clients.h"

namespace flowmanager::blocks {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A service's wait of exactly one minute is its "no idea" answer, not a wait.
constexpr nanoseconds kUnknownServiceWait = std::chrono::minutes(1);

// For example 500 s becomes 300 s and 200 ms becomes 1 s.
nanoseconds Clamp(nanoseconds wait) {
  return std::clamp<nanoseconds>(wait, seconds(1), seconds(300));
}

bool IsTrimmed(char c) {
  static constexpr std::string_view kTrim = " ,.;:()[]{}<>\"'";
  return kTrim.find(c) != std::string_view::npos;
}

// The cast is needed because std::isspace is undefined for negative char values, which bytes
// outside ASCII can have.
bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Step 3 of the reading: digit runs with a one-letter unit after them.
nanoseconds SumNumberUnits(std::string_view rest) {
  nanoseconds total{0};
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && !IsDigit(rest[i]))
      ++i;
    if (i >= rest.size()) break;
    const std::size_t start = i;
    while (i < rest.size() && IsDigit(rest[i]))
      ++i;
    std::int64_t amount = 0;
    bool readable = i - start <= 18;
    for (std::size_t k = start; readable && k < i; ++k)
      amount = amount * 10 + (rest[k] - '0');
    if (!readable || amount <= 0) continue;
    while (i < rest.size() && rest[i] == ' ')
      ++i;
    // A number with nothing after it counts as seconds: "after 7" gives 7 s.
    if (i >= rest.size()) return total + seconds(amount);
    const char unit = rest[i];
    // The first letter decides, and the text is already in lower case, so "2 minutes and 30
    // seconds" gives 120 + 30 = 150 s.
    if (unit == 'm') {
      total += std::chrono::minutes(amount);
    } else if (unit == 'h') {
      total += std::chrono::hours(amount);
    } else {
      total += seconds(amount);
    }
    // Skips the rest of the unit word but stops at a digit, so that numbers written without a
    // space between them are both read.
    while (i < rest.size() && rest[i] != ' ' && !IsDigit(rest[i]))
      ++i;
  }
  return total;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only an "error" entry that is an object is looked into; a plain string there does not count,
// whatever it says.
bool MetadataSaysTooLarge(const providers::Metadata& metadata) {
  const auto error = metadata.find("error");
  if (error == metadata.end() || !error->second.is_object()) return false;
  for (const char* key : {"kind", "message"}) {
    const auto value = error->second.find(key);
    if (value != error->second.end() && value->is_string() &&
        clients::IsContextTooLargeMessage(value->get<std::string>())) {
      return true;
    }
  }
  return false;
}

}  // namespace

nanoseconds ExtractDurationFromText(std::string_view text) {
  const std::string lower = Lower(text);
  static constexpr std::array<std::string_view, 8> kKeywords = {
      "wait", "retry", "try again", "after", "cooldown", "reset", "resets", "until"};
  std::size_t at = std::string::npos;
  // The keyword that starts last wins. "reset" and "resets" start at the same place, so their
  // order in the list does not matter.
  for (std::string_view keyword : kKeywords) {
    const std::size_t found = lower.rfind(keyword);
    if (found != std::string::npos && (at == std::string::npos || found > at)) at = found;
  }
  if (at == std::string::npos) return nanoseconds{0};
  const std::string_view rest = std::string_view(lower).substr(at);

  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSpace(rest[i]))
      ++i;
    std::size_t end = i;
    while (end < rest.size() && !IsSpace(rest[end]))
      ++end;
    std::string_view field = rest.substr(i, end - i);
    while (!field.empty() && IsTrimmed(field.front()))
      field.remove_prefix(1);
    while (!field.empty() && IsTrimmed(field.back()))
      field.remove_suffix(1);
    // Only fields with a unit: a bare number is read by the pass below.
    if (!field.empty() && !IsDigit(field.back())) {
      // The first positive duration wins, as "20s" does once the full stop of "20s." is trimmed.
      // Words such as "minutes" do not parse and are passed over, which leaves "2 minutes" to the
      // scan for numbers.
      if (auto parsed = base::ParseDuration(field); parsed.ok() && *parsed > nanoseconds{0}) {
        return *parsed;
      }
    }
    i = end;
  }
  return SumNumberUnits(rest);
}

nanoseconds ParseRetryWait(const base::Error& error, std::int64_t retry_wait) {
  // An unknown or non-positive service wait does not end the search: control leaves this chain and
  // goes on to the error text.
  if (const auto* limited = clients::AsRateLimitError(error)) {
    if (limited->UntilReset() > nanoseconds{0} && limited->UntilReset() != kUnknownServiceWait) {
      return Clamp(limited->UntilReset());
    }
  } else if (const auto* unavailable = clients::AsServiceUnavailableError(error)) {
    if (unavailable->UntilReset() > nanoseconds{0} &&
        unavailable->UntilReset() != kUnknownServiceWait) {
      return Clamp(unavailable->UntilReset());
    }
  }
  if (const nanoseconds named = ExtractDurationFromText(error.message()); named > nanoseconds{0}) {
    return Clamp(named);
  }
  const std::int64_t bounded = std::clamp<std::int64_t>(retry_wait, 1, 300);
  return seconds(bounded);
}

bool IsContextWindowError(const base::Error& error, const providers::Metadata& metadata) {
  return error.Is(clients::ErrInputTooLarge) ||
         clients::IsContextTooLargeMessage(error.message()) || MetadataSaysTooLarge(metadata);
}

// The order decides when several checks match: a quota error is not treated as a rate limit, and
// an overflow reported through a rate-limit error still goes to the max-tokens connection.
TypeConnection ConnectionTypeForExecutionError(const base::Error& error,
                                               const providers::Metadata& metadata) {
  if (error.Is(clients::ErrInsufficientQuota)) return ConnectionTypeErrorInsufficientQuota;
  if (IsContextWindowError(error, metadata)) return ConnectionTypeErrorLLMMaxTokens;
  if (clients::AsRateLimitError(error) != nullptr ||
      clients::AsServiceUnavailableError(error) != nullptr) {
    return ConnectionTypeErrorRateLimit;
  }
  return ConnectionTypeErrorLLMGeneric;
}

}  // namespace flowmanager::blocks
