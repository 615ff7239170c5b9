// The clock functions' arithmetic: local date and time fields, RFC 3339 text,
// ISO 8601 week numbers, and the bounded sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"

namespace genemanager::host {

using WallTime = std::chrono::system_clock::time_point;

struct LocalTime {
  std::int64_t unix_seconds = 0;
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int day_of_year = 0;  // 1 to 366
  long utc_offset = 0;  // seconds east of UTC
};

// `t` in the process's local time zone.
LocalTime ToLocalTime(WallTime t);

// Whole seconds with the offset as +hh:mm or -hh:mm, or Z when it is zero:
// 2025-03-07T09:05:01+01:00.
std::string RFC3339(const LocalTime& t);

// The week number of the ISO 8601 week date (weeks start on Monday; week 1
// holds the year's first Thursday), without the week-numbering year.
int ISOWeek(int year, int month, int day);

// The clock the clock functions read: the system clock unless a test set
// another (null restores the system clock).
WallTime WallNow();
void SetWallClockForTesting(WallTime (*clock)());

// The longest pause a gene may ask for.
inline constexpr std::uint32_t kMaxSleepSeconds = 300;

// Pauses for `seconds`, at most kMaxSleepSeconds, on the context's timers;
// returns early when the context ends, as the call is over then anyway.
void SleepFor(const base::ContextPtr& ctx, std::uint32_t seconds);

}  // namespace genemanager::host
