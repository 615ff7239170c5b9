// The scheduler monitor and interactive run windows in the real start-up (under Xvfb, see
// scripts/test.d/70-app), opened from the Run Flows page as a person would; the Run Flows
// service runs on a manual clock, so the monitor's 2 s updates come when the test says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "base/path.h"
#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/fake_llm.h"
#include "cmd/orlune/testing/page_helpers.h"
#include "cmd/orlune/testing/page_rig.h"
#include "flowmanager/testing/fake_client.h"
#include "platform/webview/testing/snapshot.h"
#include "providers/registry.h"
#include "registrymanager/config.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;
using pagetest::FakeLLM;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr platform::webview::Colour kDark{12, 15, 20, 255};
constexpr auto kUpdate = serviceRunFlows::kMonitorPeriod;
// The Workbench's provider whose service turns every message down, and what the Workbench
// says when a message sent to it fails.
constexpr const char* kTurningDown = "turning-down";
constexpr const char* kRefusal =
    "Error processing input: error executing block LLM Block: openai provider error: "
    "status=400 body={\"error\":{\"message\":\"Bad request; try again in 1s\"}}";

base::ManualTimers& ManualClock() {
  static base::ManualTimers clock;
  return clock;
}

// The scheduler's wall clock: the system's, moved on as far as the manual clock has been,
// so a schedule falls due when the test moves the clock.
std::chrono::system_clock::time_point SchedulerNow() {
  static const base::TimePoint start = ManualClock().Now();
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(ManualClock().Now() -
                                                                         start);
}

std::string Q(const std::string& text) {
  return Json(text).dump();
}

std::string Flows() {
  return std::string(std::getenv("HOME")) + "/Documents/Orlune/Flows";
}

// Sets a form field as typing would, so the page's state follows.
std::string SetField(const std::string& selector, const std::string& value) {
  return "const e = document.querySelector(" + Q(selector) +
         ");"
         "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value').set.call(e, " +
         Q(value) +
         ");"
         "e.dispatchEvent(new Event('input', {bubbles: true}));"
         "e.dispatchEvent(new Event('change', {bubbles: true})); return true;";
}

// Keeps a snapshot of the window in each theme, once the theme's sheet has come in (the
// page then takes its background); most of it must be drawn in the colour of `dominant`.
void ShotInBothThemes(Driver& win, const std::string& name, const std::string& selector,
                      const std::string& dominant = "body") {
  for (const auto& [theme, background] :
       std::vector<std::pair<std::string, platform::webview::Colour>>{{"dark", kDark},
                                                                      {"default", kBackground}}) {
    ASSERT_TRUE(win.Run("OrluneTheme.set(" + Q(theme) + "); return true;").ok());
    ASSERT_TRUE(win.WaitFor("getComputedStyle(document.body).backgroundColor === 'rgb(" +
                            std::to_string(background.r) + ", " + std::to_string(background.g) +
                            ", " + std::to_string(background.b) + ")'"));
    const Json rgb = *win.Run("return getComputedStyle(document.querySelector(" + Q(dominant) +
                              ")).backgroundColor.match(/\\d+/g).slice(0, 3).map(Number);");
    const platform::webview::Colour colour{rgb[0].get<std::uint8_t>(), rgb[1].get<std::uint8_t>(),
                                           rgb[2].get<std::uint8_t>(), 255};
    const auto shot = win.Shot(name + "-" + theme, selector, colour);
    EXPECT_TRUE(shot.ok()) << shot.error().message();
  }
}

bool CountWindows(const std::string& title, int want) {
  return pagetest::RunProgram(
      {"sh", "-c",
       "test \"$(xdotool search --name '^" + title + "$' | wc -l)\" = " + std::to_string(want)});
}

class SchedulerWindows : public ::testing::Test {
 protected:
  serviceRunFlows::RunFlowsService& Service() { return pagetest::Startup().run_flows(); }

