// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceSettings/settings_service.h"
#include "servicekit/servicekit.h"

namespace serviceSettings {
namespace {

using base::Json;
using servicekit::AsJson;
using servicekit::Done;
using servicekit::TextArg;
using R = base::Result<Json>;

// Any JSON value; null when the page left it out.
Json ValueArg(const Json& args, std::size_t i) {
  return args.is_array() && i < args.size() ? args[i] : Json(nullptr);
}

// A save's value of the type its method takes. JSON has no NaN: a page that computed
// one sends null, which must not pass a range's bounds as a number.
base::Result<double> NumberArg(const Json& args, std::size_t i) {
  const Json v = ValueArg(args, i);
  if (!v.is_number()) return base::Error("value must be a number");
  return v.get<double>();
}

base::Result<bool> BooleanArg(const Json& args, std::size_t i) {
  const Json v = ValueArg(args, i);
  if (!v.is_boolean()) return base::Error("value must be a boolean");
  return v.get<bool>();
}

// The five saves of one value type, plain and for a variant: the plain method is the
// variant one for the default variant.
template <typename Read, typename Save>
void AddSave(servicekit::Binder& b, const std::string& type, Read read, Save save) {
  b.Add("SaveGeneSetting" + type, [read, save](const Json& a) -> R {
    auto value = read(a, 2);
    if (!value.ok()) return std::move(value).error();
    return Done(save(TextArg(a, 0), "", TextArg(a, 1), *value));
  });
  b.Add("SaveGeneSetting" + type + "ForVariant", [read, save](const Json& a) -> R {
    auto value = read(a, 3);
    if (!value.ok()) return std::move(value).error();
    return Done(save(TextArg(a, 0), TextArg(a, 1), TextArg(a, 2), *value));
  });
}

base::Result<std::string> TextValue(const Json& args, std::size_t i) {
  return TextArg(args, i);
}

void AddGeneSettings(servicekit::Binder& b, SettingsService* s) {
  b.Add("GetGeneSettingsOverview",
        [s](const Json&) -> R { return s->GetGeneSettingsOverview().ToJson(); });
  b.Add("GetGeneSettings",
        [s](const Json& a) { return AsJson(s->GetGeneSettings(TextArg(a, 0))); });
  b.Add("GetGeneSettingsForVariant", [s](const Json& a) {
    return AsJson(s->GetGeneSettingsForVariant(TextArg(a, 0), TextArg(a, 1)));
  });
  using Text = const std::string&;
  AddSave(b, "String", TextValue, [s](Text g, Text v, Text n, Text x) {
    return s->SaveGeneSettingStringForVariant(g, v, n, x);
  });
  AddSave(b, "Number", NumberArg, [s](Text g, Text v, Text n, double x) {
    return s->SaveGeneSettingNumberForVariant(g, v, n, x);
  });
  AddSave(b, "Boolean", BooleanArg, [s](Text g, Text v, Text n, bool x) {
    return s->SaveGeneSettingBooleanForVariant(g, v, n, x);
  });
  AddSave(b, "Range", NumberArg, [s](Text g, Text v, Text n, double x) {
    return s->SaveGeneSettingRangeForVariant(g, v, n, x);
  });
  AddSave(b, "List", TextValue, [s](Text g, Text v, Text n, Text x) {
    return s->SaveGeneSettingListForVariant(g, v, n, x);
  });
  b.Add("ListSettingVariants",
        [s](const Json& a) -> R { return Json(s->ListSettingVariants(TextArg(a, 0))); });
  b.Add("CreateSettingVariant", [s](const Json& a) {
    return AsJson(s->CreateSettingVariant(TextArg(a, 0), TextArg(a, 1)));
  });
  b.Add("DeleteSettingVariant",
        [s](const Json& a) { return Done(s->DeleteSettingVariant(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("RenameSettingVariant", [s](const Json& a) {
    return Done(s->RenameSettingVariant(TextArg(a, 0), TextArg(a, 1), TextArg(a, 2)));
  });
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
  AddGeneSettings(b, s);
  return b.Take();
}

}  // namespace serviceSettings
