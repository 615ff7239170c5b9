// The local time zone as the TZ environment variable selects it, and RFC 3339 texts.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <string>

namespace systemtool {

struct LocalZone {
  const date::time_zone* zone = nullptr;  // none: UTC
  std::string name;

  std::chrono::seconds OffsetAt(std::chrono::sys_seconds t) const;
  std::string Abbreviation(std::chrono::sys_seconds t) const;
};

// Read on each call, so a changed TZ counts at once.
LocalZone CurrentLocalZone();

// "2026-02-04T16:30:00+01:00", "Z" for a zero offset.
std::string Rfc3339(std::chrono::sys_seconds t, std::chrono::seconds offset);

}  // namespace systemtool
