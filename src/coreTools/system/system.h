// The built-in MCP tool "system": host information, the current time, environment
// variables and sleep. Stateless; every subtool answers a text result, a refusal as a
// failure result. The flow engine calls SubtoolSysInfo, SubtoolTime and SubtoolSleep
// directly. The namespace is systemtool because "system" is the C library's function.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "schemas/items.h"

namespace systemtool {

// The tool record, descriptions filled in.
schemas::MCPTool SystemToolRecord();
// Adds the record to the default registries; a tool already registered under the name
// keeps its place.
void RegisterSystemTool();

// The tool function: arguments {"subtool", "params"}; `ctx` ends a sleep early.
base::Result<schemas::MCPToolResult> ToolSystemFunc(const base::Json& args,
                                                    const base::ContextPtr& ctx);

schemas::MCPToolResult SubtoolSysInfo(std::string_view params);
schemas::MCPToolResult SubtoolTime(std::string_view params);
schemas::MCPToolResult SubtoolEnv(std::string_view params);
schemas::MCPToolResult SubtoolSleep(const base::ContextPtr& ctx, std::string_view params);
schemas::MCPToolResult SleepUntil(const base::ContextPtr& ctx, std::string_view target);
const std::string& HelpText();

// The value of `key` in a params text, found by its quoted forms without decoding JSON.
std::string ExtractParamValue(std::string_view params, std::string_view key);

// Probes, with the sources as arguments so tests can point them at fixtures.
struct LoadAvg {
  std::array<double, 3> values{0, 0, 0};
  base::Status status;
};
LoadAvg GetLoadAvg(const std::string& path = "/proc/loadavg");
base::Result<std::uint64_t> GetFreeMemoryMB(const std::string& path = "/proc/meminfo");
base::Result<std::uint64_t> GetFreeDiskSpaceMB(const std::string& folder);

struct SysInfoSources {
  std::string loadavg = "/proc/loadavg";
  std::string meminfo = "/proc/meminfo";
  std::string root_dir;  // empty: free disk space "unknown"
};
std::string SysInfoText(const SysInfoSources& sources);

// The clock's forms at `now` in the zone the TZ environment variable selects.
struct TimeForms {
  std::int64_t unix_seconds = 0;
  std::string rfc3339;
  std::string human;
  std::string zone_name;  // TZ's zone, "Local" for the system default, "UTC" as fallback
};
TimeForms FormatTime(std::chrono::system_clock::time_point now);
std::string TimeText(std::string_view params, std::chrono::system_clock::time_point now);

// A duration rounded to whole seconds as "1h5m0s", "4m30s", "42s", "0s".
std::string DurationText(std::chrono::nanoseconds d);
std::string SecondsText(std::int64_t seconds);

// The target of an "until" text relative to `now`; none when no form accepts it.
struct UntilTarget {
  std::chrono::sys_seconds at;  // seconds, as targets may lie beyond the nanosecond range
  std::chrono::nanoseconds fraction{0};
  std::string rfc3339;  // the target in its own zone, whole seconds
};
std::optional<UntilTarget> ParseUntil(std::string_view text,
                                      std::chrono::system_clock::time_point now);

}  // namespace systemtool
