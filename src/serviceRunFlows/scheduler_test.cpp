// The scheduler on a manual clock: the 30 s ticker, real runs of fixture flows, the
// schedule file in a data folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/path.h"
#include "base/testing/without_file_override.h"
#include "flowmanager/testing/fake_client.h"
#include "serviceRunFlows/testing/fixture.h"

namespace serviceRunFlows {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

using testing::At;
using testing::Gate;

class Scheduler : public testing::FlowsTest {
 protected:
  void SetUp() override {
    FlowsTest::SetUp();
    data_dir_setting = (dir / "data").string();
    std::filesystem::create_directories(data_dir_setting);
  }

  FlowSchedule Schedule(const std::string& path, std::string type, std::string id = "") {
    return {.id = std::move(id),
            .flow_path = path,
            .rule = {.type = std::move(type), .time = "09:00"},
            .start_prompt = "Ada",
            .enabled = true};
  }

  // Starts a service whose clock reads `start` and its scheduler.
  RunFlowsService& StartAt(std::string_view start) {
    StartClockAt(start);
    Service().SetApp(&app);
    Service().StartScheduler();
    return Service();
  }

  std::string File() { return *base::ReadFile(data_dir_setting + "/scheduled_flows.json"); }
  std::vector<FlowSchedule> FileRecords() {
    std::vector<FlowSchedule> out;
    const auto records = DecodeSchedules(File());
    for (const auto& r : *records)
      out.push_back(*r);
    return out;
  }
  std::string Started(const std::string& name, const std::string& not_id = "") {
    return app
        .WaitFor("runflows.log",
                 [&](const base::Json& e) {
                   return e.value("text", "") == "Started " + name && e["runId"] != not_id;
                 })["runId"]
        .get<std::string>();
  }
  void Tick(int ticks = 1) { timers.Advance(kSchedulerPeriod * ticks); }
};

// The ticker runs every 30 s from the start: a schedule runs at the first tick at or after
// its moment, with its start prompt as the run's input.
TEST_F(Scheduler, ADailyGreetingRunsAtNineNotBefore) {
  const struct {
    const char* start;
    int quiet_ticks;
    const char* ran_at;
  } cases[] = {
      {"2025-03-05T08:59:00Z", 1, "2025-03-05T09:00:00Z"},
      {"2025-03-05T08:58:59Z", 2, "2025-03-05T09:00:29Z"},  // 08:59:59 is too early
  };
  for (const auto& c : cases) {
    service.reset();
    auto& s = StartAt(c.start);
    ASSERT_TRUE(s.SetFlowSchedule(Schedule(greeting, "daily", "g")).ok());
    Tick(c.quiet_ticks);
    s.WaitIdle();
    EXPECT_TRUE(s.ListRuns().empty()) << c.start;
    Tick();
    s.WaitIdle();
    const auto runs = s.ListRuns();
    ASSERT_EQ(runs.size(), 1u) << c.start;
    const auto log = *s.GetRunLog(runs[0].run_id);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const RunLogEntry& e) {
      return e.kind == "response" && e.text == "Ada";
    }));
    const FlowSchedule after = s.GetFlowSchedules(greeting).at(0);
    EXPECT_EQ(after.last_run_at, At(c.ran_at));
    EXPECT_EQ(after.next_run_at, At("2025-03-06T09:00:00Z"));
    EXPECT_EQ(FileRecords().at(0), after);
  }
}

TEST_F(Scheduler, OnceIsRemovedAfterRunningAndAnEndDateEndsADailyOne) {
  auto& s = StartAt("2025-03-06T08:59:30Z");
  FlowSchedule once = Schedule(greeting, "once", "once");
  once.max_concurrent = 2;  // both run in one pass
  ASSERT_TRUE(s.SetFlowSchedule(once).ok());
  FlowSchedule daily = Schedule(greeting, "daily", "daily");
  daily.max_concurrent = 2;
  daily.rule.end_date = "2025-03-06";
  ASSERT_TRUE(s.SetFlowSchedule(daily).ok());
  EXPECT_EQ(FileRecords().size(), 2u);

  Tick();
  s.WaitIdle();
  EXPECT_EQ(s.ListRuns().size(), 2u);
  ASSERT_EQ(s.ListFlowSchedules().size(), 1u);
  EXPECT_EQ(s.ListFlowSchedules()[0].id, "daily");
  EXPECT_EQ(FileRecords().size(), 1u);

  // Due again on the 7th at 09:00, a day and nine hours past the end date's midnight.
  timers.Advance(hours(24));
  s.WaitIdle();
  EXPECT_EQ(s.ListRuns().size(), 2u);
  EXPECT_TRUE(s.ListFlowSchedules().empty());
  EXPECT_EQ(File(), "[]");
}