  void OpenRunFlows() {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/runflows.html");
    ASSERT_EQ(page.WaitForPage("runflows"), "runflows");
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('[data-flow-path]').length >= 2"));
  }
  void Choose(const std::string& path) {
    ASSERT_TRUE(page.Click("[data-flow-path=" + Q(path) + "]"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-rf-details')?.dataset.path === " +
                             Q(path) + " && document.querySelector(\"[data-detail='name']\")"));
  }
  // Opens an interactive session of the chosen flow from the page; its id once listed.
  std::string OpenInteractive(const std::string& path) {
    Choose(path);
    const Json before = *page.Run(
        "return [...document.querySelectorAll('[data-session]')].map((b) => b.dataset.session);");
    EXPECT_TRUE(page.Click("[data-action='interactive']"));
    EXPECT_TRUE(page.WaitFor("document.querySelectorAll('[data-session]').length > " +
                             std::to_string(before.size())));
    const Json after = *page.Run(
        "return [...document.querySelectorAll('[data-session]')].map((b) => b.dataset.session);");
    for (const auto& id : after) {
      if (std::find(before.begin(), before.end(), id) == before.end()) return id.get<std::string>();
    }
    return "";
  }
  // Writes a message into the session's window and sends it.
  void Send(Driver& win, const std::string& text) {
    ASSERT_TRUE(win.Run(SetField("textarea[name='message']", text)).ok());
    ASSERT_TRUE(win.WaitFor("!document.querySelector(\"[data-role='send']\").disabled"));
    ASSERT_TRUE(win.Click("[data-role='send']"));
  }

  // fakellm as the provider kTurningDown for the whole program: it lists the model
  // "wb-model" and turns every chat call down as a bad request, asking for a retry in 1 s
  // (the model block retries once, then the run fails). It outlives each test, as the
  // Workbench keeps the provider it was last given and builds its flow for it at the next
  // entry.
  static void SetUpTestSuite() {
    static FakeLLM service;
    if (serving) return;
    const Json refusal = {{"status", 400},
                          {"body", {{"error", {{"message", "Bad request; try again in 1s"}}}}}};
    const Json script = {
        {"routes",
         {{"GET /v1/models",
           Json::array({{{"body", {{"data", Json::array({{{"id", "wb-model"}}})}}}}})},
          {"POST /v1/chat/completions", Json::array({refusal})}}}};
    ASSERT_TRUE(service.Start(FAKELLM, script));
    ASSERT_TRUE(providers::DefaultRegistry()
                    .RegisterProvider(kTurningDown, service.URL(), "/v1/chat/completions",
                                      "/v1/models", "openai", "sk-test")
                    .ok());
    serving = true;
  }
  static inline bool serving = false;

  // A person's message from the window's Workbench to the provider that turns it down:
  // provider and model picked, "hello" typed with real keys, Send clicked. The run fails in
  // the service.
  void SendToTheProviderThatTurnsItDown(Driver& win, const std::function<bool()>& focus) {
    ASSERT_TRUE(win.WaitFor("document.querySelector(\".or-workbench[data-ready='true']\")"));
    ASSERT_TRUE(focus());
    ASSERT_TRUE(pagetest::PickOption(win, ".or-wb-provider-choice", kTurningDown));
    ASSERT_TRUE(pagetest::PickOption(win, ".or-wb-model-choice", "wb-model"));
    ASSERT_TRUE(win.Run(SetField(".or-conv-composer textarea", "")).ok());
    ASSERT_TRUE(pagetest::FocusOn(win, ".or-conv-composer textarea"));
    ASSERT_TRUE(win.Type("hello"));
    ASSERT_TRUE(win.WaitFor("document.activeElement.value === 'hello'"));
    ASSERT_TRUE(win.WaitFor("!document.querySelector('[data-role=send]').disabled"));
    ASSERT_TRUE(win.Click("[data-role=send]"));
  }

  Driver page{pagetest::MainWindow()};
};

