// The scheduler monitor: one window of schedules and runs, brought to the front when asked
// again, and a snapshot of both sent to the pages every 2 s while it is open.
#include <mutex>

#include "base/text.h"
#include "serviceRunFlows/run_flows_service.h"

namespace serviceRunFlows {
namespace {

constexpr std::string_view kMonitorTitle = "Schedule Manager";
constexpr std::string_view kMonitorPage = "/scheduler_monitor.html";

platform::webview::WindowOptions MonitorWindowOptions(std::string url, int width, int height) {
  platform::webview::WindowOptions o;
  o.title = std::string(kMonitorTitle);
  o.url = std::move(url);
  o.width = width;
  o.height = height;
  o.center = true;
  o.background = {27, 38, 54, 255};
  o.context_menu = false;
  return o;
}

}  // namespace

// The open monitor. Every field is read and written under monitor_mu_.
struct RunFlowsService::Monitor {
  std::shared_ptr<platform::webview::Window> win;  // none while the window is being made
  bool stopped = false;
  base::Timers::Id timer = 0;
};

base::OrderedJson SchedulerMonitorPayload::ToJson() const {
  base::OrderedJson out;
  out["schedules"] = base::OrderedJson::array();
  for (const FlowSchedule& s : schedules)
    out["schedules"].push_back(s.ToJson());
  out["runs"] = base::OrderedJson::array();
  for (const RunSummary& r : runs)
    out["runs"].push_back(base::OrderedJson(r.ToJson()));
  out["updatedAt"] = updated_at;
  return out;
}

base::Status RunFlowsService::OpenSchedulerMonitor() {
  TRY(OpenMonitorWindow(MonitorWindowOptions(std::string(kMonitorPage), 1100, 760), 1100, 760));
  return base::Ok();
}

base::Status RunFlowsService::OpenSchedulerMonitorForFlow(const std::string& path,
                                                          const std::string& name) {
  std::string url = std::string(kMonitorPage) + "?path=" + base::QueryEscape(path) +
                    "&name=" + base::QueryEscape(name);
  const bool was_open =
      TRY(OpenMonitorWindow(MonitorWindowOptions(std::move(url), 1100, 860), 1100, 860));
  if (was_open) {
    if (auto* app = dialogs_.app())
      app->Emit(kMonitorFocusEvent, base::Json{{"path", path}, {"name", name}});
  }
  return base::Ok();
}

base::Result<bool> RunFlowsService::OpenMonitorWindow(platform::webview::WindowOptions options,
                                                      int width, int height) {
  auto monitor = std::make_shared<Monitor>();
  {
    std::unique_lock lock(monitor_mu_);
    if (monitor_ && !monitor_->stopped) {
      auto win = monitor_->win;
      lock.unlock();
      // A window still being made is shown by its opener.
      if (win) win->Focus();
      return true;
    }
    if (dialogs_.app() == nullptr) return base::Error("application not initialized");
    // Reserved before the window exists, so a second request finds it; the window is made
    // outside the lock, which the closing hook takes on the UI thread.
    monitor_ = monitor;
  }
  auto* app = dialogs_.app();
  auto win = app != nullptr ? app->OpenWindow(std::move(options))
                            : base::Result<std::shared_ptr<platform::webview::Window>>(
                                  base::Error("application not initialized"));
  if (!win.ok()) {
    CloseSchedulerMonitor();
    return std::move(win).error();
  }
  if (*win) {
    (*win)->SetSize(width, height);
    (*win)->Center();
    std::weak_ptr<Monitor> weak = monitor;
    (*win)->OnClosing([life = life_.handle(), weak] {
      if (weak.lock()) life.IfAlive([](RunFlowsService& s) { s.CloseSchedulerMonitor(); });
    });
  }
  {
    std::lock_guard lock(monitor_mu_);
    monitor->win = *win;
    if (!monitor->stopped) {
      EmitSchedulerMonitorUpdate();
      ScheduleMonitorUpdate(monitor);
    }
  }
  return false;
}

void RunFlowsService::CloseSchedulerMonitor() {
  std::lock_guard lock(monitor_mu_);
  if (!monitor_ || monitor_->stopped) return;
  monitor_->stopped = true;
  if (monitor_->timer != 0) timers().Cancel(monitor_->timer);
  monitor_.reset();
}

bool RunFlowsService::IsSchedulerMonitorOpen() const {
  std::lock_guard lock(monitor_mu_);
  return monitor_ && !monitor_->stopped;
}

std::shared_ptr<platform::webview::Window> RunFlowsService::SchedulerMonitorWindow() const {
  std::lock_guard lock(monitor_mu_);
  return monitor_ && !monitor_->stopped ? monitor_->win : nullptr;
}

// Called under monitor_mu_.
void RunFlowsService::ScheduleMonitorUpdate(const std::shared_ptr<Monitor>& monitor) {
  std::weak_ptr<Monitor> weak = monitor;
  monitor->timer =
      timers().Schedule(timers().Now() + kMonitorPeriod, [life = life_.handle(), weak] {
        auto m = weak.lock();
        if (!m) return;
        life.IfAlive([&m](RunFlowsService& s) {
          // Under the lock the close takes, so no update follows a close.
          std::lock_guard lock(s.monitor_mu_);
          if (m->stopped) return;
          s.EmitSchedulerMonitorUpdate();
          s.ScheduleMonitorUpdate(m);
        });
      });
}

// Called under monitor_mu_, which is taken before the schedule and run locks.
void RunFlowsService::EmitSchedulerMonitorUpdate() {
  const auto use = dialogs_.Use();
  if (use.app == nullptr) return;
  const SchedulerMonitorPayload payload{ListFlowSchedules(), ListRuns(),
                                        flowruns::FormatLocalSeconds(Now())};
  use.app->Emit(kMonitorUpdatedEvent, base::Json(payload.ToJson()));
}

}  // namespace serviceRunFlows
