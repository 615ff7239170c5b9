// The scheduler monitor on fake windows and a manual clock.
#include <gtest/gtest.h>

#include "serviceRunFlows/testing/fixture.h"

namespace serviceRunFlows {
namespace {

using std::chrono::milliseconds;

class Monitor : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    Service().SetApp(&app);
  }
  // Counts the updates since the test began, over all windows opened in it.
  std::size_t Updates() const { return app.Payloads(kMonitorUpdatedEvent).size(); }

  testing::RecordingApp app;
};

TEST_F(Monitor, OpenedTwiceIsOneWindowBroughtToTheFront) {
  EXPECT_FALSE(Service().IsSchedulerMonitorOpen());
  ASSERT_TRUE(Service().OpenSchedulerMonitor().ok());
  ASSERT_TRUE(Service().OpenSchedulerMonitor().ok());
  ASSERT_EQ(app.Windows().size(), 1u);
  // Only the second request focuses the window; the first one just opens it.
  EXPECT_EQ(app.Windows()[0]->focused, 1);
  EXPECT_EQ(app.Windows()[0]->size, std::make_pair(1100, 760));
  const auto o = app.Opened()[0];
  EXPECT_EQ(o.title, "Schedule Manager");
  EXPECT_EQ(o.url, "/scheduler_monitor.html");
  EXPECT_EQ(std::make_tuple(o.background.r, o.background.g, o.background.b, o.background.a),
            std::make_tuple(27, 38, 54, 255));
  EXPECT_FALSE(o.context_menu);
  EXPECT_TRUE(Service().IsSchedulerMonitorOpen());
}

TEST_F(Monitor, ASecondRequestWhileTheWindowIsMadeFindsItReserved) {
  // Starts as an error, so the check below also fails if the hook was never run.
  base::Status inner = base::Error("not run");
  // Runs inside OpenWindow, when the monitor is reserved but has no window yet. The inner call
  // returns at once with success; it could not take the monitor's lock if the outer call still
  // held it.
  app.WhileOpening([&] { inner = Service().OpenSchedulerMonitorForFlow("/f", "f"); });
  ASSERT_TRUE(Service().OpenSchedulerMonitor().ok());
  EXPECT_TRUE(inner.ok());
  EXPECT_EQ(app.Windows().size(), 1u);
}

TEST_F(Monitor, OneFlowsEditorByAddressThenByEvent) {
  const std::string path = "/home/ada/my flows/a&b.orlune.gene.flow";
  ASSERT_TRUE(Service().OpenSchedulerMonitorForFlow(path, "Greeting & Co").ok());
  // Escaping keeps the "&" in the path and the name from starting a new parameter.
  EXPECT_EQ(app.Opened()[0].url,
            "/scheduler_monitor.html?path=%2Fhome%2Fada%2Fmy+flows%2Fa%26b.orlune.gene.flow"
            "&name=Greeting+%26+Co");
  EXPECT_EQ(app.Windows()[0]->size, std::make_pair(1100, 860));
  EXPECT_TRUE(app.Payloads(kMonitorFocusEvent).empty());

  // The open page keeps its address, so this time the flow is passed in an event instead.
  ASSERT_TRUE(Service().OpenSchedulerMonitorForFlow(path, "Greeting & Co").ok());
  EXPECT_EQ(app.Windows().size(), 1u);
  const std::vector<base::Json> focus = {base::Json{{"path", path}, {"name", "Greeting & Co"}}};
  EXPECT_EQ(app.Payloads(kMonitorFocusEvent), focus);
}

TEST_F(Monitor, UpdatesAtOnceThenEveryTwoSecondsUntilTheWindowCloses) {
  // The fraction of .75 s shows that the time sent is cut to whole seconds, not rounded up.
  StartClockAt("2025-03-05T08:00:00.75Z");
  data_dir_setting = dir.string();
  ASSERT_TRUE(Service()
                  .SetFlowSchedule({.id = "s",
                                    .flow_path = "/f.orlune.gene.flow",
                                    .rule = {.type = "daily", .time = "09:00"},
                                    .enabled = true})
                  .ok());
  ASSERT_TRUE(Service().OpenSchedulerMonitor().ok());
  // The first update goes out during the opening itself, before the clock moves.
  ASSERT_EQ(Updates(), 1u);
  const base::Json first = app.Payloads(kMonitorUpdatedEvent)[0];
  EXPECT_EQ(first["schedules"].size(), 1u);
  EXPECT_EQ(first["schedules"][0]["id"], "s");
  EXPECT_EQ(first["runs"], base::Json::array());
  // Whole seconds, the local zone's offset.
  EXPECT_EQ(first["updatedAt"], FormatLocalSeconds(*ParseRFC3339("2025-03-05T08:00:00Z")));

  timers.Advance(milliseconds(1999));
  EXPECT_EQ(Updates(), 1u);
  timers.Advance(milliseconds(1));
  EXPECT_EQ(Updates(), 2u);
  // Each firing sets the next timer, so three periods add three updates: 2 + 3 = 5.
  timers.Advance(kMonitorPeriod * 3);
  EXPECT_EQ(Updates(), 5u);

  app.Windows()[0]->CloseByHand();
  EXPECT_FALSE(Service().IsSchedulerMonitorOpen());
  timers.Advance(kMonitorPeriod * 5);
  EXPECT_EQ(Updates(), 5u);
  // Closing cancels the waiting timer, so none is left to fire later and find the monitor stopped.
  EXPECT_EQ(timers.pending(), 0u);

  // Opened again, it is a fresh window with updates of its own.
  ASSERT_TRUE(Service().OpenSchedulerMonitor().ok());
  EXPECT_EQ(app.Windows().size(), 2u);
  EXPECT_EQ(Updates(), 6u);
}

TEST_F(Monitor, WithoutAnApplicationNothingOpensAndAGoneServiceIsNotCalledBack) {
  RunFlowsService without(RunFlowsOptions{.timers = &timers});
  // The missing app is noticed before a monitor is reserved, so the failed call leaves nothing
  // open.
  EXPECT_EQ(without.OpenSchedulerMonitor().error().message(), "application not initialized");
  EXPECT_FALSE(without.IsSchedulerMonitorOpen());

  std::shared_ptr<servicekit::testing::FakeWindow> window;
  {
    RunFlowsService short_lived(RunFlowsOptions{.timers = &timers});
    short_lived.SetApp(&app);
    ASSERT_TRUE(short_lived.OpenSchedulerMonitor().ok());
    // Keeps the window alive beyond its service, so that its closing hook can still be fired
    // below.
    window = app.Windows().back();
  }
  const std::size_t sent = Updates();
  timers.Advance(kMonitorPeriod * 2);
  // The hook holds only weak handles to the monitor and the service, so it finds both gone and
  // does nothing.
  window->CloseByHand();
  EXPECT_EQ(Updates(), sent);
}

}  // namespace
}  // namespace serviceRunFlows
