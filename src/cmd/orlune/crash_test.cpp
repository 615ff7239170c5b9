// The web process that every window's page runs in ends (killed with SIGKILL, as the
// system's memory killer or a crash in the renderer would end it) while the start page and
// the Schedule Manager are open, under a display (scripts/test.d/70-app runs it under Xvfb):
// both windows load their pages again and take clicks, the tray's "Open" works, the person
// is told once, and a second end soon after offers to quit, which ends the app.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <set>
#include <string>

#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using pagetest::Driver;

// Ends the one web process the windows share; false when there is not exactly one.
bool KillTheWebProcess() {
  const std::set<int> ids = platform::webview::testing::WebProcessIds();
  EXPECT_EQ(ids.size(), 1u) << "the windows do not share one web process";
  return ids.size() == 1 && ::kill(*ids.begin(), SIGKILL) == 0;
}

// The page of the window, once it is a new document showing `page` (the old one carried a
// mark); what it was when it never became one.
std::string FreshPage(platform::webview::Window& window, const std::string& page) {
  std::string seen;
  for (int attempt = 0; attempt < 300 && seen != page; ++attempt) {
    auto r = window.Evaluate(
        "return window.__beforeEnd ? 'the old page' : document.body?.dataset.page ?? '';", 1s);
    seen = r.ok() && r->is_string() ? r->get<std::string>() : "no answer";
    if (seen != page) std::this_thread::sleep_for(100ms);
  }
  return seen;
}

bool Mark(platform::webview::Window& window) {
  return window.Evaluate("window.__beforeEnd = true; return true;").ok();
}

// Waits for the notice titled `title` and answers it with `keys` as a person would.
bool AnswerNotice(const std::string& title, const std::string& keys) {
  return pagetest::FocusWindow("^" + title + "$") &&
         pagetest::RunProgram({"xdotool", "key", "--clearmodifiers", keys});
}

TEST(WebProcessEnd, WindowsLoadTheirPagesAgainAndASecondEndOffersToQuit) {
  std::promise<void> loop_ended;
  auto ended = loop_ended.get_future();
  pagetest::RigOptions options;
  options.before_shutdown = [&] { loop_ended.set_value(); };
  const int status = pagetest::RunWithApp(
      [&] {
        Driver page(pagetest::MainWindow());
        if (page.WaitForPage("dashboard") != "dashboard") return 1;
        // The Schedule Manager, opened from its box.
        EXPECT_TRUE(page.Click("[data-box='scheduler']"));
        auto& run_flows = pagetest::Startup().run_flows();
        EXPECT_TRUE(page.WaitUntil("the Schedule Manager opens",
                                   [&] { return run_flows.SchedulerMonitorWindow() != nullptr; }));
        const auto monitor_window = run_flows.SchedulerMonitorWindow();
        if (!monitor_window) return 1;
        Driver monitor(monitor_window);
        EXPECT_EQ(monitor.WaitForPage("scheduler_monitor"), "scheduler_monitor");

        EXPECT_TRUE(Mark(*pagetest::MainWindow()) && Mark(*monitor_window));
        EXPECT_TRUE(KillTheWebProcess());
        EXPECT_EQ(FreshPage(*pagetest::MainWindow(), "dashboard"), "dashboard");
        EXPECT_EQ(FreshPage(*monitor_window, "scheduler_monitor"), "scheduler_monitor");
        EXPECT_TRUE(AnswerNotice("Orlune: the pages were loaded again", "Return"));

        // The pages take clicks and reach their services again.
        EXPECT_TRUE(page.Click("[data-box='journal']"));
        EXPECT_EQ(page.WaitForPage("journal"), "journal");
        EXPECT_TRUE(
            monitor.WaitFor("document.querySelector(\"[data-role='updated']\")"
                            "?.textContent.startsWith('Updated ')"));
        // The tray's "Open" brings the start page back.
        const auto tray = TrayMenu(&pagetest::App(), pagetest::Startup().TrayMainWindow(), "");
        tray.items[0].action();
        EXPECT_EQ(page.WaitForPage("dashboard"), "dashboard");
        EXPECT_TRUE(
            page.WaitFor("document.querySelector(\"[data-count='genes']\")"
                         "?.textContent !== 'Loading...'"));

        // A second end soon after: the notice says so and offers to quit, which ends the app.
        EXPECT_TRUE(Mark(*pagetest::MainWindow()));
        EXPECT_TRUE(KillTheWebProcess());
        EXPECT_EQ(FreshPage(*pagetest::MainWindow(), "dashboard"), "dashboard");
        EXPECT_TRUE(AnswerNotice("Orlune: the pages stopped again", "alt+q"));
        EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "Quit did not end the app";
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      options);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orlune
