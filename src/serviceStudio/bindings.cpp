// The service's methods as page script calls them: arguments as a JSON array.
#include "flowmanager/flow_file.h"
#include "flowmanager/loader.h"
#include "serviceStudio/canvas_values.h"
#include "serviceStudio/lint.h"
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::Records;
using servicekit::TextArg;
using servicekit::TextsArg;
using R = base::Result<Json>;

const Json& Arg(const Json& args, std::size_t i) {
  static const Json kNull;
  return args.is_array() && i < args.size() ? args[i] : kNull;
}

// A flow document as an object or as its text.
std::string DocumentArg(const Json& args) {
  const Json& arg = Arg(args, 0);
  return arg.is_string() ? arg.get<std::string>() : base::ToJsonText(arg);
}

std::int64_t IntArg(const Json& args, std::size_t i) {
  const Json& arg = Arg(args, i);
  if (arg.is_number_integer()) return arg.get<std::int64_t>();
  return arg.is_number() ? Truncate(arg.get<double>()) : 0;
}

bool BoolArg(const Json& args, std::size_t i) {
  const Json& arg = Arg(args, i);
  return arg.is_boolean() && arg.get<bool>();
}

R FlowDocument(const std::shared_ptr<flowmanager::Flow>& flow) {
  if (!flow) return Json(nullptr);
  return TRY(base::ParseJson(flowmanager::WriteFlowDocument(flow->GetStoredForm())));
}

// Null where the page expects null for "nothing found".
template <typename T>
Json RecordsOrNull(const std::optional<std::vector<T>>& records) {
  return records ? Records(*records) : Json(nullptr);
}

template <typename T>
R RecordList(base::Result<std::vector<T>> records) {
  if (!records.ok()) return std::move(records).error();
  return Records(*records);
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
  // The current flow and the flow files to open.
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
  b.Add("ListRecentFlows",
        [s](const Json& a) { return RecordList(s->ListRecentFlows(IntArg(a, 0))); });
  b.Add("ListAllFlows", [s](const Json&) { return RecordList(s->ListAllFlows()); });
  // The palette and the inventories.
  b.Add("GetBlockPalette", [s](const Json&) -> R { return Records(s->GetBlockPalette()); });
  b.Add("GetToolInventory", [s](const Json&) -> R { return RecordsOrNull(s->GetToolInventory()); });
  b.Add("GetToolVariants",
        [s](const Json& a) -> R { return Json(s->GetToolVariants(TextArg(a, 0)).ToJson()); });
  b.Add("GetDataspaceInventory",
        [s](const Json&) -> R { return RecordsOrNull(s->GetDataspaceInventory()); });
  b.Add("GetAvailableIcons", [s](const Json&) -> R { return Records(s->GetAvailableIcons()); });
  // Expression checks.
  b.Add("LintConnectionFilter",
        [](const Json& a) -> R { return Records(LintConnectionFilter(TextArg(a, 0))); });
  b.Add("LintExpression",
        [](const Json& a) -> R { return Records(LintExpression(TextArg(a, 0))); });
  b.Add("ValidateRegexPatterns",
        [](const Json& a) -> R { return Json(ValidateRegexPatterns(TextsArg(a, 0)).ToJson()); });
  // Agent flows.
  b.Add("GetAvailableFlowFiles",
        [s](const Json&) -> R { return RecordsOrNull(s->GetAvailableFlowFiles()); });
  b.Add("ValidateAgentReference", [s](const Json& a) -> R {
    return Json(s->ValidateAgentReference(TextArg(a, 0)).ToJson());
  });
  // Canvas edits, checked only.
  b.Add("NewNodeInFlow", [s](const Json& a) {
    return servicekit::AsJson(
        s->NewNodeInFlow(TextArg(a, 0), NodeSpatialData::FromJson(Arg(a, 1))));
  });
  b.Add("SaveNodeEdits", [s](const Json& a) {
    return servicekit::AsJson(s->SaveNodeEdits(NodeEditPayload::FromJson(Arg(a, 0))));
  });
  b.Add("UpdateNodePosition", [s](const Json& a) {
    return Done(s->UpdateNodePosition(TextArg(a, 0), NodeSpatialData::FromJson(Arg(a, 1))));
  });
  b.Add("DeleteNode", [s](const Json& a) { return Done(s->DeleteNode(TextArg(a, 0))); });
  b.Add("NewConnection", [s](const Json& a) {
    return Done(s->NewConnection(TextArg(a, 0), TextArg(a, 1), TextArg(a, 2)));
  });
  b.Add("DeleteConnection",
        [s](const Json& a) { return Done(s->DeleteConnection(TextArg(a, 0), BoolArg(a, 1))); });
  b.Add("SetConnectionFilter",
        [s](const Json& a) { return Done(s->SetConnectionFilter(TextArg(a, 0), TextArg(a, 1))); });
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
