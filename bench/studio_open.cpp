// bench/studio_open: how long a person waits for a flow opened in the Studio from "All files",
// and how long another window waits meanwhile. The real start-up runs in this process (the
// page rig) with the Studio in the main window and the Schedule Manager beside it; each flow
// is opened twice. Figures per flow: the time from the click on the file to the flow shown
// (all its nodes and edges on the canvas, the view fitted, every drawn node measured), the
// Studio service's share of it, the longest the Schedule Manager took to answer a script
// meanwhile (asked every 20 ms), and the web process's resident memory afterwards.
// Run through bench/studio_open.sh, which starts a display and repeats the program.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cmd/orlune/testing/page_rig.h"
#include "flowmanager/testing/big_flow.h"
#include "platform/webview/testing/snapshot.h"

namespace {

namespace pagetest = orlune::pagetest;
using Clock = std::chrono::steady_clock;

std::atomic<double> service_ms{0};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Report(const std::string& what, double value) {
  std::printf("%s=%.0f\n", what.c_str(), value);
  std::fflush(stdout);
}

// The resident memory of the web process the windows share, in MiB; 0 when there is none.
double WebProcessMiB() {
  for (int pid : platform::webview::testing::WebProcessIds()) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
}

std::string Quote(const std::string& text) {
  return base::Json(text).dump();
}

struct Flow {
  std::string key;
  std::string path;
  std::string name;
  std::size_t nodes = 0;
  std::size_t edges = 0;
};

Flow Write(const std::string& folder, const std::string& key,
           const flowmanager::testing::BigFlowShape& shape) {
  const std::string text = flowmanager::testing::BigFlowText(shape);
  const base::Json flow = base::Json::parse(text);
  Flow out{key, folder + "/" + key + ".orlune.gene.flow", flow["name"].get<std::string>(),
           shape.blocks, flow["connections"].size()};
  std::ofstream(out.path) << text;
  return out;
}

// Opens `flow` from the list; the time to the flow shown, or a negative time when it was not.
double Open(pagetest::Driver& page, pagetest::Driver& other, const Flow& flow, double& longest) {
  if (!page.Run("document.querySelector(\"[data-action='new']\").click(); return true;").ok())
    return -1;
  if (!page.WaitFor("document.querySelector('.or-st-canvas').dataset.nodes === '0'")) return -1;
  if (!page.Click("[data-action='all-files']")) return -1;
  const std::string item = "[data-menu-item=" + Quote(flow.path) + "]";
  if (!page.WaitFor("document.querySelector(" + Quote(item) + ")")) return -1;
  const std::string shown =
      "document.querySelector('.or-st-toolbar').dataset.busy === '' && "
      "document.querySelector('[data-flow-name]').textContent === " +
      Quote(flow.name) + " && document.querySelector('.or-st-canvas').dataset.nodes === '" +
      std::to_string(flow.nodes) +
      "' && document.querySelector('.or-st-canvas').dataset.edges === '" +
      std::to_string(flow.edges) +
      "' && document.querySelector('.or-st-canvas').dataset.fitPending === 'false' && "
      "document.querySelector('.react-flow__node') && "
      "[...document.querySelectorAll('.react-flow__node')].every((n) => "
      "getComputedStyle(n).visibility !== 'hidden')";

  std::atomic<bool> done{false};
  longest = 0;
  std::thread asking([&] {
    while (!done) {
      const auto start = Clock::now();
      (void)other.Run("return 1;");
      longest = std::max(longest, MsSince(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  double took = -1;
  if (page.Click(item)) {
    for (int tries = 0; tries < 6000; ++tries) {
      auto r = page.Run("try { return !!(" + shown + "); } catch { return false; }");
      if (r.ok() && *r == true) {
        took = MsSince(start);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  done = true;
  asking.join();
  return took;
}

int Measure() {
  pagetest::Driver page{pagetest::MainWindow()};
  platform::webview::testing::Navigate(*pagetest::MainWindow(), "/studio.html");
  if (page.WaitForPage("studio").empty()) return 1;
  if (!page.WaitFor("document.querySelector('.or-st-toolbar')?.dataset.busy === ''")) return 1;
  auto& run_flows = pagetest::Startup().run_flows();
  if (!run_flows.OpenSchedulerMonitor().ok()) return 1;
  if (!page.WaitUntil("the Schedule Manager opens",
                      [&] { return run_flows.SchedulerMonitorWindow() != nullptr; }))
    return 1;
  pagetest::Driver other{run_flows.SchedulerMonitorWindow()};
  if (other.WaitForPage("scheduler_monitor").empty()) return 1;

  const std::string folder = std::string(std::getenv("HOME")) + "/Documents/Orlune/Flows";
  const std::vector<Flow> flows = {
      Write(folder, "f12x14", {12, 14}),
      Write(folder, "f100x200", {100, 200}),
      Write(folder, "f101x202", {101, 202}),
      Write(folder, "f1000x10000", {1000, 10000}),
      Write(folder, "f4999x5500", {4999, 5500}),
      Write(folder, "f5000x50000", {5000, 50000}),
      Write(folder, "f5000x50000placed", {5000, 50000, true}),
  };
  for (const char* round : {"first", "second"}) {
    for (const Flow& flow : flows) {
      double longest = 0;
      service_ms = 0;
      const double took = Open(page, other, flow, longest);
      const std::string name = flow.key + "_" + round;
      Report(name + "_shown_ms", took);
      Report(name + "_service_ms", service_ms);
      Report(name + "_other_window_ms", longest);
      Report(name + "_web_mib", WebProcessMiB());
      if (took < 0) return 1;
    }
  }
  return 0;
}

}  // namespace

int main() {
  pagetest::RigOptions options;
  options.adjust_services = [](std::vector<platform::webview::BoundService>& services) {
    pagetest::WrapMethod(services, "StudioService", "OpenFlowFromPath",
                         [](platform::webview::Method inner) -> platform::webview::Method {
                           return [inner](const base::Json& args) {
                             const auto start = Clock::now();
                             auto answer = inner(args);
                             service_ms = MsSince(start);
                             return answer;
                           };
                         });
  };
  return pagetest::RunWithApp(Measure, std::move(options));
}
