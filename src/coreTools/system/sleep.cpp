/*
 * Sleeps for a number of seconds or until a target time, and ends early when the call's context
 * does. SubtoolSleep reads the params and hands an "until" value to SleepUntil, which has
 * ParseUntil turn the text into a target and computes the span from the same now; both paths end
 * in Wait. ParseUntil walks the text with a Cursor passed to ReadDate and ReadTime, each
 * continuing where the last one stopped. Spans too long for a nanosecond count are capped, not
 * refused.
 */
#include <cctype>
#include <limits>
#include <thread>

#include "coreTools/system/system.h"
#include "coreTools/system/zone.h"

namespace systemtool {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

schemas::MCPToolResult Plain(std::string text) {
  return {schemas::MCPToolResultType::Text, std::move(text), "", ""};
}
schemas::MCPToolResult Failure(std::string text) {
  return {schemas::MCPToolResultType::Failure, std::move(text), "", ""};
}

// A left-to-right reader of the accepted time forms.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool End() const { return i_ == s_.size(); }
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  // Exactly `min`..`max` digits.
  std::optional<int> Digits(int min, int max) {
    int n = 0, v = 0;
    // Stops at max even when more digits follow; the caller's next Take or End check then refuses
    // them. Digits already read are not given back on failure.
    while (n < max && i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      v = v * 10 + (s_[i_++] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    return v;
  }
  // A point or comma and one or more digits, of which nine count.
  std::optional<std::chrono::nanoseconds> Fraction() {
    // No mark means no fraction, which is valid; a mark without digits is refused below.
    if (Peek() != '.' && Peek() != ',') return std::chrono::nanoseconds{0};
    ++i_;
    std::int64_t ns = 0;
    int n = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      if (n < 9) ns = ns * 10 + (s_[i_] - '0');
      ++n;
      ++i_;
    }
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" reads as 5 with n = 1, and eight more factors of ten give
    // 500000000.
    for (int k = n; k < 9; ++k)
      ns *= 10;
    return std::chrono::nanoseconds{ns};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
  std::chrono::nanoseconds fraction{0};
  bool has_seconds = false;
};

std::optional<TimeOfDay> ReadTime(Cursor& c) {
  TimeOfDay t;
  auto h = c.Digits(1, 2);
  if (!h || *h > 23 || !c.Take(':')) return std::nullopt;
  auto m = c.Digits(2, 2);
  if (!m || *m > 59) return std::nullopt;
  t.hour = *h;
  t.minute = *m;
  if (c.Take(':')) {
    auto sec = c.Digits(2, 2);
    if (!sec || *sec > 59) return std::nullopt;
    auto frac = c.Fraction();
    if (!frac) return std::nullopt;
    t.second = *sec;
    t.fraction = *frac;
    t.has_seconds = true;
  }
  return t;
}

std::optional<date::year_month_day> ReadDate(Cursor& c) {
  auto y = c.Digits(4, 4);
  if (!y || !c.Take('-')) return std::nullopt;
  auto m = c.Digits(2, 2);
  if (!m || !c.Take('-')) return std::nullopt;
  auto d = c.Digits(2, 2);
  if (!d) return std::nullopt;
  date::year_month_day ymd{date::year{*y}, date::month(static_cast<unsigned>(*m)),
                           date::day(static_cast<unsigned>(*d))};
  // Refuses days the calendar lacks, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

seconds SinceMidnight(const TimeOfDay& t) {
  return std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) + seconds(t.second);
}

// Leading blanks, a sign, digits; the rest ignored. None when no digit comes first or
// the number leaves the signed 64-bit range.
std::optional<std::int64_t> LeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  std::uint64_t v = 0;
  // The negative range reaches one further than the positive.
  const std::uint64_t limit =
      std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const unsigned digit = text[i] - '0';
    // Tested before multiplying, so v can't pass the limit. At the positive limit
    // 9223372036854775807, v = 922337203685477580 still accepts a 7, but an 8 lowers the bound to
    // 922337203685477579 and is refused.
    if (v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Waits until `span` has passed or the call's context ends; false when it ended first.
bool Wait(const base::ContextPtr& ctx, std::chrono::nanoseconds span) {
  if (span <= std::chrono::nanoseconds{0}) return true;
  const auto now = base::SteadyClock::now();
  // Comparing with the distance to the end of the clock avoids overflowing now + span.
  const auto until = span > base::TimePoint::max() - now ? base::TimePoint::max() : now + span;
  if (ctx) return !ctx->WaitUntil(until);
  std::this_thread::sleep_until(until);
  return true;
}

std::string Interrupted(const base::ContextPtr& ctx) {
  const auto cause = ctx ? ctx->Cause() : std::nullopt;
  return "Sleep interrupted: " + (cause ? cause->message() : std::string("context canceled"));
}

}  // namespace

std::optional<UntilTarget> ParseUntil(std::string_view text, Clock::time_point now) {
  const LocalZone local = CurrentLocalZone();
  {
    Cursor c(text);
    // Once a date has been read, an error later in the text refuses it outright; only text without
    // a date reaches the time-only form below.
    if (auto ymd = ReadDate(c)) {
      const bool t_sep = c.Take('T');
      if (!t_sep && !c.Take(' ')) return std::nullopt;
      auto tod = ReadTime(c);
      if (!tod) return std::nullopt;
      seconds offset{0};
      // A zone is read only after 'T' and a time with seconds; elsewhere it is left over and fails
      // the End check. Without one the offset stays 0, so a dated text means UTC, not the local
      // zone.
      if (t_sep && tod->has_seconds && !c.End()) {
        if (c.Take('Z')) {
        } else if (c.Peek() == '+' || c.Peek() == '-') {
          const bool negative = c.Peek() == '-';
          c.Take(c.Peek());
          auto oh = c.Digits(2, 2);
          if (!oh || *oh > 23 || !c.Take(':')) return std::nullopt;
          auto om = c.Digits(2, 2);
          if (!om || *om > 59) return std::nullopt;
          offset = std::chrono::hours(*oh) + std::chrono::minutes(*om);
          if (negative) offset = -offset;
        } else {
          return std::nullopt;
        }
      }
      if (!c.End()) return std::nullopt;
      // 17:00 at +01:00 is 16:00 UTC, so the offset is subtracted; Rfc3339 adds it back for
      // display.
      const sys_seconds at = date::sys_days(*ymd) + SinceMidnight(*tod) - offset;
      return UntilTarget{at, tod->fraction, Rfc3339(at, offset)};
    }
  }
  // Starts afresh, as the failed date attempt may have consumed digits.
  Cursor c(text);
  auto tod = ReadTime(c);
  if (!tod || !c.End()) return std::nullopt;
  const auto now_s = std::chrono::floor<seconds>(now);
  // Holds local wall-clock numbers in a UTC-based type, so that flooring to days gives the local
  // date.
  const auto local_now = now_s + local.OffsetAt(now_s);
  const auto today = std::chrono::floor<date::days>(local_now);
  const sys_seconds wall = today + SinceMidnight(*tod);
  sys_seconds at = wall;
  if (local.zone) {
    // The choice is needed because the plain conversion throws for times a clock change repeats or
    // skips; earliest takes the first of two.
    at = local.zone->to_sys(date::local_seconds{wall.time_since_epoch()}, date::choose::earliest);
  }
  if (at < now) at += std::chrono::hours(24);
  return UntilTarget{at, std::chrono::nanoseconds{0}, Rfc3339(at, local.OffsetAt(at))};
}

schemas::MCPToolResult SleepUntil(const base::ContextPtr& ctx, std::string_view target) {
  const auto now = Clock::now();
  const auto parsed = ParseUntil(target, now);
  if (!parsed) {
    return Failure("Could not parse time '" + std::string(target) +
                   "'. Use RFC3339 format (e.g., 2026-02-04T15:30:00Z) or time-only (e.g., 15:30)");
  }
  // Whole seconds and a fraction, as the span may exceed the nanosecond range.
  const auto now_s = std::chrono::floor<seconds>(now);
  std::int64_t secs = (parsed->at - now_s).count();
  // Either side may have the larger fraction: from 10.75s to 12.5s gives secs = 2 and ns =
  // -250000000, which the borrow below makes 1 and 750000000.
  std::int64_t ns = (parsed->fraction - (now - now_s)).count();
  if (ns < 0) {
    --secs;
    ns += 1'000'000'000;
  }
  // A target equal to now is refused as well.
  if (secs < 0 || (secs == 0 && ns == 0)) {
    return Failure("Target time '" + parsed->rfc3339 + "' is in the past (current time: " +
                   Rfc3339(now_s, CurrentLocalZone().OffsetAt(now_s)) + ")");
  }
  const std::string span = SecondsText(secs + (ns >= 500'000'000 ? 1 : 0));
  // One second is held back so that adding a fraction below a second can't overflow.
  const auto max_secs = std::chrono::duration_cast<seconds>(std::chrono::nanoseconds::max()) - 1s;
  const auto remaining = secs >= max_secs.count() ? std::chrono::nanoseconds::max()
                                                  : seconds(secs) + std::chrono::nanoseconds(ns);
  if (!Wait(ctx, remaining)) return Failure(Interrupted(ctx));
  return Plain("Slept until " + parsed->rfc3339 + " (duration: " + span + ")");
}

schemas::MCPToolResult SubtoolSleep(const base::ContextPtr& ctx, std::string_view params) {
  if (params.empty()) {
    return Failure(
        "Missing parameter. Provide 'seconds' for a duration or 'until' for a target time, "
        "e.g., {\"seconds\": 5} or {\"until\": \"2026-02-04T15:30:00Z\"}");
  }
  // "until" takes precedence when both keys are given.
  if (auto until = ExtractParamValue(params, "until"); !until.empty()) {
    return SleepUntil(ctx, until);
  }
  std::string text = ExtractParamValue(params, "seconds");
  if (text.empty()) {
    constexpr std::string_view kBare = "\"seconds\":";
    // An unquoted number: {"seconds": 5} leaves " 5}", cut at the brace and trimmed to "5".
    if (const auto at = params.find(kBare); at != std::string_view::npos) {
      auto rest = params.substr(at + kBare.size());
      rest = rest.substr(0, std::min(rest.find_first_of(",}"), rest.size()));
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
        rest.remove_prefix(1);
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
        rest.remove_suffix(1);
      text = std::string(rest);
    } else {
      // With no such key the whole text is read as the number, so plain "5" works.
      text = std::string(params);
    }
  }
  const auto n = LeadingInteger(text);
  if (!n) return Failure("Invalid 'seconds' parameter: " + text);
  if (*n < 0) return Failure("Seconds must be a non-negative integer");
  // Spans beyond the nanosecond range wait as long as the clock can count.
  const auto span =
      *n > std::chrono::duration_cast<seconds>(std::chrono::nanoseconds::max()).count()
          ? std::chrono::nanoseconds::max()
          : std::chrono::nanoseconds(seconds(*n));
  if (!Wait(ctx, span)) return Failure(Interrupted(ctx));
  return Plain("Slept for " + std::to_string(*n) + " seconds");
}

}  // namespace systemtool
