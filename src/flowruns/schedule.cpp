/*
 * Works out when a schedule rule is next due, and turns moments into RFC 3339 text and back. The
 * next run is found by walking calendar days in the rule's zone, building a wall-clock time on a
 * candidate day and converting it to an instant only then, so clock changes do not shift the time
 * of day. Rule times are read leniently, with 09:00 as the fallback. The zone helpers take null as
 * UTC, so a zone database without UTC does not stop the calculation. No state is kept between
 * calls.
 */
#include "flowruns/schedule.h"

#include <date/tz.h>

#include <charconv>
#include <cstdlib>

#include "base/text.h"
#include "base/utf8.h"

namespace flowruns {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using LocalTime = date::local_time<std::chrono::nanoseconds>;

// Hours or minutes beyond this are no time of day, however lenient; such a part keeps its
// default, as a number that does not parse does.
constexpr long long kMaxTimePart = 1'000'000;

// The leading decimal number of `text`, blanks and a sign before it allowed.
std::optional<long long> LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  // from_chars takes no leading plus, so the sign is read here.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // Reading ends at the first character that is no digit, so "15x" gives 15. A number too big for
  // long long fails in from_chars, and the bound keeps the later sums small: a million hours is
  // 3.6e18 nanoseconds, under the 9.2e18 that 64 bits hold.
  if (ec != std::errc() || end == first || value > kMaxTimePart) return std::nullopt;
  return negative ? -value : value;
}

struct TimeOfDay {
  long long hour = 9;
  long long minute = 0;
};

// Each side of the first colon falls back by itself: "x:30" gives 09:30, while "1430", without a
// colon, gives 09:00.
TimeOfDay ParseRuleTime(std::string_view text) {
  TimeOfDay out;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return out;
  if (auto h = LeadingNumber(text.substr(0, colon))) out.hour = *h;
  if (auto m = LeadingNumber(text.substr(colon + 1))) out.minute = *m;
  return out;
}

std::optional<date::year_month_day> ParseDate(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  const auto digits = [](std::string_view part, auto& out) {
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size();
  };
  if (!digits(text.substr(0, 4), y) || !digits(text.substr(5, 2), m) ||
      !digits(text.substr(8, 2), d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Null stands for UTC throughout.
LocalTime ToLocal(const date::time_zone* zone, WallTime t) {
  const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
  if (zone == nullptr) return LocalTime{ns.time_since_epoch()};
  return zone->to_local(date::sys_time<std::chrono::nanoseconds>{ns.time_since_epoch()});
}

// A skipped wall-clock time resolves to the end of the gap, a repeated one to its first
// occurrence.
WallTime ToSys(const date::time_zone* zone, LocalTime t) {
  if (zone == nullptr) return WallTime{t.time_since_epoch()};
  return WallTime{zone->to_sys(t, date::choose::earliest).time_since_epoch()};
}

std::chrono::seconds OffsetAt(const date::time_zone* zone, WallTime t) {
  if (zone == nullptr) return std::chrono::seconds{0};
  return zone->get_info(std::chrono::floor<std::chrono::seconds>(t)).offset;
}

}  // namespace

base::Status CheckTZ(std::string_view name) {
  const std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Ok();
  try {
    date::locate_zone(trimmed);
    return base::Ok();
  } catch (const std::exception&) {
    return base::Error("unknown time zone \"" + std::string(trimmed) +
                       "\": give an IANA zone name such as Europe/Berlin, or none for UTC");
  }
}

// The zone belongs to the database, so callers must not delete it. An unknown name falls through
// the empty handler to UTC, and null comes back only when UTC cannot be found either.
const date::time_zone* LoadTZ(std::string_view name) {
  const std::string_view trimmed = base::TrimSpace(name);
  try {
    if (!trimmed.empty()) return date::locate_zone(trimmed);
  } catch (const std::exception&) {
  }
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<WallTime> ComputeNextRun(WallTime now, const FlowScheduleRule& rule) {
  const date::time_zone* zone = LoadTZ(rule.timezone);
  const TimeOfDay tod = ParseRuleTime(rule.time);
  // The day is taken in the rule's zone: at 03:00 UTC on 6 March it is still 5 March in New York,
  // and a 23:00 run that evening is still ahead.
  const date::local_days today = std::chrono::floor<days>(ToLocal(zone, now));
  const auto start_date = ParseDate(rule.start_date);
  const date::local_days start_day = start_date ? date::local_days(*start_date) : today;
  const WallTime start_bound = ToSys(zone, LocalTime(start_day));

  // Added in local time, so 09:00 stays 09:00 over a clock change and 25:00 becomes 01:00 on the
  // next day.
  const auto wall_clock = [&](date::local_days d) {
    return LocalTime(d) + hours(tod.hour) + minutes(tod.minute);
  };
  // Strictly later than now, so asking again at the moment of a run gives the following one.
  const auto fits = [&](WallTime t) { return t > now && t >= start_bound; };
  const auto scan = [&](int count, auto&& on_day) -> std::optional<WallTime> {
    for (int i = 0; i < count; ++i) {
      const LocalTime local = wall_clock(today + days(i));
      // Tests the weekday after any rollover: Friday at 25:00 is Saturday 01:00, which a weekdays
      // rule skips.
      if (!on_day(date::weekday(std::chrono::floor<days>(local)))) continue;
      const WallTime t = ToSys(zone, local);
      if (fits(t)) return t;
    }
    return std::nullopt;
  };

  const std::string type = base::ToLowerASCII(base::TrimSpace(rule.type));
  if (type == "once") {
    const WallTime t = ToSys(zone, wall_clock(start_day));
    if (t > now) return t;
    return std::nullopt;
  }
  if (type == "daily") return scan(370, [](date::weekday) { return true; });
  if (type == "weekly") {
    // 7 and -7 give 0, which is Sunday in c_encoding; -1 stays -1 and matches no day.
    const int wanted = rule.day_of_week % 7;
    return scan(10,
                [wanted](date::weekday w) { return static_cast<int>(w.c_encoding()) == wanted; });
  }
  if (type == "weekdays") {
    return scan(10, [](date::weekday w) { return w != date::Saturday && w != date::Sunday; });
  }
  if (type == "monthly") {
    const unsigned n = static_cast<unsigned>(std::clamp(rule.day_of_month, 1, 31));
    const date::year_month_day now_day{today};
    // Months are added to a year and month without a day, so a short month shows up as an invalid
    // date and is passed over instead of carrying into the next: day 31 from April gives 31 May.
    const date::year_month first = now_day.year() / now_day.month();
    for (int k = 0; k <= 12; ++k) {
      const date::year_month_day day = (first + date::months(k)) / date::day(n);
      if (!day.ok()) continue;
      const WallTime t = ToSys(zone, wall_clock(date::local_days(day)));
      if (fits(t)) return t;
    }
  }
  return std::nullopt;
}

bool PastEndDate(WallTime now, const FlowScheduleRule& rule) {
  const auto end = ParseDate(rule.end_date);
  if (!end) return false;
  const WallTime midnight = ToSys(LoadTZ(rule.timezone), LocalTime(date::local_days(*end)));
  return now > midnight + hours(24);
}

std::string FormatInZone(WallTime t, const date::time_zone* zone) {
  const std::chrono::seconds offset = OffsetAt(zone, t);
  // The instant is moved by the offset and formatted as if it were UTC, then the real offset
  // replaces the Z: 08:00Z in Berlin in winter becomes 09:00:00 and +01:00.
  std::string text = base::FormatRfc3339Nano(t + offset);
  text.pop_back();  // the "Z" of the shifted time
  if (offset.count() == 0) return text + "Z";
  const long long minutes_east = std::llabs(offset.count()) / 60;
  char zone_text[16];
  std::snprintf(zone_text, sizeof zone_text, "%c%02lld:%02lld", offset.count() < 0 ? '-' : '+',
                minutes_east / 60, minutes_east % 60);
  return text + zone_text;
}

std::string FormatLocalSeconds(WallTime t) {
  return base::FormatRfc3339NanoLocal(std::chrono::floor<std::chrono::seconds>(t));
}

base::Result<WallTime> ParseRFC3339(std::string_view text) {
  const auto bad = [&] { return base::Error("invalid RFC 3339 time: " + base::Quote(text)); };
  // The shortest valid form, with a bare Z, has 20 characters, so the fixed positions below can be
  // read.
  if (text.size() < 20) return bad();
  const auto number = [&](std::size_t at, std::size_t len, int& out) {
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, out);
    return ec == std::errc() && end == text.data() + at + len;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!number(0, 4, y) || text[4] != '-' || !number(5, 2, mo) || text[7] != '-' ||
      !number(8, 2, d) || (text[10] != 'T' && text[10] != 't') || !number(11, 2, h) ||
      text[13] != ':' || !number(14, 2, mi) || text[16] != ':' || !number(17, 2, s)) {
    return bad();
  }
  const date::year_month_day ymd{date::year{y}, date::month(static_cast<unsigned>(mo)),
                                 date::day(static_cast<unsigned>(d))};
  // Second 60, a leap second, is let through and carries over in the sum: 23:59:60 is the next
  // midnight.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return bad();
  std::size_t i = 19;
  std::chrono::nanoseconds fraction{0};
  if (i < text.size() && text[i] == '.') {
    long long scale = 100'000'000;
    ++i;
    const std::size_t digits_start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The first digit is worth 100,000,000 ns and the next a tenth of that, so .12 adds
      // 120,000,000. From the tenth digit on the scale is 0 and digits are consumed without
      // effect.
      fraction += std::chrono::nanoseconds((text[i] - '0') * scale);
      scale /= 10;
    }
    if (i == digits_start) return bad();
  }
  std::chrono::minutes offset{0};
  const std::string_view zone = text.substr(i);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh = 0, om = 0;
    if (!number(i + 1, 2, oh) || !number(i + 4, 2, om) || oh > 23 || om > 59) return bad();
    offset = hours(oh) + minutes(om);
    if (zone[0] == '-') offset = -offset;
  } else {
    return bad();
  }
  // The local reading minus its offset gives UTC: 08:00+01:00 is 07:00Z.
  const auto local = date::sys_days(ymd) + hours(h) + minutes(mi) + std::chrono::seconds(s);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      (local - offset + fraction).time_since_epoch()));
}

}  // namespace flowruns
