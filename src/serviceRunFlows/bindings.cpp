// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceRunFlows/run_flows_service.h"

namespace serviceRunFlows {
namespace {

using base::Json;
using servicekit::AsJson;
using servicekit::Done;
using servicekit::Records;
using servicekit::TextArg;
using R = base::Result<Json>;

// After the session id and the text: each one an argument, or one list of them.
std::vector<InteractiveAttachment> AttachmentsAfterText(const Json& args) {
  if (!args.is_array() || args.empty()) return {};
  Json rest = args;
  rest.erase(rest.begin());
  return flowactivity::AttachmentArgs(rest);
}

}  // namespace

platform::webview::BoundService BindRunFlowsService(RunFlowsService& service) {
  RunFlowsService* s = &service;
  servicekit::Binder b("RunFlowsService");
  b.Add("ListAllFlows", [s](const Json&) -> R {
    auto flows = s->ListAllFlows();
    if (!flows.ok()) return std::move(flows).error();
    return Records(*flows);
  });
  b.Add("ListGeneFlows", [s](const Json&) -> R { return Records(s->ListGeneFlows()); });
  b.Add("GetFlowDetails", [s](const Json& a) { return AsJson(s->GetFlowDetails(TextArg(a, 0))); });
  b.Add("StartFlowFromPath",
        [s](const Json& a) { return AsJson(s->StartFlowFromPath(TextArg(a, 0))); });
  b.Add("StartFlowFromPathWithInput", [s](const Json& a) {
    return AsJson(s->StartFlowFromPathWithInput(TextArg(a, 0), TextArg(a, 1)));
  });
  b.Add("RunFlowFromPath", [s](const Json& a) -> R {
    auto started = s->StartFlowFromPath(TextArg(a, 0));
    if (!started.ok()) return std::move(started).error();
    return Json(nullptr);
  });
  b.Add("StopRun", [s](const Json& a) { return Done(s->StopRun(TextArg(a, 0))); });
  b.Add("ListRuns", [s](const Json&) -> R { return Records(s->ListRuns()); });
  b.Add("GetRunLog", [s](const Json& a) -> R {
    auto log = s->GetRunLog(TextArg(a, 0));
    if (!log.ok()) return std::move(log).error();
    return Records(*log);
  });

  b.Add("SetFlowSchedule", [s](const Json& a) -> R {
    auto schedule = FlowSchedule::FromJson(a.is_array() && !a.empty() ? a[0] : Json());
    if (!schedule.ok()) return std::move(schedule).error();
    return Done(s->SetFlowSchedule(std::move(*schedule)));
  });
  b.Add("GetFlowSchedules",
        [s](const Json& a) -> R { return Records(s->GetFlowSchedules(TextArg(a, 0))); });
  b.Add("ListFlowSchedules", [s](const Json&) -> R { return Records(s->ListFlowSchedules()); });
  b.Add("DeleteFlowSchedule",
        [s](const Json& a) { return Done(s->DeleteFlowSchedule(TextArg(a, 0))); });
  b.Add("StartScheduler", [s](const Json&) -> R {
    (void)s->StartScheduler();
    return Json(nullptr);
  });
  b.Add("StopScheduler", [s](const Json&) -> R {
    s->StopScheduler();
    return Json(nullptr);
  });

  b.Add("OpenSchedulerMonitor", [s](const Json&) { return Done(s->OpenSchedulerMonitor()); });
  b.Add("OpenSchedulerMonitorForFlow", [s](const Json& a) {
    return Done(s->OpenSchedulerMonitorForFlow(TextArg(a, 0), TextArg(a, 1)));
  });
  b.Add("CloseSchedulerMonitor", [s](const Json&) -> R {
    s->CloseSchedulerMonitor();
    return Json(nullptr);
  });
  b.Add("IsSchedulerMonitorOpen",
        [s](const Json&) -> R { return Json(s->IsSchedulerMonitorOpen()); });

  b.Add("OpenInteractiveRun",
        [s](const Json& a) { return AsJson(s->OpenInteractiveRun(TextArg(a, 0))); });
  b.Add("InteractiveGetInfo",
        [s](const Json& a) { return AsJson(s->InteractiveGetInfo(TextArg(a, 0))); });
  b.Add("InteractiveGetActivityHistory", [s](const Json& a) -> R {
    auto history = s->InteractiveGetActivityHistory(TextArg(a, 0));
    if (!history.ok()) return std::move(history).error();
    return Records(*history);
  });
  b.Add("InteractiveGetFlowContext",
        [s](const Json& a) { return AsJson(s->InteractiveGetFlowContext(TextArg(a, 0))); });
  b.Add("InteractiveInput", [s](const Json& a) {
    return Done(s->InteractiveInput(TextArg(a, 0), TextArg(a, 1), AttachmentsAfterText(a)));
  });
  b.Add("InteractiveCancelExecution",
        [s](const Json& a) { return Done(s->InteractiveCancelExecution(TextArg(a, 0))); });
  b.Add("InteractiveListSessions",
        [s](const Json&) -> R { return Records(s->InteractiveListSessions()); });
  b.Add("InteractiveFocusWindow",
        [s](const Json& a) { return Done(s->InteractiveFocusWindow(TextArg(a, 0))); });
  b.Add("InteractiveCloseSession", [s](const Json& a) -> R {
    s->InteractiveCloseSession(TextArg(a, 0));
    return Json(nullptr);
  });

  servicekit::Dialogs* d = &service.dialogs();
  b.Add("DialogError", [d](const Json& a) -> R {
    d->Error(TextArg(a, 0));
    return Json(nullptr);
  });
  return b.Take();
}

}  // namespace serviceRunFlows