TEST_F(Scheduler, TwoDueSchedulesOfAFlowWithConcurrencyOneStartOneRun) {
  script->Add(Gate());
  script->Add(Gate());
  auto& s = StartAt("2025-03-05T08:59:30Z");
  ASSERT_TRUE(s.SetFlowSchedule(Schedule(model, "daily", "a")).ok());
  ASSERT_TRUE(s.SetFlowSchedule(Schedule(model, "daily", "b")).ok());

  Tick();
  const std::string first = Started("model.orlune.gene.flow");
  Tick();  // the first still runs: the other stays due (a skipped pass starts no task)
  ASSERT_EQ(s.ListRuns().size(), 1u);
  int still_due = 0;
  for (const auto& sched : s.ListFlowSchedules())
    still_due += sched.next_run_at == At("2025-03-05T09:00:00Z") && !sched.last_run_at;
  EXPECT_EQ(still_due, 1);

  ASSERT_TRUE(s.StopRun(first).ok());
  app.WaitFor("runflows.log", [&](const base::Json& e) {
    return e["runId"] == first && e.value("text", "") == "Stopped";
  });
  Tick();
  const std::string second = Started("model.orlune.gene.flow", first);
  EXPECT_EQ(s.ListRuns().size(), 2u);
  ASSERT_TRUE(s.StopRun(second).ok());
  s.WaitIdle();
  for (const auto& sched : s.ListFlowSchedules())
    EXPECT_EQ(sched.next_run_at, At("2025-03-06T09:00:00Z"));
}

TEST_F(Scheduler, AWaitingRunPastItsLongestRunIsStopped) {
  script->Add(Gate());
  auto& s = StartAt("2025-03-05T08:59:30Z");
  FlowSchedule limited = Schedule(model, "daily");
  limited.max_runtime_secs = 60;
  ASSERT_TRUE(s.SetFlowSchedule(limited).ok());
  Tick();
  const std::string id = Started("model.orlune.gene.flow");
  timers.Advance(seconds(59));
  EXPECT_FALSE(s.ListRuns().at(0).done);
  timers.Advance(seconds(1));
  s.WaitIdle();
  const auto log = *s.GetRunLog(id);
  EXPECT_EQ(log.back().text, "Stopped");
}

TEST_F(Scheduler, AStartThatFailsIsAFinishedRunCarryingTheError) {
  auto& s = StartAt("2025-03-05T08:59:30Z");
  const std::string absent = (dir / "absent.orlune.gene.flow").string();
  ASSERT_TRUE(s.SetFlowSchedule(Schedule(absent, "daily")).ok());
  FlowSchedule paused = Schedule(greeting, "daily");
  paused.enabled = false;
  ASSERT_TRUE(s.SetFlowSchedule(paused).ok());
  Tick();
  app.WaitFor("runflows.log", [](const base::Json& e) { return e["kind"] == "error"; });
  const auto runs = s.ListRuns();
  ASSERT_EQ(runs.size(), 1u);  // the paused one did not run
  EXPECT_TRUE(runs[0].done);
  EXPECT_EQ(runs[0].name, "absent.orlune.gene.flow");
  EXPECT_EQ(runs[0].path, absent);
  EXPECT_TRUE(runs[0].error.starts_with("open ")) << runs[0].error;
  EXPECT_EQ(s.GetRunLog(runs[0].run_id)->back().text, runs[0].error);
  EXPECT_EQ(s.GetFlowSchedules(absent).at(0).next_run_at, At("2025-03-06T09:00:00Z"));
}

TEST_F(Scheduler, SetAndDeleteKeepTheFileAndTheTableInStep) {
  auto& s = StartAt("2025-03-05T10:00:00Z");
  EXPECT_EQ(s.SetFlowSchedule(Schedule("  ", "daily")).error().message(), "flowPath is required");
  FlowSchedule misspelt = Schedule(greeting, "daily");
  misspelt.rule.timezone = "Europe/Berln";
  EXPECT_EQ(s.SetFlowSchedule(misspelt).error().message(),
            "unknown time zone \"Europe/Berln\": give an IANA zone name such as Europe/Berlin, or "
            "none for UTC");
  EXPECT_TRUE(s.ListFlowSchedules().empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir_setting + "/scheduled_flows.json") &&
               File() != "[]");

  FlowSchedule fresh = Schedule(greeting, "weekly");
  fresh.max_concurrent = -3;
  ASSERT_TRUE(s.SetFlowSchedule(fresh).ok());
  const FlowSchedule stored = s.ListFlowSchedules().at(0);
  EXPECT_EQ(stored.id.size(), 32u);
  EXPECT_EQ(stored.max_concurrent, 1);
  EXPECT_EQ(stored.created_at, At("2025-03-05T10:00:00Z"));
  EXPECT_EQ(stored.next_run_at, At("2025-03-09T09:00:00Z"));  // dayOfWeek 0: Sunday

  timers.Advance(hours(1));
  FlowSchedule replaced = stored;
  replaced.rule.type = "daily";
  ASSERT_TRUE(s.SetFlowSchedule(replaced).ok());
  const FlowSchedule after = s.ListFlowSchedules().at(0);
  EXPECT_EQ(after.created_at, stored.created_at);
  EXPECT_EQ(after.updated_at, At("2025-03-05T11:00:00Z"));

  // A rule without a future time removes the stored one under its id.
  FlowSchedule passed = after;
  passed.rule.type = "once";
  EXPECT_EQ(s.SetFlowSchedule(passed).error().message(), kNoFutureRun);
  EXPECT_TRUE(s.ListFlowSchedules().empty());
  EXPECT_EQ(File(), "[]");

  ASSERT_TRUE(s.SetFlowSchedule(Schedule(greeting, "daily", "kept")).ok());
  const std::string before = File();
  EXPECT_TRUE(s.DeleteFlowSchedule("nope").ok());
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(s.DeleteFlowSchedule("kept").ok());
  EXPECT_EQ(File(), "[]");
}

TEST_F(Scheduler, AReadOnlyDataFolderFailsSetAndDeleteAndChangesNothing) {
  auto& s = StartAt("2025-03-05T10:00:00Z");
  ASSERT_TRUE(s.SetFlowSchedule(Schedule(greeting, "daily", "kept")).ok());
  const std::string before = File();
  ASSERT_EQ(::chmod(data_dir_setting.c_str(), 0500), 0);
  {
    base::testing::WithoutFileOverride as_a_user;
    ASSERT_TRUE(as_a_user.ok());
    const auto set = s.SetFlowSchedule(Schedule(greeting, "daily", "new"));
    ASSERT_FALSE(set.ok());
    const std::string& message = set.error().message();
    EXPECT_TRUE(message.starts_with("the schedule could not be saved: create " + data_dir_setting +
                                    "/.scheduled_flows.json."))
        << message;
    EXPECT_TRUE(message.ends_with(".tmp: Permission denied")) << message;
    EXPECT_FALSE(s.DeleteFlowSchedule("kept").ok());
  }
  ::chmod(data_dir_setting.c_str(), 0700);
  ASSERT_EQ(s.ListFlowSchedules().size(), 1u);
  EXPECT_EQ(s.ListFlowSchedules()[0].id, "kept");
  EXPECT_EQ(File(), before);
  struct stat st {};
  ASSERT_EQ(::stat((data_dir_setting + "/scheduled_flows.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Loading keeps no stored next run: times missed while the application was not running
// are not made up, and a passed "once" goes. What a record holds beyond the known members
// survives the save that follows.
TEST_F(Scheduler, LoadingTheFileDropsBadAndPassedRecordsAndStopStartReadsItAgain) {
  FlowSchedule daily = Schedule(greeting, "daily", "daily");
  daily.max_concurrent = 0;
  daily.next_run_at = At("2025-03-05T09:00:00Z");
  daily.unknown_members = {{"owner", {{"name", "Ada"}}}};
  daily.rule.unknown_members = {{"jitterSecs", 30}};
  const std::string records =
      EncodeSchedules({daily, Schedule(greeting, "once", "passed"),
                       Schedule("", "daily", "no-path"), Schedule(greeting, "daily", " ")});
  ASSERT_TRUE(base::WriteFile(data_dir_setting + "/scheduled_flows.json",
                              records.substr(0, 1) + "null," + records.substr(1), 0600)
                  .ok());
  auto& s = StartAt("2025-03-05T10:00:00Z");  // an hour after the daily time
  const auto loaded = s.ListFlowSchedules();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].max_concurrent, 1);
  EXPECT_EQ(loaded[0].next_run_at, At("2025-03-06T09:00:00Z"));
  EXPECT_EQ(loaded[0].unknown_members, daily.unknown_members);
  EXPECT_EQ(loaded[0].rule, daily.rule);
  EXPECT_EQ(FileRecords(), loaded);  // rewritten without the passed "once"

  // Stopped for a day, then started on a file that does not read: the table keeps its
  // schedule and its due time, and the file is not written over.
  s.StopScheduler();
  timers.Advance(hours(24));
  s.WaitIdle();
  EXPECT_TRUE(s.ListRuns().empty());
  ASSERT_TRUE(base::WriteFile(data_dir_setting + "/scheduled_flows.json", "{broken", 0600).ok());
  s.StartScheduler();
  EXPECT_EQ(s.ListFlowSchedules(), loaded);
  EXPECT_EQ(File(), "{broken");
  // So the missed time runs once, at the first tick.
  Tick();
  s.WaitIdle();
  EXPECT_EQ(s.ListRuns().size(), 1u);
  EXPECT_EQ(s.ListFlowSchedules().at(0).last_run_at, At("2025-03-06T10:00:30Z"));
  EXPECT_EQ(s.ListFlowSchedules().at(0).next_run_at, At("2025-03-07T09:00:00Z"));
  EXPECT_EQ(FileRecords(), s.ListFlowSchedules());
}

}  // namespace
}  // namespace serviceRunFlows