TEST_F(SchedulerWindows, ScheduleEditorPauseAndTwoSecondUpdates) {
  OpenRunFlows();
  const std::string greeting = Flows() + "/greeting.orlune.gene.flow";
  Choose(greeting);
  ASSERT_TRUE(page.Record("scheduler.monitor.updated"));
  // "Schedule…" opens the monitor on the flow's editor; the first update comes at once.
  ASSERT_TRUE(page.Click("[data-action='schedule']"));
  ASSERT_TRUE(page.WaitFor("window.__rigEvents['scheduler.monitor.updated'].length === 1"));
  auto win = Service().SchedulerMonitorWindow();
  ASSERT_TRUE(win != nullptr);
  Driver monitor{win};
  ASSERT_EQ(monitor.WaitForPage("scheduler_monitor"), "scheduler_monitor");
  ASSERT_TRUE(
      monitor.WaitFor("document.querySelector(\"[data-role='editor-title']\")?.textContent"
                      " === 'Schedules of Greeting Flow'"));
  EXPECT_EQ(*monitor.Run("return document.querySelector('.or-sched-editor').dataset.flowPath;"),
            greeting);

  // Asked again, from the page and from the dashboard's way, it stays one window.
  ASSERT_TRUE(
      page.Run("await orlune.services.RunFlowsService.OpenSchedulerMonitor(); return true;").ok());
  ASSERT_TRUE(page.Click("[data-action='schedule']"));
  ASSERT_TRUE(CountWindows("Schedule Manager", 1));
  EXPECT_EQ(Service().SchedulerMonitorWindow(), win);

  // A new weekly schedule with every field the editor has; a weekly rule looks ten days
  // ahead, so it starts tomorrow.
  const std::string tomorrow =
      flowruns::FormatInZone(std::chrono::system_clock::now() + std::chrono::hours(24), nullptr)
          .substr(0, 10);
  for (const auto& [field, value] :
       std::vector<std::pair<std::string, std::string>>{{"select[name='type']", "weekly"},
                                                        {"input[name='time']", "07:45"},
                                                        {"input[name='timezone']", "Europe/Berlin"},
                                                        {"input[name='startDate']", tomorrow},
                                                        {"input[name='endDate']", "2030-12-31"},
                                                        {"input[name='maxRuntimeSecs']", "600"},
                                                        {"input[name='maxConcurrent']", "2"},
                                                        {"textarea[name='startPrompt']", "Ada"}}) {
    ASSERT_TRUE(monitor.Run(SetField(field, value)).ok()) << field;
  }
  ASSERT_TRUE(monitor.WaitFor("document.querySelector(\"select[name='dayOfWeek']\")"));
  ASSERT_TRUE(monitor.Run(SetField("select[name='dayOfWeek']", "3")).ok());
  ASSERT_TRUE(monitor.Click("[data-role='save']"));
  ASSERT_TRUE(monitor.WaitFor("document.querySelectorAll('tr[data-schedule]').length === 1"));
  EXPECT_EQ(monitor.Text("tr[data-schedule] [data-role='rule']"),
            "Weekly on Wednesday at 07:45 (Europe/Berlin), from " + tomorrow + " until 2030-12-31");

  // In the file as saved.
  std::string data_dir;
  {
    std::shared_lock lock(registrymanager::ConfigLock());
    data_dir = registrymanager::CurrentConfig().data_dir;
  }
  const auto file = base::ReadFile(data_dir + "/scheduled_flows.json");
  ASSERT_TRUE(file.ok()) << file.error().message();
  const auto records = flowruns::DecodeSchedules(*file);
  ASSERT_TRUE(records.ok() && records->size() == 1u);
  const flowruns::FlowSchedule& saved = *(*records)[0];
  EXPECT_EQ(saved.flow_path, greeting);
  EXPECT_EQ(saved.rule, (flowruns::FlowScheduleRule{.type = "weekly",
                                                    .time = "07:45",
                                                    .day_of_week = 3,
                                                    .start_date = tomorrow,
                                                    .end_date = "2030-12-31",
                                                    .timezone = "Europe/Berlin"}));
  EXPECT_EQ(saved.start_prompt, "Ada");
  EXPECT_EQ(saved.max_runtime_secs, 600);
  EXPECT_EQ(saved.max_concurrent, 2);
  EXPECT_TRUE(saved.enabled);
  // The Run Flows page marks the flow at the next update.
  ManualClock().Advance(kUpdate);
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-flow-path=" + Q(greeting) +
                           "] [data-role=scheduled]')"));

  // Pause sends the listed schedule back disabled; resume enables it again.
  ASSERT_TRUE(monitor.Click("tr[data-schedule] [data-role='toggle']"));
  ASSERT_TRUE(
      monitor.WaitFor("document.querySelector('tr[data-schedule]')?.dataset.enabled === "
                      "'false'"));
  ASSERT_EQ(Service().ListFlowSchedules().size(), 1u);
  EXPECT_FALSE(Service().ListFlowSchedules()[0].enabled);
  EXPECT_EQ(Service().ListFlowSchedules()[0].start_prompt, "Ada");
  EXPECT_EQ(monitor.Text("tr[data-schedule] [data-role='toggle']"), "Resume");

  // Updates every 2 s of the manual clock, replacing the lists.
  ASSERT_TRUE(monitor.Record("scheduler.monitor.updated"));
  ManualClock().Advance(kUpdate - milliseconds(1));
  ManualClock().Advance(milliseconds(1));
  ASSERT_TRUE(monitor.WaitFor("window.__rigEvents['scheduler.monitor.updated'].length === 1"));
  ManualClock().Advance(kUpdate * 2);
  ASSERT_TRUE(monitor.WaitFor("window.__rigEvents['scheduler.monitor.updated'].length === 3"));
  EXPECT_EQ(monitor.Recorded("scheduler.monitor.updated")[2]["schedules"][0]["enabled"], false);

  ShotInBothThemes(monitor, "scheduler-monitor", ".or-sched-list");

  // Deleted from the editor, it leaves the list and the file.
  ASSERT_TRUE(monitor.Click("[data-edit]"));
  ASSERT_TRUE(monitor.WaitFor("document.querySelector(\"[data-role='delete-edited']\")"));
  ASSERT_TRUE(monitor.Click("[data-role='delete-edited']"));
  ASSERT_TRUE(monitor.WaitFor("document.querySelector(\"[data-role='no-schedules']\")"));
  EXPECT_EQ(*base::ReadFile(data_dir + "/scheduled_flows.json"), "[]");

  // "Schedule…" on another flow while the window is open turns its editor to that flow.
  const std::string ask = Flows() + "/ask.orlune.gene.flow";
  Choose(ask);
  ASSERT_TRUE(page.Click("[data-action='schedule']"));
  ASSERT_TRUE(monitor.WaitFor("document.querySelector('.or-sched-editor')?.dataset.flowPath === " +
                              Q(ask)));
  EXPECT_EQ(monitor.Text("[data-role='editor-title']"), "Schedules of Ask");
  ASSERT_TRUE(CountWindows("Schedule Manager", 1));

  // Closed, the monitor ends its updates: a run's log, sent after the clock moved on,
  // arrives with no update before it.
  win->Close();
  ASSERT_TRUE(page.WaitFor("true"));  // the close, queued before it on the UI thread, has run
  monitor = Driver(nullptr);
  win.reset();
  EXPECT_FALSE(Service().IsSchedulerMonitorOpen());
  const std::size_t updates = page.Recorded("scheduler.monitor.updated").size();
  ManualClock().Advance(seconds(10));
  ASSERT_TRUE(page.Record("runflows.log"));
  ASSERT_TRUE(Service().StartFlowFromPathWithInput(greeting, "Ada").ok());
  ASSERT_TRUE(page.WaitFor("window.__rigEvents['runflows.log'].length > 0"));
  EXPECT_EQ(page.Recorded("scheduler.monitor.updated").size(), updates);
}

