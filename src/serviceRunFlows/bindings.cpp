// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceRunFlows/run_flows_service.h"

namespace serviceRunFlows {
namespace {

using base::Json;
using servicekit::AsJson;
using servicekit::Done;
using servicekit::Field;
using servicekit::Records;
using R = base::Result<Json>;

// kFields ties each key of the page's argument object to the member it fills. Binder works from
// the parameter type of the handler, so a handler asks for its arguments just by taking one of
// these structs.
struct PathArgs {
  std::string path;
  static constexpr auto kFields = std::tuple{Field("path", &PathArgs::path)};
};

struct PathInputArgs {
  std::string path;
  std::string input;
  static constexpr auto kFields =
      std::tuple{Field("path", &PathInputArgs::path), Field("input", &PathInputArgs::input)};
};

// The key is the page's spelling, runId, and the member is ours. Renaming the member touches only
// this file, while changing the string breaks the scripts that call StopRun and GetRunLog.
struct RunArgs {
  std::string run_id;
  static constexpr auto kFields = std::tuple{Field("runId", &RunArgs::run_id)};
};

// The schedule stays raw JSON here, because FlowSchedule::FromJson does the reading in the handler
// and its error goes back to the page.
struct ScheduleArgs {
  Json schedule;
  static constexpr auto kFields = std::tuple{Field("schedule", &ScheduleArgs::schedule)};
};

struct ScheduleIdArgs {
  std::string id;
  static constexpr auto kFields = std::tuple{Field("id", &ScheduleIdArgs::id)};
};

struct MonitorArgs {
  std::string path;
  std::string name;
  static constexpr auto kFields =
      std::tuple{Field("path", &MonitorArgs::path), Field("name", &MonitorArgs::name)};
};

struct SessionArgs {
  std::string session_id;
  static constexpr auto kFields = std::tuple{Field("sessionId", &SessionArgs::session_id)};
};

// The attachments follow the text: each one an argument, or one list of them.
struct InputArgs {
  std::string session_id;
  std::string text;
  servicekit::Rest attachments;
  static constexpr auto kFields =
      std::tuple{Field("sessionId", &InputArgs::session_id), Field("text", &InputArgs::text),
                 Field("attachments", &InputArgs::attachments)};
};

}  // namespace

// Each handler captures a raw pointer, so the service must outlive the returned BoundService. The
// wrapper follows from what the service method gives back: AsJson for one value, Records for a
// list, Done where only success or failure matters. Handlers that take a plain Json ignore
// whatever the page passed.
platform::webview::BoundService BindRunFlowsService(RunFlowsService& service) {
  RunFlowsService* s = &service;
  servicekit::Binder b("RunFlowsService");
  // ListAllFlows can fail, so its error is handed on before the list is dereferenced; GetRunLog
  // and InteractiveGetActivityHistory follow the same steps. The return type is spelled out
  // because the two returns differ in type and a lambda could not deduce one.
  b.Add("ListAllFlows", [s](const Json&) -> R {
    auto flows = s->ListAllFlows();
    if (!flows.ok()) return std::move(flows).error();
    return Records(*flows);
  });
  b.Add("ListGeneFlows", [s](const Json&) -> R { return Records(s->ListGeneFlows()); });
  b.Add("GetFlowDetails", [s](const PathArgs& a) { return AsJson(s->GetFlowDetails(a.path)); });
  b.Add("StartFlowFromPath",
        [s](const PathArgs& a) { return AsJson(s->StartFlowFromPath(a.path)); });
  b.Add("StartFlowFromPathWithInput", [s](const PathInputArgs& a) {
    return AsJson(s->StartFlowFromPathWithInput(a.path, a.input));
  });
  // Starts a flow just as StartFlowFromPath does, but drops the value of a successful start: the
  // page learns of a failure and otherwise gets null.
  b.Add("RunFlowFromPath", [s](const PathArgs& a) -> R {
    auto started = s->StartFlowFromPath(a.path);
    if (!started.ok()) return std::move(started).error();
    return Json(nullptr);
  });
  b.Add("StopRun", [s](const RunArgs& a) { return Done(s->StopRun(a.run_id)); });
  b.Add("ListRuns", [s](const Json&) -> R { return Records(s->ListRuns()); });
  b.Add("GetRunLog", [s](const RunArgs& a) -> R {
    auto log = s->GetRunLog(a.run_id);
    if (!log.ok()) return std::move(log).error();
    return Records(*log);
  });

  // The JSON is parsed before the service is called, so a schedule that can't be read returns its
  // error and leaves the stored schedules as they were.
  b.Add("SetFlowSchedule", [s](const ScheduleArgs& a) -> R {
    auto schedule = FlowSchedule::FromJson(a.schedule);
    if (!schedule.ok()) return std::move(schedule).error();
    return Done(s->SetFlowSchedule(std::move(*schedule)));
  });
  b.Add("GetFlowSchedules",
        [s](const PathArgs& a) -> R { return Records(s->GetFlowSchedules(a.path)); });
  b.Add("ListFlowSchedules", [s](const Json&) -> R { return Records(s->ListFlowSchedules()); });
  b.Add("DeleteFlowSchedule",
        [s](const ScheduleIdArgs& a) { return Done(s->DeleteFlowSchedule(a.id)); });
  b.Add("StartScheduler", [s](const Json&) -> R {
    (void)s->StartScheduler();
    return Json(nullptr);
  });
  b.Add("StopScheduler", [s](const Json&) -> R {
    s->StopScheduler();
    return Json(nullptr);
  });

  b.Add("OpenSchedulerMonitor", [s](const Json&) { return Done(s->OpenSchedulerMonitor()); });
  b.Add("OpenSchedulerMonitorForFlow",
        [s](const MonitorArgs& a) { return Done(s->OpenSchedulerMonitorForFlow(a.path, a.name)); });
  // CloseSchedulerMonitor has no result to pass on, so null tells the page that the call is over.
  b.Add("CloseSchedulerMonitor", [s](const Json&) -> R {
    s->CloseSchedulerMonitor();
    return Json(nullptr);
  });
  b.Add("IsSchedulerMonitorOpen",
        [s](const Json&) -> R { return Json(s->IsSchedulerMonitorOpen()); });

  b.Add("OpenInteractiveRun",
        [s](const PathArgs& a) { return AsJson(s->OpenInteractiveRun(a.path)); });
  b.Add("InteractiveGetInfo",
        [s](const SessionArgs& a) { return AsJson(s->InteractiveGetInfo(a.session_id)); });
  b.Add("InteractiveGetActivityHistory", [s](const SessionArgs& a) -> R {
    auto history = s->InteractiveGetActivityHistory(a.session_id);
    if (!history.ok()) return std::move(history).error();
    return Records(*history);
  });
  b.Add("InteractiveGetFlowContext",
        [s](const SessionArgs& a) { return AsJson(s->InteractiveGetFlowContext(a.session_id)); });
  b.Add("InteractiveGetConversation",
        [s](const SessionArgs& a) { return AsJson(s->InteractiveGetConversation(a.session_id)); });
  // The attachments arrive as loose JSON items and pass through AttachmentsOf first; the service
  // gets them in its own form, next to the session and the text.
  b.Add("InteractiveInput", [s](const InputArgs& a) {
    return Done(s->InteractiveInput(a.session_id, a.text,
                                    flowactivity::AttachmentsOf(a.attachments.items)));
  });
  b.Add("InteractiveCancelExecution",
        [s](const SessionArgs& a) { return Done(s->InteractiveCancelExecution(a.session_id)); });
  b.Add("InteractiveListSessions",
        [s](const Json&) -> R { return Records(s->InteractiveListSessions()); });
  b.Add("InteractiveFocusWindow",
        [s](const SessionArgs& a) { return Done(s->InteractiveFocusWindow(a.session_id)); });
  // There is no error path here: the page gets null whatever session the id names.
  b.Add("InteractiveCloseSession", [s](const SessionArgs& a) -> R {
    s->InteractiveCloseSession(a.session_id);
    return Json(nullptr);
  });

  // This pointer goes into the service's own dialogs object, so it is bound by the same lifetime
  // as s above.
  servicekit::Dialogs* d = &service.dialogs();
  b.Add("DialogError", [d](const servicekit::MessageArg& a) -> R {
    d->Error(a.message);
    return Json(nullptr);
  });
  // Take gives away what the Add calls collected, so a new binding has to be added above this
  // line.
  return b.Take();
}

}  // namespace serviceRunFlows
