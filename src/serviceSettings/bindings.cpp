// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceSettings/settings_service.h"
#include "servicekit/servicekit.h"

namespace serviceSettings {
namespace {

using base::Json;
using servicekit::TextArg;
using R = base::Result<Json>;

// Any JSON value; null when the page left it out.
Json ValueArg(const Json& args, std::size_t i) {
  return args.is_array() && i < args.size() ? args[i] : Json(nullptr);
}

}  // namespace

platform::webview::BoundService BindSettingsService(SettingsService& service) {
  SettingsService* s = &service;
  servicekit::Binder b("SettingsService");
  b.Add("GetThemeCSSPath", [s](const Json&) -> R { return Json(s->GetThemeCSSPath()); });
  b.Add("SetThemeCSSPath", [s](const Json& a) -> R {
    s->SetThemeCSSPath(TextArg(a, 0));
    return Json(nullptr);
  });
  b.Add("SetValue", [s](const Json& a) -> R {
    if (auto set = s->SetValue(TextArg(a, 0), ValueArg(a, 1)); !set.ok()) return set.error();
    return Json(nullptr);
  });
  b.Add("GetValue", [s](const Json& a) -> R { return s->GetValue(TextArg(a, 0)); });
  b.Add("GetSettings", [s](const Json&) -> R { return s->GetSettings().ToJson(); });
  return b.Take();
}

}  // namespace serviceSettings
