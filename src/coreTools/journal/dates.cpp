/*
 * Writes moments as the texts the journal uses and reads RFC 3339 stamps back. For a WallTime,
 * LocalAt finds the UTC second and the local offset, and FieldsAt splits the two into calendar
 * fields for the writers. ParseRfc3339 instead keeps the offset written in the text, and LongForm
 * prints with it, without asking for the local zone. LongAt and Rfc3339 serve as the common
 * writers below the public functions.
 */
#include "coreTools/journal/dates.h"

#include <time.h>

#include <cstdio>

namespace journal {
namespace {

using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Named here, not by strftime: the window shell sets the process locale from the desktop,
// and the names in journal files stay English.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Indexed from 0, hence the `month - 1` at each use.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// The calendar fields of a moment as seen at an offset from UTC.
struct Fields {
  // These types match the conversions in the snprintf formats (%d, %u, %lld); change them
  // together.
  int year;
  unsigned month, day, weekday;
  long long hour, minute, second;
};

Fields FieldsAt(sys_seconds utc, seconds offset) {
  // Adding the offset makes the UTC calendar functions yield local fields.
  const sys_seconds local = utc + offset;
  // floor, not truncation, keeps moments before 1970 right: one second before the epoch is
  // 23:59:59 of the previous day, not a negative time.
  const sys_days day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(local - day);
  // c_encoding counts Sunday as 0, the order of kWeekdays.
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          std::chrono::weekday(day).c_encoding(),
          hms.hours().count(),
          hms.minutes().count(),
          hms.seconds().count()};
}

// "+0100", or "+01:00" with `colon`.
std::string OffsetText(seconds offset, bool colon) {
  // Seconds within the offset are dropped. The sign is split off first so that hours and minutes
  // are both positive: -19800 s is -330 minutes, written "-0530".
  const long long minutes = offset.count() / 60;
  const long long abs = minutes < 0 ? -minutes : minutes;
  char buf[48];
  std::snprintf(buf, sizeof buf, colon ? "%c%02lld:%02lld" : "%c%02lld%02lld",
                minutes < 0 ? '-' : '+', abs / 60, abs % 60);
  return buf;
}

struct Local {
  sys_seconds utc;
  seconds offset;
  std::string zone;
};

Local LocalAt(WallTime t) {
  // Rounds down, so `t` is never before `utc`; OpenedOnText relies on that for its fraction.
  const sys_seconds utc = std::chrono::floor<seconds>(t);
  const time_t secs = static_cast<time_t>(utc.time_since_epoch().count());
  // localtime_r alone keeps the zone it first read; tzset takes up a changed TZ.
  tzset();
  struct tm tm {};
  // A moment the C library cannot convert is shown in UTC instead of failing.
  if (localtime_r(&secs, &tm) == nullptr) return {utc, seconds{0}, "UTC"};
  // tm_gmtoff is in seconds east of UTC and includes daylight saving time.
  return {utc, seconds{tm.tm_gmtoff}, tm.tm_zone ? tm.tm_zone : ""};
}

std::string Rfc3339(sys_seconds utc, seconds offset) {
  const Fields f = FieldsAt(utc, offset);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", f.year, f.month, f.day,
                f.hour, f.minute, f.second);
  // "Z" stands for any zero offset, also in a zone that merely has none at that moment.
  return std::string(buf) + (offset == seconds{0} ? "Z" : OffsetText(offset, true));
}

std::string LongAt(sys_seconds utc, seconds offset) {
  const Fields f = FieldsAt(utc, offset);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d, %02lld:%02lld:%02lld ", kWeekdays[f.weekday],
                f.day, kMonths[f.month - 1], f.year, f.hour, f.minute, f.second);
  return buf + OffsetText(offset, false);
}

// Digits at `pos` of exactly `n` characters.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t n) {
  // Lets ParseRfc3339 ask for positions past the end of a short text and get nullopt.
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Set when the program's statics are initialised; the zero point of the "m=" value in
// OpenedOnText.
const auto kProcessStart = std::chrono::steady_clock::now();

}  // namespace

std::string EntryHeader(WallTime t) {
  const Local l = LocalAt(t);
  const Fields f = FieldsAt(l.utc, l.offset);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s, %02lld:%02lld:%02lld, %02u %s %04d", kWeekdays[f.weekday],
                f.hour, f.minute, f.second, f.day, kMonths[f.month - 1], f.year);
  // answer_parts.cpp finds entries by the start of this line, so change the two together.
  return "### Entry added: " + std::string(buf) + " (" + Rfc3339(l.utc, l.offset) + ")";
}

std::string LocalRfc3339(WallTime t) {
  const Local l = LocalAt(t);
  return Rfc3339(l.utc, l.offset);
}

std::string LocalDateTime(WallTime t) {
  const Local l = LocalAt(t);
  const Fields f = FieldsAt(l.utc, l.offset);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", f.year, f.month, f.day,
                f.hour, f.minute, f.second);
  return buf;
}

std::string LongLocal(WallTime t) {
  const Local l = LocalAt(t);
  return LongAt(l.utc, l.offset);
}

std::string OpenedOnText(WallTime t, std::chrono::steady_clock::time_point mono) {
  const Local l = LocalAt(t);
  std::string out = LocalDateTime(t);
  char buf[64];
  // Between 0 and 999999999, because l.utc was rounded down.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - l.utc).count();
  // A whole second gets no fraction. The test also ensures a digit other than 0, at which the loop
  // below stops: ".500000000" becomes ".5".
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string fraction = buf;
    while (fraction.back() == '0')
      fraction.pop_back();
    out += fraction;
  }
  out += " " + OffsetText(l.offset, false) + " " + l.zone;
  const double since = std::chrono::duration<double>(mono - kProcessStart).count();
  // The sign is always written; a `mono` from before kProcessStart gives a minus.
  std::snprintf(buf, sizeof buf, " m=%+.9f", since);
  return out + buf;
}

// Accepts only the strict form: capital T and Z, two-digit fields, and nothing after the offset. A
// fraction of a second is checked but not kept, as the stamp holds whole seconds.
std::optional<Stamp> ParseRfc3339(std::string_view s) {
  const auto year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const auto hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  // The digit tests must come first: once the seconds at 17 and 18 have parsed, the text has at
  // least 19 characters and the separators can be indexed.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(*year),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses days the month does not have, such as 30 February. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // 19 is the length of date, "T" and time, where a fraction or the offset begins.
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
      ++pos;
    // A point needs at least one digit after it.
    if (pos == start) return std::nullopt;
  }
  Stamp out;
  if (pos + 1 == s.size() && s[pos] == 'Z') {
    out.offset = seconds{0};
  } else {
    const auto oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    // The length comes first again: exactly six characters must remain, which makes s[pos] and
    // s[pos + 3] valid.
    if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || s[pos + 3] != ':' || !oh ||
        !om || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    // "-01:30" gives (3600 + 1800) * -1 = -5400 seconds.
    out.offset = seconds{(*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1)};
  }
  const sys_seconds local =
      sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) + seconds(*second);
  // The text holds local time, so the offset is taken away: 10:00 at +02:00 is 08:00 UTC.
  out.utc = local - out.offset;
  return out;
}

// Uses the stamp's own offset, so the text is the same whatever zone the machine is in.
std::string LongForm(const Stamp& s) {
  return LongAt(s.utc, s.offset);
}

}  // namespace journal
