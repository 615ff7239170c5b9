// The date-time texts of journals: entry headers, listings and the "opened on" headings.
// Local time follows the TZ environment variable, as the C library reads it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace journal {

using WallTime = std::chrono::system_clock::time_point;

// "### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)".
std::string EntryHeader(WallTime t);
// "2026-12-13T13:50:15+01:00": whole seconds, local offset ("Z" at UTC).
std::string LocalRfc3339(WallTime t);
// "2026-12-13 13:50:15" in local time.
std::string LocalDateTime(WallTime t);
// "Sunday, 13 December 2026, 13:50:15 +0100" in local time.
std::string LongLocal(WallTime t);
// "2026-12-13 13:50:15.5 +0100 CET m=+12.000000001": local time, then the seconds since
// the process started.
std::string OpenedOnText(WallTime t, std::chrono::steady_clock::time_point mono);

// A date-time with the offset it carries.
struct Stamp {
  std::chrono::sys_seconds utc;
  std::chrono::seconds offset{0};
};
// "2026-12-13T13:50:15Z" or with "+01:00"; a fraction of seconds is accepted and dropped.
std::optional<Stamp> ParseRfc3339(std::string_view text);
// The long form in the stamp's own offset.
std::string LongForm(const Stamp& s);

}  // namespace journal
