// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceUtil/util_service.h"

namespace serviceUtil {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::TextArg;
using R = base::Result<Json>;

R Value(base::Result<UIStateValue> value) {
  if (!value.ok()) return std::move(value).error();
  return value->ToJson();
}

}  // namespace

platform::webview::BoundService BindUtilService(UtilService& service) {
  UtilService* s = &service;
  UIStateStore* store = &service.ui_state();
  servicekit::Binder b("UtilService");
  b.Add("OpenURLInBrowser",
        [s](const Json& a) { return Done(s->OpenURLInBrowser(TextArg(a, 0))); });
  b.Add("GetVersion", [s](const Json&) -> R { return Json(s->GetVersion()); });
  b.Add("GetMachineInfo", [s](const Json&) -> R { return Json(s->GetMachineInfo()); });
  b.Add("CheckForUpdates", [s](const Json&) -> R { return s->CheckForUpdates().ToJson(); });
  b.Add("SetUIState", [store](const Json& a) {
    return Done(store->Set(TextArg(a, 0), TextArg(a, 1), TextArg(a, 2)));
  });
  b.Add("GetUIState",
        [store](const Json& a) { return Value(store->Get(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("DeleteUIState",
        [store](const Json& a) { return Done(store->Delete(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("ConsumeUIState",
        [store](const Json& a) { return Value(store->Consume(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("ListUIState", [store](const Json& a) -> R {
    auto listed = store->List(TextArg(a, 0));
    if (!listed.ok()) return std::move(listed).error();
    return Json(*listed);
  });
  b.Add("ClearUIState", [store](const Json& a) { return Done(store->Clear(TextArg(a, 0))); });
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceUtil
