// The clock functions of genes, and the arithmetic behind them.
#include "genemanager/host/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "genemanager/host/host_call.h"
#include "genemanager/host_groups.h"

namespace genemanager {
namespace host {
namespace {

// Null selects the system clock. It is atomic because a test may swap it while other threads read
// the time.
std::atomic<WallTime (*)()> g_wall_clock{nullptr};

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DayOfYear(int year, int month, int day) {
  // Days before each month in a common year; the leap day is added from March on. 2024-12-30 is
  // 334 + 30 + 1 = 365.
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[month - 1] + day + (month > 2 && IsLeap(year) ? 1 : 0);
}

// 1 Monday ... 7 Sunday (Sakamoto's method).
int Weekday(int year, int month, int day) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count towards the year before, which puts the leap day at the end of the
  // counted year. For 2021-01-01 the sum is 2020 + 505 - 20 + 5 + 0 + 1 = 2511, and 2511 % 7 = 5,
  // a Friday.
  if (month < 3) year -= 1;
  const int sunday_based =
      (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
  // The formula gives 0 for Sunday, which ISO numbering places last.
  return sunday_based == 0 ? 7 : sunday_based;
}

// A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year.
int WeeksInYear(int year) {
  const int jan1 = Weekday(year, 1, 1);
  return jan1 == 4 || (jan1 == 3 && IsLeap(year)) ? 53 : 52;
}

LocalTime Now() {
  return ToLocalTime(WallNow());
}

}  // namespace

LocalTime ToLocalTime(WallTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  // localtime_r fills this local struct instead of a shared static one, so calls on several
  // threads do not disturb each other.
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  LocalTime local;
  local.unix_seconds = static_cast<std::int64_t>(seconds);
  // The C struct counts years from 1900, and months and days of the year from 0.
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  local.day_of_year = tm.tm_yday + 1;
  local.utc_offset = tm.tm_gmtoff;
  return local;
}

std::string RFC3339(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string out = text;
  if (t.utc_offset == 0) return out + "Z";
  // The sign is taken off first so that hours and minutes both come out positive: -34200 s is 570
  // minutes, printed as -09:30.
  const long minutes = (t.utc_offset < 0 ? -t.utc_offset : t.utc_offset) / 60;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", t.utc_offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + text;
}

int ISOWeek(int year, int month, int day) {
  // For 2021-01-01 this is (1 - 5 + 10) / 7 = 0, so the date belongs to the last week of 2020,
  // week 53. For 2024-12-30 it is (365 - 1 + 10) / 7 = 53, but 2024 has 52 weeks, so it is week 1
  // of the next year.
  const int week = (DayOfYear(year, month, day) - Weekday(year, month, day) + 10) / 7;
  if (week < 1) return WeeksInYear(year - 1);
  if (week > WeeksInYear(year)) return 1;
  return week;
}

WallTime WallNow() {
  // Loaded once, so the pointer tested is the pointer called.
  auto clock = g_wall_clock.load();
  return clock ? clock() : std::chrono::system_clock::now();
}

void SetWallClockForTesting(WallTime (*clock)()) {
  g_wall_clock.store(clock);
}

void SleepFor(const base::ContextPtr& ctx, std::uint32_t seconds) {
  if (seconds == 0) return;
  if (seconds > kMaxSleepSeconds) seconds = kMaxSleepSeconds;
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    void Set() {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    }
  };
  // Shared: the timer or the context may fire after the sleep is over.
  auto wake = std::make_shared<Wake>();
  base::Timers& timers = ctx->timers();
  const auto timer =
      timers.Schedule(timers.Now() + std::chrono::seconds(seconds), [wake] { wake->Set(); });
  // Both wakers set the flag under the mutex, so one that fires before the wait begins is not
  // missed.
  const auto ended = ctx->OnDone([wake] { wake->Set(); });
  {
    std::unique_lock lock(wake->mu);
    // The predicate also sends a spurious wake-up back to waiting.
    wake->cv.wait(lock, [&] { return wake->done; });
  }
  // Whichever waker did not fire is still registered and has to be withdrawn.
  timers.Cancel(timer);
  ctx->RemoveOnDone(ended);
}

}  // namespace host

void registerWASMUtilSystemHostFuncs(const HostContext&) {
  using host::Contained;
  using host::Put;
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  // Drops the failure text; the gene sees only the 0.
  const auto quiet = [](const std::string&) {};
  // A field of the local time now; 0 should anything fail.
  const auto field = [quiet](int host::LocalTime::*member) {
    // The clock is read anew on each call, so an hour and a minute fetched separately may fall on
    // either side of a full hour.
    return HostFunc([member, quiet](HostCall&) {
      return Contained<std::uint32_t>(
          0, [&] { return static_cast<std::uint32_t>(host::Now().*member); }, quiet);
    });
  };
  Put("getSystemTime", HostFunc([quiet](HostCall& c) {
        return Contained<std::uint32_t>(
            0, [&] { return host::ReturnText(c, host::RFC3339(host::Now())); }, quiet);
      }),
      "system", "");
  Put("getUnixTime", HostFunc([quiet](HostCall& c) {
        return Contained<std::int64_t>(
            0,
            [&] {
              // Read once, so the traced value and the answer agree.
              const std::int64_t now = host::Now().unix_seconds;
              host::TraceLog(c.context()).Line([&] {
                return "(getUnixTime) timestamp=" + std::to_string(now);
              });
              return now;
            },
            quiet);
      }),
      "system", "");
  Put("getCurHour", field(&host::LocalTime::hour), "system", "");
  Put("getCurMinute", field(&host::LocalTime::minute), "system", "");
  Put("getCurSecond", field(&host::LocalTime::second), "system", "");
  Put("getCurYear", field(&host::LocalTime::year), "system", "");
  Put("getCurMonth", field(&host::LocalTime::month), "system", "");
  Put("getCurDayInMonth", field(&host::LocalTime::day), "system", "");
  Put("getCurWeek", HostFunc([quiet](HostCall&) {
        return Contained<std::uint32_t>(
            0,
            [&] {
              // One reading supplies all three date parts, so they cannot straddle midnight.
              const host::LocalTime t = host::Now();
              return static_cast<std::uint32_t>(host::ISOWeek(t.year, t.month, t.day));
            },
            quiet);
      }),
      "system", "");
  Put("getCurDayOfYear", field(&host::LocalTime::day_of_year), "system", "");
  Put("systemSleep", HostFunc([quiet](HostCall& c, std::uint32_t seconds) {
        // This holds the calling thread for up to kMaxSleepSeconds.
        host::ContainedVoid([&] { host::SleepFor(c.context(), seconds); }, quiet);
      }),
      "system", "");
}

}  // namespace genemanager