TEST_F(SchedulerWindows, AWorkbenchErrorShowsInTheWorkbenchWindowOnly) {
  OpenRunFlows();
  const std::string id = OpenInteractive(Flows() + "/greeting.orlune.gene.flow");
  ASSERT_FALSE(id.empty());
  Driver interactive{Service().InteractiveWindow(id)};
  ASSERT_EQ(interactive.WaitForPage("workbench_interactive"), "workbench_interactive");
  ASSERT_TRUE(Service().OpenSchedulerMonitor().ok());
  auto monitor_window = Service().SchedulerMonitorWindow();
  ASSERT_TRUE(monitor_window != nullptr);
  Driver monitor{monitor_window};
  ASSERT_EQ(monitor.WaitForPage("scheduler_monitor"), "scheduler_monitor");
  for (Driver* other : {&interactive, &monitor})
    ASSERT_TRUE(other->Record("modal.error"));

  // The main window's Workbench sends to a provider whose service turns the message down.
  platform::webview::testing::Navigate(*pagetest::MainWindow(), "/workbench.html");
  ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
  SendToTheProviderThatTurnsItDown(page, [] { return pagetest::FocusMainWindow(); });
  EXPECT_EQ(pagetest::TakeDialog(page), std::string("Error: ") + kRefusal);

  // The message went to the window whose page caused it: the other windows neither hear
  // it nor show anything.
  for (Driver* other : {&interactive, &monitor}) {
    EXPECT_EQ(*other->Run("await new Promise((r) => requestAnimationFrame(() =>"
                          " requestAnimationFrame(r)));"
                          "return [window.__rigEvents['modal.error'].length,"
                          " !!document.querySelector('.or-modal')];"),
              Json::array({0, false}));
  }
  Service().InteractiveWindow(id)->Close();
  monitor_window->Close();
}

// Two windows may show pages of one service. A message that a page's action causes shows in
// that page's window only, whichever of the two it is; one that no page asked for (what a
// failed scheduled run sends) still shows in both.
TEST_F(SchedulerWindows, AModalErrorShowsInTheWindowWhosePageCausedIt) {
  platform::webview::testing::Navigate(*pagetest::MainWindow(), "/workbench.html");
  ASSERT_EQ(page.WaitForPage("workbench"), "workbench");
  auto opened = pagetest::App().OpenWindow({.title = "Second Workbench", .url = "/workbench.html"});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  Driver second{*opened};
  ASSERT_EQ(second.WaitForPage("workbench"), "workbench");
  struct Side {
    const char* name;
    Driver* win;
    std::function<bool()> focus;
  };
  const Side sides[] = {
      {"main", &page, [] { return pagetest::FocusMainWindow(); }},
      {"second", &second, [] { return pagetest::FocusWindow("^Second Workbench$"); }}};
  for (const Side& side : sides) {
    ASSERT_TRUE(side.win->WaitFor("document.querySelector(\".or-workbench[data-ready='true']\")"));
    ASSERT_TRUE(side.win->Record("modal.error"));
  }

  // Each window sends to the provider that turns it down in turn; the failure shows in that
  // window.
  for (const Side& side : sides) {
    SCOPED_TRACE(side.name);
    SendToTheProviderThatTurnsItDown(*side.win, side.focus);
    EXPECT_EQ(pagetest::TakeDialog(*side.win), std::string("Error: ") + kRefusal);
  }

  // Sent last to both: once a window has it, it has had every message sent to it before.
  pagetest::Startup().workbench().dialogs().Error("The last scheduled run failed.");
  for (const Side& side : sides) {
    SCOPED_TRACE(side.name);
    ASSERT_TRUE(side.focus());
    EXPECT_EQ(pagetest::TakeDialog(*side.win), "Error: The last scheduled run failed.");
    std::vector<std::string> heard;
    for (const Json& e : side.win->Recorded("modal.error"))
      heard.push_back(e.value("message", ""));
    EXPECT_EQ(heard, (std::vector<std::string>{kRefusal, "The last scheduled run failed."}));
  }
  (*opened)->Close();
}

