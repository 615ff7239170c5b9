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

// The argument at `i` as the page sent it; null when missing.
Json Arg(const Json& args, std::size_t i) {
  return args.is_array() && i < args.size() ? args[i] : Json();
}

R Payload(base::Result<std::optional<FlowCanvasPayload>> opened) {
  if (!opened.ok()) return std::move(opened).error();
  if (!*opened) return Json(nullptr);
  return Json((*opened)->ToJson());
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
  // Canvas and flow file.
  b.Add("FlowToSaveFormat", [s](const Json& a) -> R {
    return servicekit::AsJson(s->FlowToSaveFormat(TextArg(a, 0), Arg(a, 1), Arg(a, 2)));
  });
  b.Add("SaveFlow", [s](const Json& a) -> R {
    return servicekit::Done(s->SaveFlow(TextArg(a, 0), Arg(a, 1), Arg(a, 2)));
  });
  b.Add("DebugFlow", [s](const Json& a) -> R {
    auto next = s->DebugFlow(TextArg(a, 0), Arg(a, 1), Arg(a, 2));
    if (!next.ok()) return std::move(next).error();
    return Json(next->ToJson());
  });
  // The flow's settings.
  b.Add("SetFlowMetadata", [s](const Json& a) -> R {
    return servicekit::Done(s->SetFlowMetadata(TextArg(a, 0), TextArg(a, 1), TextArg(a, 2)));
  });
  b.Add("SetFlowDefaultToolPermission", [s](const Json& a) -> R {
    return servicekit::Done(s->SetFlowDefaultToolPermission(Arg(a, 0)));
  });
  b.Add("GetFlowDefaultToolPermission",
        [s](const Json&) -> R { return s->GetFlowDefaultToolPermission().value_or(Json()); });
  // Opening.
  b.Add("ListRegistryFlows", [s](const Json&) -> R { return Records(s->ListRegistryFlows()); });
  b.Add("OpenFlow", [s](const Json& a) { return Payload(s->OpenFlow(TextArg(a, 0))); });
  b.Add("OpenFlowFromPath",
        [s](const Json& a) { return Payload(s->OpenFlowFromPath(TextArg(a, 0))); });
  b.Add("OpenRegistryFlow",
        [s](const Json& a) { return Payload(s->OpenRegistryFlow(TextArg(a, 0))); });
  // File dialogs; the page lists the flows folder itself only where these are missing.
  b.Add("DialogSaveFlow", [s](const Json&) -> R { return Json(s->DialogSaveFlow()); });
  b.Add("DialogOpenFlow", [s](const Json&) -> R { return Json(s->DialogOpenFlow()); });
  b.Add("IsDarwin", [](const Json&) -> R { return Json(false); });
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceStudio
