// RunFlowsService — the Run Flows page's service: the catalogue of flow files and gene
// flows, and the pages' side of the background runs, the schedules and the interactive
// sessions (flowruns): their windows, and the events that carry what they report, such
// as "runflows.log" for each log entry as it is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/lifeline.h"
#include "base/result.h"
#include "base/timers.h"
#include "flowactivity/entry.h"
#include "flowmanager/loader.h"
#include "flowmanager/tool_offer.h"
#include "flowruns/flow_files.h"
#include "flowruns/interactive.h"
#include "flowruns/run_table.h"
#include "flowruns/scheduler.h"
#include "platform/webview/webview.h"
#include "registrymanager/registries.h"
#include "servicekit/servicekit.h"

namespace serviceRunFlows {

using flowruns::kGenePrefix;
inline constexpr std::string_view kFlowSuffix = ".orlune.gene.flow";
inline constexpr std::string_view kLogEvent = "runflows.log";
using flowruns::kMaxFinishedRuns;
using flowruns::kMaxLogEntries;
using flowruns::kNoFutureRun;
using flowruns::kSchedulerPeriod;
inline constexpr std::chrono::seconds kMonitorPeriod{2};
inline constexpr std::string_view kMonitorUpdatedEvent = "scheduler.monitor.updated";
inline constexpr std::string_view kMonitorFocusEvent = "scheduler.monitor.focus-flow";
inline constexpr std::string_view kInteractiveClosedEvent = "interactive.closed";

struct FlowListRecord {
  std::string name;
  std::string description;
  std::string path;
  std::string modified;
  bool allowed = true;
  std::string blocked_reason;
  base::Json ToJson() const;
};

struct FlowDetails {
  std::string name, description, version, path, file_name, source_type, source_label, modified;
  std::int64_t blocks = 0, connections = 0, input_blocks = 0, output_blocks = 0, trigger_blocks = 0;
  flowmanager::ToolOffer tools;  // what the flow's models are offered
  std::vector<std::string> providers, models, provider_models;
  base::Json ToJson() const;
};

using flowruns::FlowSchedule;
using flowruns::InteractiveAttachment;
using flowruns::InteractiveConversation;
using flowruns::InteractiveFlowContext;
using flowruns::InteractiveSessionInfo;
using flowruns::RunLogEntry;
using flowruns::RunSummary;
using flowruns::StartFlowResult;
using flowruns::WallTime;

struct RunFlowsOptions {
  registrymanager::Registries* registries = nullptr;  // the process's when null
  // The flows folder; the configuration's when not set.
  std::function<std::string()> flows_dir;
  // Services that loaded flows reach; the process's when not set.
  std::optional<flowmanager::LoadServices> load;
  std::chrono::nanoseconds run_timeout = std::chrono::hours(100);
  // The scheduler's ticker, run-time watchers and the monitor's updates; must outlive the
  // service. The process's when null.
  base::Timers* timers = nullptr;
  // The wall clock schedules are read against; the system's when not set.
  std::function<WallTime()> now;
  // The folder of the schedule file, empty for none; the configuration's data folder
  // when not set.
  std::function<std::string()> data_dir;
};

// The data of one monitor update.
struct SchedulerMonitorPayload {
  std::vector<FlowSchedule> schedules;
  std::vector<RunSummary> runs;
  std::string updated_at;
  base::OrderedJson ToJson() const;
};

class RunFlowsService {
 public:
  explicit RunFlowsService(RunFlowsOptions options = {});
  // Stops the runs under way and waits for their tasks.
  ~RunFlowsService();
  // Waits until the task of every run started so far has ended.
  void WaitIdle();
  RunFlowsService(const RunFlowsService&) = delete;
  RunFlowsService& operator=(const RunFlowsService&) = delete;

  // The catalogue. Both lists and the details read flow files as stored and load
  // nothing, so they register no provider and resolve no tool.
  base::Result<std::vector<FlowListRecord>> ListAllFlows() const;
  std::vector<FlowListRecord> ListGeneFlows() const;
  base::Result<FlowDetails> GetFlowDetails(const std::string& path) const;