// A misspelt zone would have the schedule run on UTC: it is refused, named, and nothing is
// saved.
TEST_F(SchedulerWindows, AMisspeltTimeZoneIsRefusedAndNothingIsSaved) {
  OpenRunFlows();
  Choose(Flows() + "/greeting.orlune.gene.flow");
  ASSERT_TRUE(page.Click("[data-action='schedule']"));
  // The page's call opens the window from the shell's call pool, after the click returned.
  ASSERT_TRUE(page.WaitUntil("the Schedule Manager opens",
                             [&] { return Service().SchedulerMonitorWindow() != nullptr; }));
  auto win = Service().SchedulerMonitorWindow();
  ASSERT_TRUE(win != nullptr);
  Driver monitor{win};
  ASSERT_EQ(monitor.WaitForPage("scheduler_monitor"), "scheduler_monitor");
  ASSERT_TRUE(monitor.WaitFor("document.querySelector(\"input[name='timezone']\")"));
  const std::size_t before = Service().ListFlowSchedules().size();
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"select[name='type']", "daily"},
           {"input[name='time']", "07:45"},
           {"input[name='timezone']", "Europe/Berln"}}) {
    ASSERT_TRUE(monitor.Run(SetField(field, value)).ok()) << field;
  }
  ASSERT_TRUE(monitor.Click("[data-role='save']"));
  ASSERT_TRUE(monitor.WaitFor("document.querySelector('.or-modal-message')"));
  EXPECT_EQ(monitor.Text(".or-modal-title") + ": " + monitor.Text(".or-modal-message"),
            "Error: Saving the schedule failed: unknown time zone \"Europe/Berln\": give an IANA "
            "zone name such as Europe/Berlin, or none for UTC");
  // The keyboard is with the main window; the person clicks the dialog's button.
  ASSERT_TRUE(monitor.Click(".or-modal-buttons button"));
  ASSERT_TRUE(monitor.WaitFor("!document.querySelector('.or-modal')"));
  EXPECT_EQ(Service().ListFlowSchedules().size(), before);
  EXPECT_EQ(*monitor.Run("return document.querySelectorAll('tr[data-schedule]').length;"),
            static_cast<int>(before));
  win->Close();
  ASSERT_TRUE(page.WaitFor("true"));
}

TEST_F(SchedulerWindows, InteractiveSessionsAnswerCancelAndCloseFromTheList) {
  OpenRunFlows();
  ASSERT_TRUE(page.Record("interactive.closed"));
  const std::string id = OpenInteractive(Flows() + "/greeting.orlune.gene.flow");
  ASSERT_EQ(id.size(), 32u);
  ASSERT_TRUE(CountWindows("Interactive: Greeting Flow", 1));
  Driver greeting{Service().InteractiveWindow(id)};
  ASSERT_EQ(greeting.WaitForPage("workbench_interactive"), "workbench_interactive");
  ASSERT_TRUE(greeting.WaitFor("document.title === 'Interactive: Greeting Flow'"));
  Send(greeting, "Ada");
  ASSERT_TRUE(
      greeting.WaitFor("document.querySelector(\".or-conv-message[data-role='flow']\")?.innerText."
                       "trim() === 'Ada'"));
  ASSERT_TRUE(
      greeting.WaitFor("document.querySelector('.or-interactive').dataset.busy === 'false'"));
  EXPECT_EQ(*greeting.Run("return document.querySelectorAll('.or-conv-activity-line').length > 0;"),
            true);
  ShotInBothThemes(greeting, "interactive", ".or-int-conversation", ".or-int-conversation");

  // The waiting flow is cancelled while its model waits to retry.
  flowmanager::testing::FakeTurn wait;
  wait.error = "slow down";
  wait.error_kind = "rate_limit";
  wait.wait = std::chrono::hours(1);
  flowmanager::testing::ProcessScript()->Add(wait);
  const std::string ask = OpenInteractive(Flows() + "/ask.orlune.gene.flow");
  Driver waiting{Service().InteractiveWindow(ask)};
  ASSERT_EQ(waiting.WaitForPage("workbench_interactive"), "workbench_interactive");
  ASSERT_TRUE(
      waiting.WaitFor("document.querySelector('[data-role=models]')?.textContent === "
                      "'Scripted / s1'"));
  ASSERT_TRUE(waiting.Record("interactive.status." + ask));
  Send(waiting, "Ada");
  ASSERT_TRUE(waiting.WaitFor("document.querySelector('[data-rate-limit-countdown]')"));
  ASSERT_TRUE(waiting.Click("[data-role='cancel']"));
  ASSERT_TRUE(waiting.WaitFor("window.__rigEvents['interactive.status." + ask +
                              "'].join() === 'working,cancelled'"));
  ASSERT_TRUE(
      waiting.WaitFor("document.querySelector('.or-interactive').dataset.busy === 'false'"));
  EXPECT_EQ(*waiting.Run("return document.querySelectorAll(\".or-conv-message[data-role='flow']\")"
                         ".length;"),
            0);

  // Closed, a session leaves the Run Flows list.
  greeting = Driver(nullptr);
  Service().InteractiveWindow(id)->Close();
  ASSERT_TRUE(page.WaitFor("!document.querySelector('[data-session=" + Q(id) + "]')"));
  EXPECT_EQ(page.Recorded("interactive.closed"), Json::array({Json{{"sessionId", id}}}));
  EXPECT_TRUE(page.WaitFor("document.querySelector('[data-session=" + Q(ask) + "]')"));
  waiting = Driver(nullptr);
  Service().InteractiveWindow(ask)->Close();
  ASSERT_TRUE(page.WaitFor("!document.querySelector('[data-session]')"));
  EXPECT_TRUE(Service().InteractiveListSessions().empty());
}

