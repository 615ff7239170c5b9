// The schedule records as JSON: the schedule file's members, in its order.
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "base/text.h"
#include "flowruns/schedule.h"

namespace flowruns {
namespace {

using base::Json;

base::Error WrongType(std::string_view key, std::string_view want) {
  return base::Error("schedule member \"" + std::string(key) + "\" is not " + std::string(want));
}

// Each reader leaves `out` as it is when the member is missing or null.
base::Status ReadText(const Json& json, std::string_view key, std::string& out) {
  const Json* v = base::FindKey(json, key);
  if (v == nullptr || v->is_null()) return base::Ok();
  if (!v->is_string()) return WrongType(key, "a text");
  out = v->get<std::string>();
  return base::Ok();
}

template <typename Int>
base::Status ReadInt(const Json& json, std::string_view key, Int& out) {
  const Json* v = base::FindKey(json, key);
  if (v == nullptr || v->is_null()) return base::Ok();
  // A fraction is refused rather than rounded, and so is 1.0, which the parser holds as a
  // floating-point number.
  if (!v->is_number_integer()) return WrongType(key, "an integer");
  const long long value = v->get<long long>();
  // For an int, 3000000000 fails here; without the test the cast below would silently change it.
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) {
    return WrongType(key, "an integer in range");
  }
  out = static_cast<Int>(value);
  return base::Ok();
}

base::Status ReadBool(const Json& json, std::string_view key, bool& out) {
  const Json* v = base::FindKey(json, key);
  if (v == nullptr || v->is_null()) return base::Ok();
  if (!v->is_boolean()) return WrongType(key, "a boolean");
  out = v->get<bool>();
  return base::Ok();
}

base::Status ReadTime(const Json& json, std::string_view key, std::optional<WallTime>& out) {
  std::string text;
  // A missing time must leave before the parse: ReadText would leave the text empty, and an empty
  // text is no RFC 3339 time.
  if (const Json* v = base::FindKey(json, key); v == nullptr || v->is_null()) return base::Ok();
  TRY(ReadText(json, key, text));
  out = TRY_WRAP("schedule member \"" + std::string(key) + "\"", ParseRFC3339(text));
  return base::Ok();
}

// For times that are not optional: a missing member leaves the caller's value, which in a fresh
// record is the clock's epoch.
base::Status ReadTime(const Json& json, std::string_view key, WallTime& out) {
  std::optional<WallTime> read;
  TRY(ReadTime(json, key, read));
  if (read) out = *read;
  return base::Ok();
}

// Must list the members that FromJson reads. One left out would be read and also kept as unknown,
// and AddUnknownMembers would then write the old value over the current one on saving.
constexpr std::array<std::string_view, 11> kScheduleKeys{
    "id",      "flowPath",  "rule",      "startPrompt", "maxRuntimeSecs", "maxConcurrent",
    "enabled", "createdAt", "updatedAt", "lastRunAt",   "nextRunAt"};
constexpr std::array<std::string_view, 7> kRuleKeys{
    "type", "time", "dayOfWeek", "dayOfMonth", "startDate", "endDate", "timezone"};

// The members of `object` that no known key names, ignoring case as the readers do, so a
// member read under another spelling is not written twice. Null when there are none.
base::OrderedJson UnknownMembers(const Json& object, std::span<const std::string_view> known) {
  // Starts as null and turns into an object at the first assignment, which is how a record without
  // extras stays null and compares equal to one built in code.
  base::OrderedJson out;
  for (const auto& [key, value] : object.items()) {
    const bool is_known = std::ranges::any_of(
        known, [&key](std::string_view k) { return base::EqualFoldASCII(k, key); });
    if (!is_known) out[key] = value;
  }
  return out;
}

// Runs after the known members are set, since an ordered object appends new names at its end.
void AddUnknownMembers(const base::OrderedJson& unknown, base::OrderedJson& out) {
  if (!unknown.is_object()) return;
  for (const auto& [key, value] : unknown.items())
    out[key] = value;
}

base::Result<FlowScheduleRule> RuleFromJson(const Json& json) {
  FlowScheduleRule r;
  // A null rule gives the default one, whose empty type has no next run.
  if (json.is_null()) return r;
  if (!json.is_object()) return WrongType("rule", "a record");
  r.unknown_members = UnknownMembers(json, kRuleKeys);
  TRY(ReadText(json, "type", r.type));
  TRY(ReadText(json, "time", r.time));
  TRY(ReadInt(json, "dayOfWeek", r.day_of_week));
  TRY(ReadInt(json, "dayOfMonth", r.day_of_month));
  TRY(ReadText(json, "startDate", r.start_date));
  TRY(ReadText(json, "endDate", r.end_date));
  TRY(ReadText(json, "timezone", r.timezone));
  return r;
}

}  // namespace

