// The service's methods as page script calls them: arguments as a JSON array.
#include "flowmanager/flow_file.h"
#include "flowmanager/loader.h"
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

using base::Json;
using servicekit::Records;
using servicekit::TextArg;
using R = base::Result<Json>;

// A flow document as an object or as its text.
std::string DocumentArg(const Json& args) {
  if (!args.is_array() || args.empty()) return {};
  if (args[0].is_string()) return args[0].get<std::string>();
  return base::ToJsonText(args[0]);
}

R FlowDocument(const std::shared_ptr<flowmanager::Flow>& flow) {
  if (!flow) return Json(nullptr);
  return TRY(base::ParseJson(flowmanager::WriteFlowDocument(flow->GetStoredForm())));
}

}  // namespace

platform::webview::BoundService BindStudioService(StudioService& service) {
  StudioService* s = &service;
  servicekit::Binder b("StudioService");
  // The current flow.
  b.Add("SetFlow", [s](const Json& a) -> R {
    auto flow = flowmanager::LoadFlowFromStringWithDir(DocumentArg(a), s->FlowsDir());
    if (!flow.ok()) return std::move(flow).error();
    return Json(s->SetFlow(std::move(*flow)));
  });
  b.Add("GetFlow", [s](const Json&) { return FlowDocument(s->GetFlow()); });
  b.Add("ResetFlowState", [s](const Json&) -> R {
    s->ResetFlowState();
    return Json(nullptr);
  });
  // The palette.
  b.Add("GetBlockPalette", [s](const Json&) -> R { return Records(s->GetBlockPalette()); });
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceStudio
