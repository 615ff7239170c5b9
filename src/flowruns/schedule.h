// Flow schedules: the records of the schedule file, and when a rule runs next in its
// time zone.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace date {
class time_zone;
}

namespace flowruns {

using WallTime = std::chrono::system_clock::time_point;

inline constexpr std::string_view kScheduleFileName = "scheduled_flows.json";

struct FlowScheduleRule {
  std::string type;  // "once", "daily", "weekly", "monthly", "weekdays"
  std::string time;  // "HH:MM", read leniently
  int day_of_week = 0;
  int day_of_month = 0;
  std::string start_date;  // "YYYY-MM-DD"
  std::string end_date;
  std::string timezone;  // IANA name; empty or unknown: UTC
  // Members this version does not read, kept so that saving loses nothing a later
  // version wrote; null when there are none.
  base::OrderedJson unknown_members;

  base::OrderedJson ToJson() const;
  bool operator==(const FlowScheduleRule&) const = default;
};

struct FlowSchedule {
  std::string id;
  std::string flow_path;
  FlowScheduleRule rule;
  std::string start_prompt;
  long long max_runtime_secs = 0;
  int max_concurrent = 1;
  bool enabled = false;
  WallTime created_at{};
  WallTime updated_at{};
  std::optional<WallTime> last_run_at;
  std::optional<WallTime> next_run_at;
  base::OrderedJson unknown_members;  // as the rule's

  // Times in the local zone, the next run in the rule's zone; unknown members follow the
  // known ones, in byte order of their names.
  base::OrderedJson ToJson() const;
  // Fails on a member of the wrong type or a time that is not RFC 3339. Names match
  // without regard to case; the members no name matches are kept as unknown.
  static base::Result<FlowSchedule> FromJson(const base::Json& json);
  bool operator==(const FlowSchedule&) const = default;
};

// The schedule file's text: the records as an indented JSON array, no final newline.
std::string EncodeSchedules(const std::vector<FlowSchedule>& schedules);
// The records of a schedule file; null entries are kept as none. Fails when the text is
// not a JSON array of records, or holds more than `max_records` entries: those past it are
// let go as they are read, so a long file costs no more than the bound.
base::Result<std::vector<std::optional<FlowSchedule>>> DecodeSchedules(
    std::string_view text, std::size_t max_records = std::numeric_limits<std::size_t>::max());

// The zone of that name (trimmed); UTC when it is empty or the zone database lacks it.
const date::time_zone* LoadTZ(std::string_view name);
// Fails, naming it, for a zone that is not empty and that the zone database lacks: a new
// schedule with a misspelt zone would otherwise run on UTC without a word.
base::Status CheckTZ(std::string_view name);

// The first run time of the rule strictly after `now`; none when the rule has none within
// its scan (a year of days, ten days for weekly rules, thirteen months for monthly ones).
// A wall-clock time a clock change skips runs at the first moment after the gap; one it
// repeats, at its first occurrence.
std::optional<WallTime> ComputeNextRun(WallTime now, const FlowScheduleRule& rule);

// Whether `now` lies more than a day past the midnight that starts the rule's end date;
// false without an end date or with one that does not parse.
bool PastEndDate(WallTime now, const FlowScheduleRule& rule);

// RFC 3339 with up to nine fractional digits and the offset the zone has then ("Z" for
// zero); "2025-03-07T09:00:00+01:00".
std::string FormatInZone(WallTime t, const date::time_zone* zone);
// The same in whole seconds in the local zone.
std::string FormatLocalSeconds(WallTime t);
base::Result<WallTime> ParseRFC3339(std::string_view text);

}  // namespace flowruns
