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
  servicekit::Dialogs* d = &service.dialogs();
  b.Add("DialogError", [d](const Json& a) -> R {
    d->Error(TextArg(a, 0));
    return Json(nullptr);
  });
  return b.Take();
}

}  // namespace serviceRunFlows
