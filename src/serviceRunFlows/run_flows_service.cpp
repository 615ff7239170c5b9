/*
 * Joins the run table, the interactive sessions and the scheduler into one service for the pages,
 * and forwards most calls straight to the part that does the work. The parts do not know each
 * other: the constructor ties them together with callbacks, through which the scheduler starts,
 * counts and stops runs in the run table, and runs and sessions send their events to the app.
 * Those callbacks hold a plain pointer to the service, so the destructor has to stop the parts and
 * wait for their work.
 */
#include "serviceRunFlows/run_flows_service.h"

#include "base/utf8.h"
#include "flowruns/trimmed.h"
#include "registrymanager/config.h"

namespace serviceRunFlows {

RunFlowsService::RunFlowsService(RunFlowsOptions options)
    : options_(std::move(options)),
      dialogs_("runflows", {}),
      runs_(flowruns::RunTableOptions{
          .registries = options_.registries,
          .load = options_.load,
          .run_timeout = options_.run_timeout,
          .on_log = [this](const base::Json& entry) { Emit(kLogEvent, entry); }}),
      sessions_(flowruns::InteractiveSessionsOptions{
          .registries = options_.registries,
          .load = options_.load,
          .emit = [this](const std::string& event, const base::Json& data) { Emit(event, data); }}),
      scheduler_(flowruns::SchedulerOptions{
          .timers = options_.timers,
          .now = options_.now,
          .data_dir = options_.data_dir,
          .start =
              [this](const flowruns::ScheduledStart& start, flowruns::RunHooks hooks) {
                runs_.StartInBackground(start.path, start.prompt, std::move(hooks));
              },
          .active_runs = [this](const std::string& path) { return runs_.CountActive(path); },
          .stop_run = [this](const std::string& id) { (void)runs_.Stop(id); },
          .report_error = [this](const std::string& message) { dialogs_.Error(message); }}),
      life_(this) {}

// The order matters. Ending life_ first turns late window and timer callbacks into no-ops, and the
// scheduler stops before the run table closes, so it starts no run there. The wait comes last,
// since running flows still report through this object.
RunFlowsService::~RunFlowsService() {
  life_.End();
  StopScheduler();
  CloseSchedulerMonitor();
  runs_.Close();
  for (const InteractiveSessionInfo& session : sessions_.List())
    InteractiveCloseSession(session.session_id);
  sessions_.CloseAll();
  WaitIdle();
}

void RunFlowsService::WaitIdle() {
  runs_.WaitIdle();
  sessions_.WaitIdle();
}

// Tests put their own clock in here; without one the system clock is used.
WallTime RunFlowsService::Now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

base::Timers& RunFlowsService::timers() const {
  return options_.timers != nullptr ? *options_.timers : base::SystemTimers();
}

registrymanager::Registries& RunFlowsService::registries() const {
  return runs_.registries();
}

std::string RunFlowsService::FlowsDir() const {
  // A folder given in the options wins, and the shared configuration is then not read.
  if (options_.flows_dir) return flowruns::Trimmed(options_.flows_dir());
  // Held until the trimmed copy is made, so the setting cannot change while it is being read.
  std::shared_lock lock(registrymanager::ConfigLock());
  return flowruns::Trimmed(registrymanager::CurrentConfig().flows_dir);
}

void RunFlowsService::Emit(std::string_view event, const base::Json& data) {
  // Runs report from their own threads, which the quit does not wait for.
  if (const auto use = dialogs_.Use(); use.app) use.app->Emit(std::string(event), data);
}

base::Result<StartFlowResult> RunFlowsService::StartFlowFromPath(const std::string& path) {
  return StartFlowFromPathWithInput(path, "");
}

base::Result<StartFlowResult> RunFlowsService::StartFlowFromPathWithInput(
    const std::string& path, const std::string& input) {
  return runs_.Start(path, input);
}

base::Status RunFlowsService::StopRun(const std::string& run_id) {
  return runs_.Stop(run_id);
}

std::vector<RunSummary> RunFlowsService::ListRuns() const {
  return runs_.List();
}

base::Result<std::vector<RunLogEntry>> RunFlowsService::GetRunLog(const std::string& run_id) const {
  return runs_.Log(run_id);
}

base::Status RunFlowsService::SetFlowSchedule(FlowSchedule schedule) {
  return scheduler_.Set(std::move(schedule));
}

std::vector<FlowSchedule> RunFlowsService::GetFlowSchedules(const std::string& flow_path) const {
  return scheduler_.ForFlow(flow_path);
}

std::vector<FlowSchedule> RunFlowsService::ListFlowSchedules() const {
  return scheduler_.List();
}

base::Status RunFlowsService::DeleteFlowSchedule(const std::string& id) {
  return scheduler_.Delete(id);
}

base::Status RunFlowsService::StartScheduler() {
  return scheduler_.Start();
}

void RunFlowsService::StopScheduler() {
  scheduler_.Stop();
}

}  // namespace serviceRunFlows
