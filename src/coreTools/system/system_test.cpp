/*
 * Checks the system tool against fixtures, fixed moments and the machine's own commands. Load and
 * memory parsing run on files in a TempDir; time and host facts are compared with what date, df,
 * nproc and similar commands print through Shell, so those must be installed. TZ and the other
 * variables set here belong to the whole process, so these tests must not run side by side in its
 * threads. Sleep cases use refusals, zero spans or an ended context, so none really waits.
 */
#include "coreTools/system/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "registrymanager/registries.h"

namespace systemtool {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using schemas::MCPToolResultType;

// Gives the command's standard output without trailing newlines, ready to compare with one line of
// text. The exit status isn't looked at, so a failing command shows up only through its output.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// Sets TZ (or unsets it with nullopt) for one scope and restores the old value.
class ScopedTZ {
 public:
  explicit ScopedTZ(std::optional<std::string> value) {
    // The old value is copied before setenv, since the pointer from getenv may not outlive the
    // change. An absent TZ stays nullopt, so the destructor can tell unset from set but empty.
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value)
      setenv("TZ", value->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ~ScopedTZ() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place and so needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "systemtool-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& text) const {
    const auto p = path_ / name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned. A second write under the same name replaces the first.
    std::ofstream(p) << text;
    return p.string();
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::string Line(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  // A marker instead of an empty string, so a missing line can't pass for an empty value.
  return "<missing " + prefix + ">";
}

TEST(SystemParams, ExtractsQuotedValuesWithoutDecodingJson) {
  struct Case {
    std::string params, key, want;
  } cases[] = {
      {R"({"name": "PATH"})", "name", "PATH"},
      {R"({"name":"HOME"})", "name", "HOME"},
      {R"({'name': 'USER'})", "name", "USER"},
      {R"({'name':'LANG'})", "name", "LANG"},
      {R"({"name": ""})", "name", ""},
      {R"({"name": "a\"b"})", "name", "a\\"},            // no escapes: ends at the first quote
      {R"({"name": "open, 'name': 'x'})", "name", "x"},  // unclosed: the next pattern wins
      {R"({"seconds": 5})", "seconds", ""},
      {"", "name", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractParamValue(c.params, c.key), c.want) << c.params;
}

TEST(SystemProbes, ReadLoadAndMemoryFromFixtures) {
  TempDir dir;
  auto load = GetLoadAvg(dir.Write("loadavg", "0.52 0.60 1.00 2/345 6789\n"));
  EXPECT_TRUE(load.status.ok());
  EXPECT_EQ(load.values, (std::array<double, 3>{0.52, 0.6, 1}));
  // Two fields are too few, so even the readable ones are dropped; with three, as in the next
  // case, a bad one costs only its own value.
  load = GetLoadAvg(dir.Write("short", "0.5 0.6\n"));
  EXPECT_TRUE(load.status.ok());
  EXPECT_EQ(load.values, (std::array<double, 3>{0, 0, 0}));
  load = GetLoadAvg(dir.Write("bad", "x 0.6 1.5\n"));
  EXPECT_EQ(load.values, (std::array<double, 3>{0, 0.6, 1.5}));
  load = GetLoadAvg(dir.path() + "/missing");
  EXPECT_FALSE(load.status.ok());

  // The first case has MemAvailable after MemFree and still uses it: 8388608 / 1024 = 8192. 3073
  // kB rounds down to 3. An unreadable MemAvailable line gives way to a later one, then to
  // MemFree.
  struct Case {
    std::string meminfo;
    std::uint64_t want;
  } cases[] = {
      {"MemTotal: 16000000 kB\nMemFree: 2048 kB\nMemAvailable: 8388608 kB\n", 8192},
      {"MemTotal: 16000000 kB\nMemFree:     3073 kB\n", 3},
      {"MemAvailable: lots kB\nMemAvailable: 5120 kB\n", 5},
      {"MemAvailable: lots kB\nMemFree: 1024 kB\n", 1},
      {"MemTotal: 16000000 kB\n", 0},
  };
  for (const auto& c : cases) {
    auto mb = GetFreeMemoryMB(dir.Write("meminfo", c.meminfo));
    ASSERT_TRUE(mb.ok()) << c.meminfo;
    EXPECT_EQ(*mb, c.want) << c.meminfo;
  }
  EXPECT_FALSE(GetFreeMemoryMB(dir.path() + "/missing").ok());
  EXPECT_FALSE(GetFreeDiskSpaceMB(dir.path() + "/missing").ok());
}

TEST(SystemSysInfo, AgreesWithTheSystemCommands) {
  TempDir dir;
  // The load may change while the test runs, so it is sampled on both sides of the call and either
  // reading is accepted.
  const std::string before = Shell("cut -d' ' -f1-3 /proc/loadavg");
  const std::string text = SysInfoText({.root_dir = dir.path()});
  const std::string after = Shell("cut -d' ' -f1-3 /proc/loadavg");
  const std::string df = Shell("df -B1 --output=avail " + dir.path() + " | tail -1");

  EXPECT_TRUE(text.starts_with("System Information:\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
  EXPECT_EQ(Line(text, "- Operating System: "), "linux");
  EXPECT_EQ(Line(text, "- Architecture: "), Shell("dpkg --print-architecture"));
  EXPECT_EQ(Line(text, "- Hostname: "), Shell("hostname"));
  // nproc counts the processors available to this process, which may be fewer than those
  // installed.
  EXPECT_EQ(Line(text, "- Number of CPUs: "), Shell("nproc"));

  // The kernel writes two decimals, such as 0.60, while the report prints 0.6; reading and
  // printing each number again brings the sample into the report's form. The default stream
  // precision of six digits is enough for loads below 10000.
  auto as_shown = [](const std::string& fields) {
    std::istringstream in(fields);
    std::string out;
    for (double v; in >> v;) {
      std::ostringstream s;
      s << v;
      out += (out.empty() ? "" : " ") + s.str();
    }
    return "[" + out + "]";
  };
  const std::string load = Line(text, "- System Load: ");
  EXPECT_TRUE(load == as_shown(before) || load == as_shown(after)) << load << " vs " << before;

  const std::string disk = Line(text, "- Free Disk Space (Orlune Root): ");
  ASSERT_TRUE(disk.ends_with(" MB")) << disk;
  const long long shown = std::stoll(disk);
  const long long by_df = std::stoll(df) >> 20;
  // Other processes write to the same disk between the two measurements.
  EXPECT_LE(std::llabs(shown - by_df), 256) << disk << " vs df " << by_df;

  // An empty root isn't probed at all, though GetFreeDiskSpaceMB itself would take an empty folder
  // as "/".
  const std::string no_root = SysInfoText({});
  EXPECT_EQ(Line(no_root, "- Free Disk Space (Orlune Root): "), "unknown");
  EXPECT_EQ(Line(SysInfoText({.loadavg = dir.path() + "/missing"}), "- System Load: "), "[0 0 0]");
  EXPECT_EQ(Line(SysInfoText({.meminfo = dir.path() + "/missing"}), "- Free Memory: "), "0 MB");
}

TEST(SystemTime, FormsAgreeWithDateUnderTwoZones) {
  // A winter and a summer moment, so both offsets of each zone are seen.
  for (const std::int64_t secs : {1770219000LL, 1784208600LL}) {
    // The extra 750ms must be cut off, not rounded up, or the seconds would be one too high.
    const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(secs) + 750ms;
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
      // The shell inherits TZ, so date and FormatTime work in the same zone.
      ScopedTZ tz(std::string{zone});
      const std::string at = "LC_ALL=C date -d @" + std::to_string(secs) + " ";
      const TimeForms forms = FormatTime(now);
      EXPECT_EQ(forms.unix_seconds, secs);
      // Neither zone has a zero offset at these moments, where date would print +00:00 and Rfc3339
      // a Z.
      EXPECT_EQ(forms.rfc3339, Shell(at + "+%Y-%m-%dT%H:%M:%S%:z")) << zone;
      EXPECT_EQ(forms.human, Shell(at + "'+%A, %d %B %Y, %H:%M:%S %Z'")) << zone;
      EXPECT_EQ(forms.zone_name, zone);
      EXPECT_EQ(TimeText(R"({"format": "human"})", now), forms.human);
      EXPECT_EQ(TimeText(R"({"format": "rfc3339"})", now), forms.rfc3339);
      // Keywords are looked for anywhere in the text, not in parsed JSON, and unix is tried first.
      EXPECT_EQ(TimeText("unix or human", now), std::to_string(secs));
      EXPECT_EQ(TimeText("", now), "Current Time:\n- Unix Timestamp: " + std::to_string(secs) +
                                       "\n- RFC3339: " + forms.rfc3339 + "\n- Human Readable: " +
                                       forms.human + "\n- Timezone: " + zone);
    }
  }
}

TEST(SystemTime, ZoneNamesAndUtcOffsets) {
  const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(1770219000);
  {
    ScopedTZ tz(std::nullopt);
    // Only the name is checked, as the offset depends on the machine's zone.
    EXPECT_EQ(FormatTime(now).zone_name, "Local");
  }
  // The two reach UTC by different routes: the empty value is caught before the lookup, the
  // unknown name makes the lookup throw.
  for (const char* utc : {"", "Nowhere/Bogus"}) {
    ScopedTZ tz(std::string{utc});
    const TimeForms forms = FormatTime(now);
    EXPECT_EQ(forms.zone_name, "UTC") << utc;
    EXPECT_EQ(forms.rfc3339, "2026-02-04T15:30:00Z") << utc;
    EXPECT_EQ(forms.human, "Wednesday, 04 February 2026, 15:30:00 UTC") << utc;
  }
  ScopedTZ tz(std::string{"Asia/Kolkata"});
  EXPECT_EQ(FormatTime(now).rfc3339, "2026-02-04T21:00:00+05:30");
}

TEST(SystemEnv, LooksUpVariablesExactly) {
  setenv("SYSTEMTOOL_EMPTY", "", 1);
  setenv("SYSTEMTOOL_SET", "a=b c", 1);
  unsetenv("SYSTEMTOOL_UNSET");
  const std::string missing =
      "Missing 'name' parameter. Provide the environment variable name in params, e.g., "
      "{\"name\": \"PATH\"}";
  // An unset variable is a normal text answer, and one set to nothing shows as "NAME="; only a
  // missing or empty name is a failure. The lower-case name must not match the upper-case
  // variable.
  struct Case {
    std::string params;
    MCPToolResultType type;
    std::string want;
  } cases[] = {
      {R"({"name": "SYSTEMTOOL_SET"})", MCPToolResultType::Text, "SYSTEMTOOL_SET=a=b c"},
      {R"({'name': 'SYSTEMTOOL_SET'})", MCPToolResultType::Text, "SYSTEMTOOL_SET=a=b c"},
      {R"({"name": "SYSTEMTOOL_EMPTY"})", MCPToolResultType::Text, "SYSTEMTOOL_EMPTY="},
      {R"({"name": "systemtool_set"})", MCPToolResultType::Text,
       "Environment variable 'systemtool_set' is not set."},
      {R"({"name": "SYSTEMTOOL_UNSET"})", MCPToolResultType::Text,
       "Environment variable 'SYSTEMTOOL_UNSET' is not set."},
      {R"({"name": ""})", MCPToolResultType::Failure, missing},
      {"", MCPToolResultType::Failure, missing},
  };
  for (const auto& c : cases) {
    const auto r = SubtoolEnv(c.params);
    EXPECT_EQ(r.type, c.type) << c.params;
    EXPECT_EQ(r.val, c.want) << c.params;
  }
}

TEST(SystemSleep, RefusalsAndZeroAnswerAtOnce) {
  const auto ctx = base::Background();
  // "0.9" is read up to the point and gives 0. The twenty-digit number leaves the signed 64-bit
  // range and is refused like "abc". In the case with both keys, the past "until" is refused
  // although "seconds" alone would have succeeded.
  struct Case {
    std::string params;
    MCPToolResultType type;
    std::string want;
  } cases[] = {
      {R"({"seconds": "0"})", MCPToolResultType::Text, "Slept for 0 seconds"},
      {R"({"seconds": 0})", MCPToolResultType::Text, "Slept for 0 seconds"},
      {"0.9", MCPToolResultType::Text, "Slept for 0 seconds"},
      {R"({"seconds": "-1"})", MCPToolResultType::Failure,
       "Seconds must be a non-negative integer"},
      {R"({"seconds": "abc"})", MCPToolResultType::Failure, "Invalid 'seconds' parameter: abc"},
      {R"({"seconds": "99999999999999999999"})", MCPToolResultType::Failure,
       "Invalid 'seconds' parameter: 99999999999999999999"},
      {"", MCPToolResultType::Failure,
       "Missing parameter. Provide 'seconds' for a duration or 'until' for a target time, "
       "e.g., {\"seconds\": 5} or {\"until\": \"2026-02-04T15:30:00Z\"}"},
      {R"({"seconds": "0", "until": "2001-01-01T00:00:00Z"})", MCPToolResultType::Failure,
       "Target time '2001-01-01T00:00:00Z' is in the past (current time: "},
      {R"({"until": "tomorrow"})", MCPToolResultType::Failure,
       "Could not parse time 'tomorrow'. Use RFC3339 format (e.g., 2026-02-04T15:30:00Z) or "
       "time-only (e.g., 15:30)"},
  };
  for (const auto& c : cases) {
    const auto r = SubtoolSleep(ctx, c.params);
    EXPECT_EQ(r.type, c.type) << c.params;
    // Compared by prefix, because the message for a past target ends with the current time.
    EXPECT_TRUE(r.val.get<std::string>().starts_with(c.want)) << c.params << ": " << r.val;
  }
}

TEST(SystemSleep, EndsWithTheCallsContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the calls, so each must return at once; without the context check the first
  // would sleep for more than a day. The year 2999 also takes the path where the span exceeds the
  // nanosecond range and is capped.
  cancel();
  for (const char* params : {R"({"seconds": 100000})", R"({"until": "2999-01-01T00:00:00Z"})"}) {
    const auto r = SubtoolSleep(ctx, params);
    EXPECT_EQ(r.type, MCPToolResultType::Failure) << params;
    EXPECT_EQ(r.val, "Sleep interrupted: context canceled") << params;
  }
}

TEST(SystemSleep, ParsesTheUntilForms) {
  ScopedTZ tz(std::string{"Europe/Berlin"});
  // 2026-02-04 15:30:00 UTC, 16:30 in Berlin.
  const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(1770219000);
  // A dated text without a zone is read as UTC although TZ is Berlin, and a time alone is read in
  // Berlin. Zones are refused after a blank separator and after a time alone. The twelve-digit
  // fraction is accepted, but rfc3339 shows whole seconds only.
  struct Case {
    std::string text;
    std::string want;  // empty: refused
  } cases[] = {
      {"2026-02-04T17:00:00Z", "2026-02-04T17:00:00Z"},
      {"2026-02-04T17:00:00+01:00", "2026-02-04T17:00:00+01:00"},
      {"2026-02-04T17:00:00.123456789123-02:30", "2026-02-04T17:00:00-02:30"},
      {"2026-02-04T17:00:00,5Z", "2026-02-04T17:00:00Z"},
      {"2026-02-04T17:00:00", "2026-02-04T17:00:00Z"},
      {"2026-02-04 17:00:00", "2026-02-04T17:00:00Z"},
      {"2026-02-04T17:00", "2026-02-04T17:00:00Z"},
      {"2026-02-04 15:30", "2026-02-04T15:30:00Z"},
      {"2026-02-04T7:05", "2026-02-04T07:05:00Z"},
      {"17:00:00", "2026-02-04T17:00:00+01:00"},
      {"16:29", "2026-02-05T16:29:00+01:00"},  // just passed: tomorrow
      {"2026-02-30T10:00:00Z", ""},
      {"2026-02-04T24:00", ""},
      {"2026-02-04 17:00Z", ""},
      {"2026-02-04T17:00:00.Z", ""},
      {"17:00:00+01:00", ""},
      {"5pm", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto target = ParseUntil(c.text, now);
    if (c.want.empty()) {
      EXPECT_FALSE(target) << c.text;
    } else {
      ASSERT_TRUE(target) << c.text;
      EXPECT_EQ(target->rfc3339, c.want) << c.text;
    }
  }
  const auto tomorrow = ParseUntil("16:29", now);
  EXPECT_EQ(DurationText(tomorrow->at - now), "23h59m0s");
  const auto fraction = ParseUntil("2026-02-04T15:30:00.5Z", now);
  EXPECT_EQ(fraction->at, now);
  EXPECT_EQ(fraction->fraction, 500ms);
  // A signed 64-bit nanosecond count from 1970 ends in 2262; counting in seconds reaches this year
  // without overflow.
  const auto far = ParseUntil("2999-01-01T00:00:00Z", now);
  EXPECT_EQ(far->rfc3339, "2999-01-01T00:00:00Z");
}

TEST(SystemSleep, DurationTextRoundsHalvesAway) {
  // 499ms is dropped and 500ms adds a second, also on top of a larger value: 4m29.5s becomes
  // 4m30s. There is no day unit, so 24h stays in hours with zero minutes and seconds.
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},
      {499ms, "0s"},
      {500ms, "1s"},
      {42s + 499ms, "42s"},
      {4min + 29s + 500ms, "4m30s"},
      {1h + 5min, "1h5m0s"},
      {24h, "24h0m0s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DurationText(c.d), c.want) << c.d.count();
}

TEST(SystemTool, DispatchesOnTheSubtool) {
  const auto ctx = base::Background();
  // Refusals come back as results of type Failure inside a successful Result, so value() holds for
  // them too.
  auto call = [&](base::Json args) { return ToolSystemFunc(args, ctx).value(); };
  auto help = call({{"subtool", "help"}});
  EXPECT_EQ(help.type, MCPToolResultType::Text);
  // Pins the help text by length, so an edit that changes its size needs this number changed as
  // well.
  EXPECT_EQ(help.val.get<std::string>().size(), 843u);
  EXPECT_TRUE(help.val.get<std::string>().starts_with("Available System Subtools:\n\n1. sysinfo"));
  // Names are case-sensitive; an absent subtool and one that isn't a string are both reported with
  // an empty name.
  for (const base::Json& args :
       {base::Json{{"subtool", "Help"}}, base::Json::object(), base::Json{{"subtool", 3}}}) {
    const auto r = call(args);
    EXPECT_EQ(r.type, MCPToolResultType::Failure) << args;
    const std::string name = args.contains("subtool") && args["subtool"].is_string()
                                 ? args["subtool"].get<std::string>()
                                 : "";
    EXPECT_EQ(r.val, "Unknown subtool: " + name + ". Use 'help' to list available subtools.");
  }
  // params that arrive as an object count as absent
  auto env = call({{"subtool", "env"}, {"params", {{"name", "PATH"}}}});
  EXPECT_EQ(env.type, MCPToolResultType::Failure);
  auto sleep = call({{"subtool", "sleep"}, {"params", {{"seconds", 0}}}});
  // The object isn't read, so this is the answer to empty params, not a sleep of zero seconds.
  EXPECT_TRUE(sleep.val.get<std::string>().starts_with("Missing parameter."));
  EXPECT_EQ(call({{"subtool", "env"}, {"params", R"({"name": "PATH"})"}}).val,
            std::string("PATH=") + std::getenv("PATH"));
  EXPECT_TRUE(call({{"subtool", "sysinfo"}}).val.get<std::string>().starts_with("System"));
}

TEST(SystemTool, RecordRegistersOnce) {
  const schemas::MCPTool tool = SystemToolRecord();
  EXPECT_EQ(tool.name, "system");
  EXPECT_EQ(tool.title, "System Tool");
  EXPECT_TRUE(tool.read_only && tool.idempotent && !tool.destructive && !tool.open_world);
  ASSERT_EQ(tool.params.size(), 2u);
  EXPECT_EQ(tool.params[0].string_enum,
            (std::vector<std::string>{"sysinfo", "time", "env", "sleep", "help"}));
  EXPECT_TRUE(tool.params[0].required);
  EXPECT_FALSE(tool.params[1].required);
  EXPECT_TRUE(tool.init_tool().ok());

  registrymanager::Registries registries;
  EXPECT_TRUE(registries.RegisterTool(tool));
  schemas::MCPTool other = tool;
  other.title = "Other";
  // The second tool has the same name and is refused; the title below shows that the first one
  // stayed.
  EXPECT_FALSE(registries.RegisterTool(other));
  registries.tool_registry.With([](auto& m) { EXPECT_EQ(m.at("system").title, "System Tool"); });
}

}  // namespace
}  // namespace systemtool
