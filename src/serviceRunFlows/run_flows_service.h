// RunFlowsService — the Run Flows page's service: the catalogue of flow files and gene
// flows, runs in the background with their logs, and the event "runflows.log" that
// carries each log entry to the pages as it is written.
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
#include "platform/webview/webview.h"
#include "registrymanager/registries.h"
#include "serviceRunFlows/interactive.h"
#include "serviceRunFlows/schedule.h"
#include "servicekit/servicekit.h"

namespace serviceRunFlows {

inline constexpr std::string_view kGenePrefix = "gene:";
inline constexpr std::string_view kFlowSuffix = ".orlune.gene.flow";
inline constexpr std::string_view kLogEvent = "runflows.log";
// Entries a run keeps; the oldest go first.
inline constexpr std::size_t kMaxLogEntries = 2048;
// Finished runs the table keeps beside the runs under way; the oldest go first.
inline constexpr std::size_t kMaxFinishedRuns = 200;
inline constexpr std::chrono::seconds kSchedulerPeriod{30};
inline constexpr std::chrono::seconds kMonitorPeriod{2};
inline constexpr std::string_view kMonitorUpdatedEvent = "scheduler.monitor.updated";
inline constexpr std::string_view kMonitorFocusEvent = "scheduler.monitor.focus-flow";
inline constexpr std::string_view kNoFutureRun =
    "the configured schedule has no future run times and has not been saved";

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
  std::int64_t blocks = 0, connections = 0, input_blocks = 0, output_blocks = 0, trigger_blocks = 0,
               tool_count = 0;
  std::vector<std::string> providers, models, provider_models;
  base::Json ToJson() const;
};

struct RunSummary {
  std::string run_id;
  std::string name;
  std::string path;
  std::string started;
  std::string finished;
  bool done = false;
  std::string error;
  base::Json ToJson() const;
};

struct RunLogEntry {
  std::string time, kind, html, text;
  base::Json ToJson() const;
};

struct StartFlowResult {
  std::string run_id;
  base::Json ToJson() const;
};

// 32 lower-case hexadecimal digits from 16 secure random bytes; the time in nanoseconds
// since 1970 when the random source fails.
std::string NewRunID();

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

class RunInstance;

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
  // Loads the schedule file and starts the ticker; nothing while it runs.
  void StartScheduler();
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
  friend class RunInstance;
  friend class InteractiveSession;
  struct Monitor;
  // Runs `fn` in a thread of its own that WaitIdle waits for.
  void Spawn(std::function<void()> fn);
  WallTime Now() const;
  base::Timers& timers() const;

  // The scheduler; the callers of load, save and tick hold sched_mu_ for writing.
  std::string ScheduleFilePath() const;
  void LoadSchedules();
  base::Status SaveSchedules();
  void ScheduleTick(std::uint64_t generation, base::TimePoint due);
  void TickSchedules(WallTime now);
  int CountActiveRunsForPath(const std::string& path) const;
  void RunScheduled(const std::string& path, const std::string& prompt, long long max_runtime_secs);
  void WatchRunTime(const std::string& run_id, long long max_runtime_secs);
  // A run that could not start, kept as a finished run that carries the error.
  void RecordFailedStart(const std::string& path, const base::Error& error);

  void ScheduleMonitorUpdate(const std::shared_ptr<Monitor>& monitor);
  void EmitSchedulerMonitorUpdate();
  // True when an open window was brought to the front instead.
  base::Result<bool> OpenMonitorWindow(platform::webview::WindowOptions options, int width,
                                       int height);

  std::shared_ptr<InteractiveSession> FindSession(const std::string& session_id) const;
  struct Loaded;
  // Called with a run's id once it is in the run table, before it starts.
  using OnRegistered = std::function<void(const std::string& run_id)>;
  base::Result<StartFlowResult> Start(const std::string& path, const std::string& input,
                                      const OnRegistered& on_registered);
  base::Result<Loaded> LoadGeneFlow(const std::string& name) const;
  base::Result<Loaded> LoadFileFlow(const std::string& path) const;
  base::Result<StartFlowResult> Launch(Loaded loaded, const std::string& input,
                                       const OnRegistered& on_registered);
  // A copy of the registry's entry, taken under the registry's lock.
  std::optional<schemas::MCPFlow> GeneFlow(const std::string& name) const;
  std::shared_ptr<RunInstance> Find(const std::string& run_id) const;
  std::string FlowsDir() const;
  registrymanager::Registries& registries() const;
  // Called by a run's task once it has ended.
  void Retire(const std::string& run_id);
  void TaskEnded();
  void Emit(const base::Json& event);

  RunFlowsOptions options_;
  flowmanager::LoadServices load_;
  servicekit::Dialogs dialogs_;

  mutable std::shared_mutex mu_;  // taken before a run's own lock
  std::map<std::string, std::shared_ptr<RunInstance>> runs_;
  std::deque<std::string> finished_;  // ids of finished runs, oldest first
  bool closing_ = false;              // set once by the destructor; no run starts after it
  std::map<std::string, std::shared_ptr<InteractiveSession>> sessions_;

  mutable std::shared_mutex sched_mu_;  // taken before mu_
  std::map<std::string, FlowSchedule> schedules_;
  // Starts a tick decided on whose runs have not registered yet, by flow path.
  std::map<std::string, int> starting_;
  bool sched_running_ = false;
  std::uint64_t sched_generation_ = 0;  // a stopped ticker's timer finds it changed
  base::Timers::Id sched_timer_ = 0;

  mutable std::mutex monitor_mu_;
  std::shared_ptr<Monitor> monitor_;

  // What timers and window hooks call through, as they may fire while the service is
  // being destroyed.
  base::Lifeline<RunFlowsService> life_;

  std::mutex tasks_mu_;
  std::condition_variable tasks_done_;
  int tasks_ = 0;
};

platform::webview::BoundService BindRunFlowsService(RunFlowsService& service);

}  // namespace serviceRunFlows