// A scheduled start whose flow file is gone is listed in the monitor as a failed run with
// its error.
TEST_F(SchedulerWindows, AFailedScheduledStartIsListedWithItsError) {
  const std::string gone = Flows() + "/gone.orlune.gene.flow";
  // Daily at the next whole minute (UTC), so due within two minutes of the clock.
  const std::string at =
      flowruns::FormatInZone(SchedulerNow() + std::chrono::minutes(1), nullptr).substr(11, 5);
  ASSERT_TRUE(Service()
                  .SetFlowSchedule({.flow_path = gone,
                                    .rule = {.type = "daily", .time = at, .timezone = "UTC"},
                                    .enabled = true})
                  .ok());
  const auto scheduled = Service().GetFlowSchedules(gone);
  ASSERT_EQ(scheduled.size(), 1u);
  ASSERT_TRUE(scheduled[0].next_run_at.has_value());
  ASSERT_TRUE(page.Record("runflows.log"));
  ManualClock().Advance(std::chrono::ceil<seconds>(*scheduled[0].next_run_at - SchedulerNow()) +
                        flowruns::kSchedulerPeriod);
  ASSERT_TRUE(page.WaitFor("window.__rigEvents['runflows.log'].some((e) => e.kind === 'error')"));
  std::optional<flowruns::RunSummary> failed;
  for (const auto& run : Service().ListRuns())
    if (run.path == gone) failed = run;
  ASSERT_TRUE(failed.has_value());
  ASSERT_TRUE(failed->error.starts_with("open ")) << failed->error;

  ASSERT_TRUE(Service().OpenSchedulerMonitor().ok());
  auto win = Service().SchedulerMonitorWindow();
  ASSERT_TRUE(win != nullptr);
  Driver monitor{win};
  ASSERT_EQ(monitor.WaitForPage("scheduler_monitor"), "scheduler_monitor");
  const std::string row = "[data-run=" + Q(failed->run_id) + "]";
  ASSERT_TRUE(monitor.WaitFor("document.querySelector(" + Q(row + " .or-sched-run-error") + ")"));
  EXPECT_EQ(monitor.Text(row + " .or-sched-run-name"), "gone.orlune.gene.flow");
  EXPECT_EQ(monitor.Text(row + " .or-sched-run-state"), "Failed");
  EXPECT_EQ(monitor.Text(row + " .or-sched-run-error"), failed->error);

  ASSERT_TRUE(Service().DeleteFlowSchedule(scheduled[0].id).ok());
  win->Close();
  ASSERT_TRUE(page.WaitFor("true"));
  monitor = Driver(nullptr);
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orlune::pagetest::RigOptions options;
  options.build.run_flows_timers = &orlune::ManualClock();
  options.build.run_flows_now = orlune::SchedulerNow;
  options.prepare_home = orlune::pagetest::PutFixtureFlows;
  options.before_gene_load = [] { (void)flowmanager::testing::ProcessScript(); };
  return orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, options);
}