// Zero and empty members can be left out because a missing one reads back as that same default;
// day 0, Sunday, thus returns as 0. Type and time are written even when empty.
base::OrderedJson FlowScheduleRule::ToJson() const {
  base::OrderedJson out;
  out["type"] = type;
  out["time"] = time;
  if (day_of_week != 0) out["dayOfWeek"] = day_of_week;
  if (day_of_month != 0) out["dayOfMonth"] = day_of_month;
  if (!start_date.empty()) out["startDate"] = start_date;
  if (!end_date.empty()) out["endDate"] = end_date;
  if (!timezone.empty()) out["timezone"] = timezone;
  AddUnknownMembers(unknown_members, out);
  return out;
}

base::OrderedJson FlowSchedule::ToJson() const {
  base::OrderedJson out;
  out["id"] = id;
  out["flowPath"] = flow_path;
  out["rule"] = rule.ToJson();
  if (!start_prompt.empty()) out["startPrompt"] = start_prompt;
  out["maxRuntimeSecs"] = max_runtime_secs;
  // Written whatever its value: the default is 1, so leaving out a 0 would bring it back as 1.
  out["maxConcurrent"] = max_concurrent;
  out["enabled"] = enabled;
  out["createdAt"] = base::FormatRfc3339NanoLocal(created_at);
  out["updatedAt"] = base::FormatRfc3339NanoLocal(updated_at);
  if (last_run_at) out["lastRunAt"] = base::FormatRfc3339NanoLocal(*last_run_at);
  if (next_run_at) out["nextRunAt"] = FormatInZone(*next_run_at, LoadTZ(rule.timezone));
  AddUnknownMembers(unknown_members, out);
  return out;
}

// Stops at the first member that fails, so no half-read record is returned. Missing members keep
// the defaults of a new record: one concurrent run, disabled, no last or next run.
base::Result<FlowSchedule> FlowSchedule::FromJson(const Json& json) {
  if (!json.is_object()) return WrongType("schedule", "a record");
  FlowSchedule s;
  TRY(ReadText(json, "id", s.id));
  TRY(ReadText(json, "flowPath", s.flow_path));
  if (const Json* rule = base::FindKey(json, "rule")) s.rule = TRY(RuleFromJson(*rule));
  TRY(ReadText(json, "startPrompt", s.start_prompt));
  TRY(ReadInt(json, "maxRuntimeSecs", s.max_runtime_secs));
  TRY(ReadInt(json, "maxConcurrent", s.max_concurrent));
  TRY(ReadBool(json, "enabled", s.enabled));
  TRY(ReadTime(json, "createdAt", s.created_at));
  TRY(ReadTime(json, "updatedAt", s.updated_at));
  TRY(ReadTime(json, "lastRunAt", s.last_run_at));
  TRY(ReadTime(json, "nextRunAt", s.next_run_at));
  s.unknown_members = UnknownMembers(json, kScheduleKeys);
  return s;
}

std::string EncodeSchedules(const std::vector<FlowSchedule>& schedules) {
  // An explicit array, since a default value is null and an empty list would be written as null
  // instead of [].
  base::OrderedJson list = base::OrderedJson::array();
  for (const FlowSchedule& s : schedules)
    list.push_back(s.ToJson());
  return base::ToJsonTextIndented(list);
}

base::Result<std::vector<std::optional<FlowSchedule>>> DecodeSchedules(std::string_view text,
                                                                       std::size_t max_records) {
  // Far deeper than any record; a text nested past it is no schedule file.
  constexpr int kMaxDepth = 64;
  std::size_t entries = 0;
  bool too_deep = false;
  // Entries of the outer list past the bound are dropped as soon as they are read.
  const Json::parser_callback_t bound = [&](int depth, Json::parse_event_t event, Json&) {
    if (depth > kMaxDepth) too_deep = true;
    // Depth 1 is directly inside the outer list. An entry counts once, at its end event for an
    // object or array or at its value event for a scalar, nulls included.
    const bool entry_done = depth == 1 && (event == Json::parse_event_t::object_end ||
                                           event == Json::parse_event_t::array_end ||
                                           event == Json::parse_event_t::value);
    if (!entry_done) return !too_deep;
    // Returning false drops the entry from the tree; counting goes on, and the total past the
    // bound is what fails the call below.
    return ++entries <= max_records && !too_deep;
  };
  const Json json = Json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
  // Comes before the null test because the callback then refuses the outer list as well, and the
  // parser hands back null for a refused top value, which would pass as an empty file.
  if (too_deep) return base::Error("the schedule file is nested too deeply");
  if (json.is_discarded()) return base::Error("invalid JSON");
  if (entries > max_records) {
    return base::Error("the schedule file holds more than " + std::to_string(max_records) +
                       " schedules");
  }
  std::vector<std::optional<FlowSchedule>> out;
  if (json.is_null()) return out;
  if (!json.is_array()) return base::Error("the schedule file is not a list");
  for (const Json& item : json) {
    if (item.is_null()) {
      // An empty slot keeps the positions of the records after it.
      out.emplace_back();
      continue;
    }
    out.emplace_back(TRY(FlowSchedule::FromJson(item)));
  }
  return out;
}

}  // namespace flowruns
