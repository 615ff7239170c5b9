/*
 * Turns a moment into Unix seconds, RFC3339 and a readable line in the zone TZ selects, and
 * durations into hour-minute-second text. FormatTime floors the time point, resolves the zone once
 * through CurrentLocalZone and derives the local forms from that one offset; TimeText then picks a
 * form by keyword or lists them together. The zone is resolved anew on each FormatTime call, so a
 * changed TZ takes effect at the next one.
 */
#include <cstdlib>

#include "coreTools/system/system.h"
#include "coreTools/system/zone.h"

namespace systemtool {

using std::chrono::seconds;
using std::chrono::sys_seconds;

std::chrono::seconds LocalZone::OffsetAt(sys_seconds t) const {
  return zone ? zone->get_info(t).offset : seconds{0};
}

std::string LocalZone::Abbreviation(sys_seconds t) const {
  return zone ? zone->get_info(t).abbrev : "UTC";
}

LocalZone CurrentLocalZone() {
  const char* tz = std::getenv("TZ");
  try {
    if (tz == nullptr) return {date::current_zone(), "Local"};
    // TZ set but empty means UTC, while an unset TZ takes the system zone above.
    if (*tz == '\0') return {nullptr, "UTC"};
    std::string name = tz;
    // POSIX allows a leading colon, as in ":Europe/Berlin"; the lookup needs the bare name.
    if (name.front() == ':') name.erase(0, 1);
    return {date::locate_zone(name), tz};
  } catch (const std::exception&) {
    // An unknown zone name or an unreadable zone database: the C library falls back
    // to UTC as well.
    return {nullptr, "UTC"};
  }
}

std::string Rfc3339(sys_seconds t, seconds offset) {
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", t + offset);
  if (offset == seconds{0}) return out + "Z";
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
  // The sign is split off first because / and % would both carry it: -150 minutes must give
  // "-02:30", not -2 and -30.
  const auto abs = minutes < 0 ? -minutes : minutes;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", minutes < 0 ? '-' : '+',
                static_cast<long long>(abs / 60), static_cast<long long>(abs % 60));
  return out + buf;
}

TimeForms FormatTime(std::chrono::system_clock::time_point now) {
  const auto t = std::chrono::floor<seconds>(now);
  const LocalZone local = CurrentLocalZone();
  const seconds offset = local.OffsetAt(t);
  TimeForms forms;
  forms.unix_seconds = t.time_since_epoch().count();
  forms.rfc3339 = Rfc3339(t, offset);
  forms.human = date::format("%A, %d %B %Y, %H:%M:%S ", t + offset) + local.Abbreviation(t);
  forms.zone_name = local.name;
  return forms;
}

std::string TimeText(std::string_view params, std::chrono::system_clock::time_point now) {
  const TimeForms forms = FormatTime(now);
  if (params.find("unix") != std::string_view::npos) return std::to_string(forms.unix_seconds);
  if (params.find("rfc3339") != std::string_view::npos) return forms.rfc3339;
  if (params.find("human") != std::string_view::npos) return forms.human;
  return "Current Time:\n- Unix Timestamp: " + std::to_string(forms.unix_seconds) +
         "\n- RFC3339: " + forms.rfc3339 + "\n- Human Readable: " + forms.human +
         "\n- Timezone: " + forms.zone_name;
}

schemas::MCPToolResult SubtoolTime(std::string_view params) {
  return {schemas::MCPToolResultType::Text, TimeText(params, std::chrono::system_clock::now()), "",
          ""};
}

std::string DurationText(std::chrono::nanoseconds d) {
  using std::chrono::nanoseconds;
  const auto whole = std::chrono::duration_cast<seconds>(d);
  // The cast truncates toward zero, so the rest keeps the sign of d: -1.5s gives -1s and -500ms,
  // then -2s.
  const nanoseconds rest = d - whole;
  seconds rounded = whole;
  if (rest >= std::chrono::milliseconds(500)) rounded += seconds{1};
  if (rest <= -std::chrono::milliseconds(500)) rounded -= seconds{1};
  return SecondsText(rounded.count());
}

std::string SecondsText(std::int64_t s) {
  if (s == 0) return "0s";
  std::string out = s < 0 ? "-" : "";
  // Negating in unsigned arithmetic stays defined for the smallest 64-bit value.
  const std::uint64_t u = s < 0 ? std::uint64_t(0) - std::uint64_t(s) : std::uint64_t(s);
  if (u >= 3600) out += std::to_string(u / 3600) + "h";
  // Minutes show whenever hours do, so 3600 gives "1h0m0s".
  if (u >= 60) out += std::to_string(u / 60 % 60) + "m";
  return out + std::to_string(u % 60) + "s";
}

}  // namespace systemtool
