/*
 * Pins down the schedule rules at their edges. One table asks for the next run from a given moment
 * and compares it as text in the rule's zone; other tests cover the end date, the reading of times
 * and malformed files, and the schedule file's exact shape. The file tests first set the process's
 * local zone to Berlin, because the written creation, update and last-run times depend on it, and
 * put the old setting back afterwards. Expected runs are spelt out with their offsets, so an
 * hour's error at a clock change shows up.
 */
#include "flowruns/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/golden.h"
#include "flowruns/testing/fixture.h"

namespace flowruns {
namespace {

using testing::At;

// The next run as the schedule file writes it, in the rule's zone; "none" for none.
std::string Next(std::string_view now, const FlowScheduleRule& rule) {
  // Formats with the zone the rule was computed in, so one comparison checks both the instant and
  // the offset; an unknown zone shows as UTC in both.
  const auto next = ComputeNextRun(At(now), rule);
  return next ? FormatInZone(*next, LoadTZ(rule.timezone)) : "none";
}

FlowScheduleRule Rule(std::string type, std::string time, std::string zone = "") {
  FlowScheduleRule r;
  r.type = std::move(type);
  r.time = std::move(time);
  r.timezone = std::move(zone);
  return r;
}

// 2025-03-01 is a Saturday. Europe/Berlin springs forward on 2025-03-30 at 02:00 and falls
// back on 2025-10-26 at 03:00; America/New_York on 2025-03-09 at 02:00 and 2025-11-02 at 02:00.
TEST(ComputeNextRun, TableInThreeZones) {
  // Runs at 09:00 UTC. From Wednesday 5 March the scan covers the 5th to the 14th, so a start on
  // Friday the 14th is reached while one on Saturday the 15th is a day too far.
  auto weekly = [](int day, std::string start = "") {
    FlowScheduleRule r = Rule("weekly", "09:00");
    r.day_of_week = day;
    r.start_date = std::move(start);
    return r;
  };
  // Day numbers go in raw, as the clamp to 1 to 31 is under test: 0 gives the 1st, 40 the 31st.
  auto monthly = [](int day, std::string zone = "") {
    FlowScheduleRule r = Rule("monthly", "09:00", std::move(zone));
    r.day_of_month = day;
    return r;
  };
  auto starting = [](FlowScheduleRule r, std::string start) {
    r.start_date = std::move(start);
    return r;
  };
  // The clock-change rows trace through like this: at 00:30Z on 26 October Berlin reads 02:30 for
  // the first time. The rule's 02:30 resolves to that same instant, which is not later than now,
  // so the 27th is next; the second 02:30, at 01:30Z, is not considered. In spring, 02:30 on 30
  // March resolves to 01:00Z, which is 03:00 summer time, and asking at that moment gives the
  // 31st.
  const struct {
    const char* what;
    const char* now;
    FlowScheduleRule rule;
    const char* next;
  } cases[] = {
      // Strictly after now.
      {"a second before", "2025-03-05T08:29:59Z", Rule("daily", "08:30"), "2025-03-05T08:30:00Z"},
      {"at the moment itself", "2025-03-05T08:30:00Z", Rule("daily", "08:30"),
       "2025-03-06T08:30:00Z"},
      {"Berlin, a second before", "2025-03-05T07:59:59Z", Rule("daily", "09:00", "Europe/Berlin"),
       "2025-03-05T09:00:00+01:00"},
      {"Berlin, at the moment", "2025-03-05T08:00:00Z", Rule("daily", "09:00", "Europe/Berlin"),
       "2025-03-06T09:00:00+01:00"},
      {"New York, its today is UTC's yesterday", "2025-03-06T03:00:00Z",
       Rule("daily", "23:00", "America/New_York"), "2025-03-05T23:00:00-05:00"},
      // Weekdays over a weekend.
      {"Friday after the time", "2025-03-07T10:00:00Z", Rule("weekdays", "09:00"),
       "2025-03-10T09:00:00Z"},
      {"Saturday", "2025-03-08T08:00:00Z", Rule("weekdays", "09:00"), "2025-03-10T09:00:00Z"},
      {"New York Friday evening to Monday, across the clock change", "2025-03-07T23:00:00Z",
       Rule("weekdays", "17:00", "America/New_York"), "2025-03-10T17:00:00-04:00"},
      // Weekly days.
      {"Sunday is 0", "2025-03-05T12:00:00Z", weekly(0), "2025-03-09T09:00:00Z"},
      {"7 is Sunday too", "2025-03-05T12:00:00Z", weekly(7), "2025-03-09T09:00:00Z"},
      {"-7 is Sunday", "2025-03-05T12:00:00Z", weekly(-7), "2025-03-09T09:00:00Z"},
      {"-1 is no day", "2025-03-05T12:00:00Z", weekly(-1), "none"},
      {"start nine days ahead", "2025-03-05T12:00:00Z", weekly(5, "2025-03-14"),
       "2025-03-14T09:00:00Z"},
      {"start ten days ahead", "2025-03-05T12:00:00Z", weekly(6, "2025-03-15"), "none"},
      // Monthly day 31 in a 30-day month; days out of range.
      {"31 from April", "2025-04-10T12:00:00Z", monthly(31), "2025-05-31T09:00:00Z"},
      {"40 means 31", "2025-04-10T12:00:00Z", monthly(40), "2025-05-31T09:00:00Z"},
      {"0 means 1", "2025-04-10T12:00:00Z", monthly(0), "2025-05-01T09:00:00Z"},
      {"31 in Berlin from June", "2025-06-30T12:00:00Z", monthly(31, "Europe/Berlin"),
       "2025-07-31T09:00:00+02:00"},
      {"29 in a leap February", "2028-02-01T12:00:00Z", monthly(29), "2028-02-29T09:00:00Z"},
      {"30 skips February", "2028-02-01T12:00:00Z", monthly(30), "2028-03-30T09:00:00Z"},
      // Start dates and the scan's day limits.
      {"daily from a start date", "2025-03-05T12:00:00Z",
       starting(Rule("daily", "09:00"), "2025-03-20"), "2025-03-20T09:00:00Z"},
      {"daily 369 days ahead", "2025-03-05T12:00:00Z",
       starting(Rule("daily", "09:00"), "2026-03-09"), "2026-03-09T09:00:00Z"},
      {"daily 370 days ahead", "2025-03-05T12:00:00Z",
       starting(Rule("daily", "09:00"), "2026-03-10"), "none"},
      {"an unparsable start date is today", "2025-03-05T08:00:00Z",
       starting(Rule("daily", "09:00"), "2025-3-20"), "2025-03-05T09:00:00Z"},
      {"once today, still ahead", "2025-03-05T08:00:00Z", Rule("once", "09:00"),
       "2025-03-05T09:00:00Z"},
      {"once today, passed", "2025-03-05T10:00:00Z", Rule("once", "09:00"), "none"},
      {"once on its start date in Berlin", "2025-03-05T10:00:00Z",
       starting(Rule(" ONCE ", "09:00", "Europe/Berlin"), "2025-04-01"),
       "2025-04-01T09:00:00+02:00"},
      // Lenient times.
      {"9:5", "2025-03-05T08:00:00Z", Rule("daily", "9:5"), "2025-03-05T09:05:00Z"},
      {"25:00 rolls into the next day", "2025-03-05T08:00:00Z", Rule("daily", "25:00"),
       "2025-03-06T01:00:00Z"},
      {"x:30 keeps the hour", "2025-03-05T08:00:00Z", Rule("daily", "x:30"),
       "2025-03-05T09:30:00Z"},
      {"no colon keeps 09:00", "2025-03-05T08:00:00Z", Rule("daily", "1430"),
       "2025-03-05T09:00:00Z"},
      {"blanks and a sign", "2025-03-05T08:00:00Z", Rule("daily", " +10: 15x"),
       "2025-03-05T10:15:00Z"},
      {"a huge hour keeps 09", "2025-03-05T08:00:00Z", Rule("daily", "99999999999999:00"),
       "2025-03-05T09:00:00Z"},
      {"an unknown zone is UTC", "2025-03-05T08:00:00Z", Rule("daily", "09:00", "Mars/Olympus"),
       "2025-03-05T09:00:00Z"},
      {"an unknown type", "2025-03-05T08:00:00Z", Rule("hourly", "09:00"), "none"},
      // A skipped wall-clock time runs at the end of the gap, a repeated one at its first
      // occurrence, and the day after at the time itself.
      {"Berlin gap", "2025-03-29T12:00:00Z", Rule("daily", "02:30", "Europe/Berlin"),
       "2025-03-30T03:00:00+02:00"},
      {"Berlin after the gap", "2025-03-30T01:00:00Z", Rule("daily", "02:30", "Europe/Berlin"),
       "2025-03-31T02:30:00+02:00"},
      {"Berlin overlap", "2025-10-25T12:00:00Z", Rule("daily", "02:30", "Europe/Berlin"),
       "2025-10-26T02:30:00+02:00"},
      {"Berlin overlap, the second 02:30 is not taken", "2025-10-26T00:30:00Z",
       Rule("daily", "02:30", "Europe/Berlin"), "2025-10-27T02:30:00+01:00"},
      {"New York gap", "2025-03-08T12:00:00Z", Rule("daily", "02:30", "America/New_York"),
       "2025-03-09T03:00:00-04:00"},
      {"New York overlap", "2025-11-01T12:00:00Z", Rule("daily", "01:30", "America/New_York"),
       "2025-11-02T01:30:00-04:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Next(c.now, c.rule), c.next) << c.what;
}

TEST(PastEndDate, MoreThanADayAfterTheEndDatesMidnightInTheRulesZone) {
  FlowScheduleRule r = Rule("daily", "09:00", "Europe/Berlin");
  r.end_date = "2025-03-10";
  // Midnight of the 10th in Berlin is 23:00 UTC on the 9th.
  EXPECT_FALSE(PastEndDate(At("2025-03-10T23:00:00Z"), r));
  // The limit itself, 23:00Z on the 10th, still counts as inside; one nanosecond later is past.
  // This needs a clock that counts nanoseconds, as a coarser one would drop the last digit.
  EXPECT_TRUE(PastEndDate(At("2025-03-10T23:00:00.000000001Z"), r));
  r.end_date = "10.03.2025";
  // Another date order does not parse, which means no end date at all, even years later.
  EXPECT_FALSE(PastEndDate(At("2030-01-01T00:00:00Z"), r));
}

TEST(ScheduleRecords, TimesReadBackAndBadMembersFailTheDecode) {
  // The +01:00 is taken off on reading, giving 07:00Z, and trailing zeros of the fraction are not
  // written.
  EXPECT_EQ(FormatInZone(At("2025-03-05T08:00:00.120000000+01:00"), LoadTZ("")),
            "2025-03-05T07:00:00.12Z");
  EXPECT_EQ(FormatInZone(At("2025-07-01T10:00:00Z"), LoadTZ("America/New_York")),
            "2025-07-01T06:00:00-04:00");
  // In turn: no time of day, no zone, a day February lacks, a one-digit offset hour, and a point
  // with no digits after it.
  for (const char* bad : {"2025-03-05", "2025-03-05T08:00:00", "2025-02-30T08:00:00Z",
                          "2025-03-05T08:00:00+1:00", "2025-03-05T08:00:00.Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
  }
  // Null is accepted as a whole file, as an entry and as a rule. The refused rows hold an object
  // in place of the list, members of the wrong type, a text that is no time, and broken JSON.
  const struct {
    const char* text;
    bool ok;
  } files[] = {
      {"[]", true},
      {"null", true},
      {"[null, {\"id\": \"a\", \"flowPath\": \"/f\", \"rule\": null}]", true},
      {"{}", false},
      {"[{\"id\": 5}]", false},
      {"[{\"maxConcurrent\": 1.5}]", false},
      {"[{\"createdAt\": \"yesterday\"}]", false},
      {"[{\"rule\": {\"dayOfWeek\": \"1\"}}]", false},
      {"[", false},
  };
  for (const auto& f : files)
    EXPECT_EQ(DecodeSchedules(f.text).ok(), f.ok) << f.text;
}

// Changes TZ for the whole process, which other threads reading the local zone would see.
class ScheduleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before setenv runs, since that call may invalidate the pointer getenv returned.
    saved_tz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    // A variable that was unset is unset again, since an empty TZ would mean UTC instead of the
    // system's zone.
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_tz_;
};

// Local times carry the local zone (here Berlin), the next run the rule's zone; empty and
// zero members are left out, and the text is escaped as the pages' JSON is.
TEST_F(ScheduleFile, GoldenShapeAndRoundTrip) {
  // The times agree with the rule: 11:45Z on Monday 10 March is 07:45 in New York, on summer time
  // since the 9th. day_of_month stays 0 and so is left out even of this fuller record.
  FlowSchedule full{.id = "0123456789abcdef0123456789abcdef",
                    .flow_path = "/home/ada/Orlune/flows/greeting.orlune.gene.flow",
                    .rule = {.type = "weekly",
                             .time = "07:45",
                             .day_of_week = 1,
                             .start_date = "2025-03-01",
                             .end_date = "2025-12-31",
                             .timezone = "America/New_York"},
                    .start_prompt = "Grüße <Ada> & co",
                    .max_runtime_secs = 600,
                    .max_concurrent = 2,
                    .enabled = true,
                    .created_at = At("2025-03-01T10:00:00.5Z"),
                    .updated_at = At("2025-03-02T10:00:00Z"),
                    .last_run_at = At("2025-03-03T12:45:00Z"),
                    .next_run_at = At("2025-03-10T11:45:00Z")};
  FlowSchedule bare{.id = "b",
                    .flow_path = "gene:hello",
                    .rule = {.type = "daily", .time = "09:00"},
                    .created_at = At("2025-07-01T07:00:00Z"),
                    .updated_at = At("2025-07-01T07:00:00Z")};
  const std::string text = EncodeSchedules({full, bare});
  base::testing::ExpectGolden(
      testing::SourcePath("src/flowruns/testdata/scheduled_flows.golden.json"), text);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(EncodeSchedules({}), "[]");

  auto decoded = DecodeSchedules(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  ASSERT_EQ(decoded->size(), 2u);
  // Equality covers the instants, so the zone a time was written in must not change it, and the
  // unknown members, which must read back as null.
  EXPECT_EQ(*(*decoded)[0], full);
  EXPECT_EQ(*(*decoded)[1], bare);
}

// Members a later version may write survive a read and a write: after the known ones, in
// byte order of their names; a known member spelt in other capitals is read, and written
// once, in its own spelling.
TEST_F(ScheduleFile, UnknownMembersAreKept) {
  // Laid out just as the encoder writes it, so that whole texts can be compared: the July times
  // carry Berlin's +02:00, and the empty or zero members that the encoder leaves out are absent.
  const std::string kept = R"([
  {
    "id": "a",
    "flowPath": "/f.orlune.gene.flow",
    "rule": {
      "type": "daily",
      "time": "09:00",
      "jitterSecs": 30,
      "skip": [
        "2025-12-25"
      ]
    },
    "maxRuntimeSecs": 0,
    "maxConcurrent": 1,
    "enabled": true,
    "createdAt": "2025-07-01T09:00:00+02:00",
    "updatedAt": "2025-07-01T09:00:00+02:00",
    "owner": {
      "name": "Ada"
    },
    "priority": null
  }
])";
  auto decoded = DecodeSchedules(kept);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ((*decoded)[0]->rule.time, "09:00");
  // A null value survives too: priority is an unknown member holding null, unlike a known member,
  // where null reads as missing.
  EXPECT_EQ(EncodeSchedules({*(*decoded)[0]}), kept);

  auto spelt =
      DecodeSchedules(R"([{"zeta": 1, "ID": "b", "FlowPath": "/f", "Enabled": true, "alpha": [2],)"
                      R"( "rule": {"Type": "daily", "note": "x"}}])");
  ASSERT_TRUE(spelt.ok()) << spelt.error().message();
  const FlowSchedule& b = *(*spelt)[0];
  EXPECT_EQ(b.id, "b");
  EXPECT_TRUE(b.enabled);
  const auto written = base::ParseOrderedJson(EncodeSchedules({b}));
  ASSERT_TRUE(written.ok());
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*written)[0].items())
    keys.push_back(key);
  // createdAt and updatedAt appear though the input lacks them: they are written without
  // condition, here at the clock's epoch. The empty prompt and the unset run times are absent.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "flowPath", "rule", "maxRuntimeSecs", "maxConcurrent",
                                      "enabled", "createdAt", "updatedAt", "alpha", "zeta"}));
  // time is written though empty, and Type comes back once, as type.
  EXPECT_EQ((*written)[0]["rule"].dump(), R"({"type":"daily","time":"","note":"x"})");
}

}  // namespace
}  // namespace flowruns