  // Loads the flow in the caller's thread, then runs it in a task of its own.
  base::Result<StartFlowResult> StartFlowFromPath(const std::string& path);
  base::Result<StartFlowResult> StartFlowFromPathWithInput(const std::string& path,
                                                           const std::string& input);
  base::Status StopRun(const std::string& run_id);
  // Newest first.
  std::vector<RunSummary> ListRuns() const;
  base::Result<std::vector<RunLogEntry>> GetRunLog(const std::string& run_id) const;

  // Schedules. A change is in the schedule file before it is reported done; one that
  // cannot be written fails and leaves the table as it was.
  base::Status SetFlowSchedule(FlowSchedule schedule);
  std::vector<FlowSchedule> GetFlowSchedules(const std::string& flow_path) const;
  std::vector<FlowSchedule> ListFlowSchedules() const;
  base::Status DeleteFlowSchedule(const std::string& id);
  // Loads the schedule file and starts the ticker; nothing while it runs. The error says
  // why the file was not read; the ticker runs all the same.
  base::Status StartScheduler();
  void StopScheduler();

  // The one monitor window of the process and its updates.
  base::Status OpenSchedulerMonitor();
  base::Status OpenSchedulerMonitorForFlow(const std::string& path, const std::string& name);
  void CloseSchedulerMonitor();
  bool IsSchedulerMonitorOpen() const;
  // The open monitor's window, or none.
  std::shared_ptr<platform::webview::Window> SchedulerMonitorWindow() const;

  // Interactive sessions: one loaded flow, a window, message after message.
  base::Result<InteractiveSessionInfo> OpenInteractiveRun(const std::string& path);
  base::Result<InteractiveSessionInfo> InteractiveGetInfo(const std::string& session_id) const;
  base::Result<std::vector<flowactivity::ActivityEntry>> InteractiveGetActivityHistory(
      const std::string& session_id) const;
  base::Result<InteractiveFlowContext> InteractiveGetFlowContext(
      const std::string& session_id) const;
  // What the session's window shows; a window that loads its page again asks it.
  base::Result<InteractiveConversation> InteractiveGetConversation(
      const std::string& session_id) const;
  // Starts the run and returns; its answers come as the session's events.
  base::Status InteractiveInput(const std::string& session_id, const std::string& text,
                                std::vector<InteractiveAttachment> attachments);
  base::Status InteractiveCancelExecution(const std::string& session_id);
  std::vector<InteractiveSessionInfo> InteractiveListSessions() const;
  base::Status InteractiveFocusWindow(const std::string& session_id);
  void InteractiveCloseSession(const std::string& session_id);
  // The open session's window, or none.
  std::shared_ptr<platform::webview::Window> InteractiveWindow(const std::string& session_id) const;

  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  servicekit::Dialogs& dialogs() { return dialogs_; }

 private:
  struct Monitor;
  WallTime Now() const;
  base::Timers& timers() const;
  std::string FlowsDir() const;
  registrymanager::Registries& registries() const;
  void Emit(std::string_view event, const base::Json& data);

  void ScheduleMonitorUpdate(const std::shared_ptr<Monitor>& monitor);
  void EmitSchedulerMonitorUpdate();
  // True when an open window was brought to the front instead.
  base::Result<bool> OpenMonitorWindow(platform::webview::WindowOptions options, int width,
                                       int height);

  RunFlowsOptions options_;
  servicekit::Dialogs dialogs_;
  flowruns::RunTable runs_;
  flowruns::InteractiveSessions sessions_;
  // After the runs it starts: destroyed first, so no start reaches a table that is gone.
  flowruns::Scheduler scheduler_;

  mutable std::mutex windows_mu_;
  std::map<std::string, std::shared_ptr<platform::webview::Window>> session_windows_;

  mutable std::mutex monitor_mu_;  // taken before the schedule and run locks
  std::shared_ptr<Monitor> monitor_;

  // What timers and window hooks call through, as they may fire while the service is
  // being destroyed.
  base::Lifeline<RunFlowsService> life_;
};

platform::webview::BoundService BindRunFlowsService(RunFlowsService& service);

}  // namespace serviceRunFlows
