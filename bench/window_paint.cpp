// bench/window_paint: how long a person looks at an empty window. The real start-up runs in
// this process (the page rig); once the main window shows its start page, each secondary
// window is opened through its service, closed, and opened again, and the main window
// switches between pages. Each figure is the time from the open call (or the navigation) to
// the page's first contentful paint, as the page's own paint timing reports it.
// Run through bench/window_paint.sh, which starts a display and repeats the program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"
#include "registrymanager/config.h"

namespace {

namespace pagetest = orlune::pagetest;
using Window = std::shared_ptr<platform::webview::Window>;

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The wall-clock time of the page's first contentful paint, once there was one; the page's
// clock and ours are the same system clock.
constexpr const char* kFirstPaint = R"(
  const paint = () => performance.getEntriesByName('first-contentful-paint')[0];
  await new Promise((done) => {
    const check = () => (paint() ? done() : requestAnimationFrame(check));
    check();
  });
  return performance.timeOrigin + paint().startTime;)";

// The time from `start` to the first paint in the window `open` answers; negative when none.
double PaintAfter(double start, const std::function<Window()>& open) {
  Window win = open();
  if (!win) return -1;
  pagetest::Driver page{win};
  auto painted = page.Run(kFirstPaint);
  if (!painted.ok() || !painted->is_number()) return -1;
  return painted->get<double>() - start;
}

void Report(const std::string& what, double ms) {
  std::printf("%s_ms=%.0f\n", what.c_str(), ms);
  std::fflush(stdout);
}

std::string JournalDir() {
  std::shared_lock lock(registrymanager::ConfigLock());
  return registrymanager::CurrentConfig().journal_dir;
}

int Measure() {
  pagetest::Driver main{pagetest::MainWindow()};
  if (main.WaitForPage("dashboard").empty()) return 1;
  auto& journal = pagetest::Startup().journal();
  auto& flows = pagetest::Startup().run_flows();
  std::ofstream(JournalDir() + "/bench.md") << "# Journal: bench\n\nOne entry.\n";
  const std::string flow =
      std::string(std::getenv("HOME")) + "/Documents/Orlune/Flows/greeting.orlune.gene.flow";

  for (const char* round : {"first", "second"}) {
    const std::string r = round;
    double start = NowMs();
    Report("journal_monitor_" + r, PaintAfter(start, [&] {
             if (!journal.OpenJournalMonitor("bench.md").ok()) return Window();
             return journal.MonitorWindow("bench.md");
           }));
    if (auto w = journal.MonitorWindow("bench.md")) w->Close();

    start = NowMs();
    Report("schedule_manager_" + r, PaintAfter(start, [&] {
             if (!flows.OpenSchedulerMonitor().ok()) return Window();
             return flows.SchedulerMonitorWindow();
           }));
    if (auto w = flows.SchedulerMonitorWindow()) w->Close();

    start = NowMs();
    std::string session;
    Report("interactive_" + r, PaintAfter(start, [&] {
             auto info = flows.OpenInteractiveRun(flow);
             if (!info.ok()) return Window();
             session = info->session_id;
             return flows.InteractiveWindow(session);
           }));
    if (auto w = flows.InteractiveWindow(session)) w->Close();
    // The closes above are queued for the UI thread: done before the next open.
    if (!main.WaitFor("true")) return 1;
  }

  // Page switches in the main window, as a click on a navigation entry makes them.
  const std::pair<const char*, const char*> pages[] = {{"journal", "journal"},
                                                       {"runflows", "runflows"},
                                                       {"providers", "providers"},
                                                       {"workbench", "workbench"},
                                                       {"dashboard_start", "dashboard"}};
  for (const auto& [path, name] : pages) {
    const double start = NowMs();
    platform::webview::testing::Navigate(*pagetest::MainWindow(),
                                         std::string("/") + path + ".html");
    if (main.WaitForPage(name).empty()) return 1;
    Report(std::string("switch_") + path, PaintAfter(start, [] { return pagetest::MainWindow(); }));
  }
  return 0;
}

}  // namespace

int main() {
  pagetest::RigOptions options;
  options.prepare_home = [](const std::string& home) { pagetest::PutFixtureFlows(home); };
  return pagetest::RunWithApp(Measure, std::move(options));
}
