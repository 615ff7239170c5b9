// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceUtil/util_service.h"

namespace serviceUtil {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::Field;
using R = base::Result<Json>;

// Turns a store answer into the page's JSON. A key that does not exist is no error here: it
// arrives as an ordinary value whose flag says it was not found.
R Value(base::Result<UIStateValue> value) {
  if (!value.ok()) return std::move(value).error();
  return value->ToJson();
}

// In these argument structs `kFields` pairs the name in the page's object with the member it
// fills, so renaming a string there changes what page script has to send.
struct UrlArgs {
  std::string url;
  static constexpr auto kFields = std::tuple{Field("url", &UrlArgs::url)};
};

struct ScopeArgs {
  std::string scope;
  static constexpr auto kFields = std::tuple{Field("scope", &ScopeArgs::scope)};
};

struct KeyArgs {
  std::string scope;
  std::string key;
  static constexpr auto kFields =
      std::tuple{Field("scope", &KeyArgs::scope), Field("key", &KeyArgs::key)};
};

// The value is plain text; a page that wants to keep something structured has to encode it itself.
struct SetArgs {
  std::string scope;
  std::string key;
  std::string value;
  static constexpr auto kFields =
      std::tuple{Field("scope", &SetArgs::scope), Field("key", &SetArgs::key),
                 Field("value", &SetArgs::value)};
};

}  // namespace

// The handlers keep bare pointers to the service and to its UI state store, so the service must
// outlive the returned binding. Methods without arguments still take the JSON object and ignore
// it.
platform::webview::BoundService BindUtilService(UtilService& service) {
  UtilService* s = &service;
  UIStateStore* store = &service.ui_state();
  servicekit::Binder b("UtilService");
  b.Add("OpenURLInBrowser", [s](const UrlArgs& a) { return Done(s->OpenURLInBrowser(a.url)); });
  b.Add("GetVersion", [s](const Json&) -> R { return Json(s->GetVersion()); });
  b.Add("GetMachineInfo", [s](const Json&) -> R { return Json(s->GetMachineInfo()); });
  b.Add("CheckForUpdates", [s](const Json&) -> R { return s->CheckForUpdates().ToJson(); });
  b.Add("SetUIState",
        [store](const SetArgs& a) { return Done(store->Set(a.scope, a.key, a.value)); });
  // Get leaves the entry in place, while ConsumeUIState below answers in the same shape and
  // removes it.
  b.Add("GetUIState", [store](const KeyArgs& a) { return Value(store->Get(a.scope, a.key)); });
  b.Add("DeleteUIState", [store](const KeyArgs& a) { return Done(store->Delete(a.scope, a.key)); });
  b.Add("ConsumeUIState",
        [store](const KeyArgs& a) { return Value(store->Consume(a.scope, a.key)); });
  // Written out because the answer is a map rather than a UIStateValue: the page receives one
  // object with the scope's keys as members, empty when the scope holds nothing.
  b.Add("ListUIState", [store](const ScopeArgs& a) -> R {
    auto listed = store->List(a.scope);
    if (!listed.ok()) return std::move(listed).error();
    return Json(*listed);
  });
  b.Add("ClearUIState", [store](const ScopeArgs& a) { return Done(store->Clear(a.scope)); });
  // Adds the dialog methods to the same binder, so it has to come before Take() hands the finished
  // binding over.
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceUtil
