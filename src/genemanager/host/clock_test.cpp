/*
 * Checks the week and text arithmetic on fixed dates, the registered functions against a clock
 * stopped at one moment, and the sleep on timers moved by hand. Expected local fields come from
 * ToLocalTime on that same moment, so the checks do not depend on the machine's time zone. The
 * replaced clock is shared by the whole process, so its test puts the system clock back at the
 * end.
 */
#include "genemanager/host/clock.h"

#include <gtest/gtest.h>

#include <future>

#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/testing/fake_call_test.h"

namespace genemanager::host {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ISOWeeksAroundTheTurnOfTheYear) {
  const struct {
    int y, m, d, week;
  } cases[] = {
      {2021, 1, 1, 53},                                        // a Friday: the last week of 2020
      {2022, 1, 1, 52},                                        // a Saturday
      {2023, 1, 1, 52},                                        // a Sunday
      {2026, 1, 1, 1},                                         // a Thursday
      {2024, 12, 30, 1},                                       // a Monday in week 1 of 2025
      {2020, 12, 31, 53}, {2021, 1, 4, 1},  {2016, 1, 3, 53},  // 2015 had 53 weeks
      {2025, 6, 15, 24},  {2000, 2, 29, 9},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ISOWeek(c.y, c.m, c.d), c.week) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Clock, RFC3339WithWholeSecondsAndTheOffset) {
  // Fields left out keep their defaults, so the offset is 0 and the first text ends in Z.
  LocalTime t{.year = 2025, .month = 3, .day = 7, .hour = 9, .minute = 5, .second = 1};
  EXPECT_EQ(RFC3339(t), "2025-03-07T09:05:01Z");
  t.utc_offset = 3600;
  EXPECT_EQ(RFC3339(t), "2025-03-07T09:05:01+01:00");
  t.utc_offset = -(9 * 3600 + 30 * 60);
  EXPECT_EQ(RFC3339(t), "2025-03-07T09:05:01-09:30");
}

WallTime FixedNewYear() {
  // 2021-01-01 12:00:00 UTC, a Friday.
  return WallTime(std::chrono::seconds(1609502400));
}

TEST(Clock, TheFunctionsReadOneLocalTime) {
  SetWallClockForTesting(FixedNewYear);
  auto trace = std::make_shared<DebugObject>();
  // The trace travels in the call's context, where getUnixTime finds it and writes the line
  // checked below.
  testing::FakeCall call(WithTextValue(base::Background(), kDebuggerKey, trace));
  auto modules = testing::HostModulesFor("/root");
  const LocalTime want = ToLocalTime(FixedNewYear());
  EXPECT_EQ(call.Invoke(*modules, "getUnixTime", {}), 1609502400);
  EXPECT_NE(trace->Log().find("(getUnixTime) timestamp=1609502400"), std::string::npos);
  EXPECT_EQ(call.Text(static_cast<std::uint32_t>(call.Invoke(*modules, "getSystemTime", {}))),
            RFC3339(want));
  const struct {
    const char* fn;
    int want;
  } fields[] = {{"getCurYear", want.year},
                {"getCurMonth", want.month},
                {"getCurDayInMonth", want.day},
                {"getCurHour", want.hour},
                {"getCurMinute", want.minute},
                {"getCurSecond", want.second},
                {"getCurDayOfYear", want.day_of_year},
                {"getCurWeek", ISOWeek(want.year, want.month, want.day)}};
  for (const auto& f : fields)
    EXPECT_EQ(call.Invoke(*modules, f.fn, {}), f.want) << f.fn;
  SetWallClockForTesting(nullptr);
}

TEST(Clock, SleepIsCappedAndEndsWithItsCall) {
  base::ManualTimers timers;
  auto ctx = base::WithTimers(base::Background(), timers);
  auto sleeping = std::async(std::launch::async, [&] { SleepFor(ctx, 1000); });
  // Waits until the sleeper has set its timer. Were the time advanced before that, the sleeper
  // would count its 300 s from 299 s on, and get() would hang.
  while (timers.pending() == 0)
    std::this_thread::yield();
  timers.Advance(299s);
  EXPECT_EQ(timers.pending(), 1u) << "a request of 1000 s sleeps 300 s";
  timers.Advance(1s);
  sleeping.get();

  auto [call, cancel] = base::WithCancel(ctx);
  auto cancelled = std::async(std::launch::async, [&, call = call] { SleepFor(call, 10); });
  // The cancel has to come after the timer was set, or the check that it is gone would prove
  // nothing.
  while (timers.pending() == 0)
    std::this_thread::yield();
  cancel();
  cancelled.get();
  EXPECT_EQ(timers.pending(), 0u) << "the sleep's timer goes with it";

  // Nobody advances the timers any more, so a sleep that set one would block here.
  SleepFor(ctx, 0);  // returns at once
}

}  // namespace
}  // namespace genemanager::host
