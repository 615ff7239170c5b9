// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceSettings/settings_service.h"
#include "servicekit/servicekit.h"

namespace serviceSettings {
namespace {

using base::Json;
using servicekit::AsJson;
using servicekit::CreateVariantArgs;
using servicekit::Done;
using servicekit::Field;
using servicekit::GeneArg;
using servicekit::GeneVariantArgs;
using servicekit::RenameVariantArgs;
using R = base::Result<Json>;

// A save's value of the type its method takes. JSON has no NaN: a page that computed
// one sends null, which must not pass a range's bounds as a number.
base::Result<double> NumberValue(const Json& v) {
  if (!v.is_number()) return base::Error("value must be a number");
  return v.get<double>();
}

base::Result<bool> BooleanValue(const Json& v) {
  if (!v.is_boolean()) return base::Error("value must be a boolean");
  return v.get<bool>();
}

// A value that is not text saves as the empty text, as it always has.
base::Result<std::string> TextValue(const Json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

struct SaveArgs {
  std::string gene;
  std::string name;
  Json value;
  static constexpr auto kFields =
      std::tuple{Field("gene", &SaveArgs::gene), Field("name", &SaveArgs::name),
                 Field("value", &SaveArgs::value)};
};

struct SaveVariantArgs {
  std::string gene;
  std::string variant;
  std::string name;
  Json value;
  static constexpr auto kFields =
      std::tuple{Field("gene", &SaveVariantArgs::gene), Field("variant", &SaveVariantArgs::variant),
                 Field("name", &SaveVariantArgs::name), Field("value", &SaveVariantArgs::value)};
};

struct PathArgs {
  std::string path;
  static constexpr auto kFields = std::tuple{Field("path", &PathArgs::path)};
};

struct KeyArgs {
  std::string key;
  static constexpr auto kFields = std::tuple{Field("key", &KeyArgs::key)};
};

struct ValueArgs {
  std::string key;
  Json value;  // any JSON value; null when the page left it out
  static constexpr auto kFields =
      std::tuple{Field("key", &ValueArgs::key), Field("value", &ValueArgs::value)};
};

// The five saves of one value type, plain and for a variant: the plain method is the
// variant one for the default variant.
template <typename Read, typename Save>
void AddSave(servicekit::Binder& b, const std::string& type, Read read, Save save) {
  b.Add("SaveGeneSetting" + type, [read, save](const SaveArgs& a) -> R {
    auto value = read(a.value);
    if (!value.ok()) return std::move(value).error();
    return Done(save(a.gene, "", a.name, *value));
  });
  b.Add("SaveGeneSetting" + type + "ForVariant", [read, save](const SaveVariantArgs& a) -> R {
    auto value = read(a.value);
    if (!value.ok()) return std::move(value).error();
    return Done(save(a.gene, a.variant, a.name, *value));
  });
}

void AddGeneSettings(servicekit::Binder& b, SettingsService* s) {
  b.Add("GetGeneSettingsOverview",
        [s](const Json&) -> R { return s->GetGeneSettingsOverview().ToJson(); });
  b.Add("GetGeneSettings", [s](const GeneArg& a) { return AsJson(s->GetGeneSettings(a.gene)); });
  b.Add("GetGeneSettingsForVariant", [s](const GeneVariantArgs& a) {
    return AsJson(s->GetGeneSettingsForVariant(a.gene, a.variant));
  });
  using Text = const std::string&;
  AddSave(b, "String", TextValue, [s](Text g, Text v, Text n, Text x) {
    return s->SaveGeneSettingStringForVariant(g, v, n, x);
  });
  AddSave(b, "Number", NumberValue, [s](Text g, Text v, Text n, double x) {
    return s->SaveGeneSettingNumberForVariant(g, v, n, x);
  });
  AddSave(b, "Boolean", BooleanValue, [s](Text g, Text v, Text n, bool x) {
    return s->SaveGeneSettingBooleanForVariant(g, v, n, x);
  });
  AddSave(b, "Range", NumberValue, [s](Text g, Text v, Text n, double x) {
    return s->SaveGeneSettingRangeForVariant(g, v, n, x);
  });
  AddSave(b, "List", TextValue, [s](Text g, Text v, Text n, Text x) {
    return s->SaveGeneSettingListForVariant(g, v, n, x);
  });
  b.Add("ListSettingVariants",
        [s](const GeneArg& a) -> R { return Json(s->ListSettingVariants(a.gene)); });
  b.Add("CreateSettingVariant", [s](const CreateVariantArgs& a) {
    return AsJson(s->CreateSettingVariant(a.gene, a.source));
  });
  b.Add("DeleteSettingVariant",
        [s](const GeneVariantArgs& a) { return Done(s->DeleteSettingVariant(a.gene, a.variant)); });
  b.Add("RenameSettingVariant", [s](const RenameVariantArgs& a) {
    return Done(s->RenameSettingVariant(a.gene, a.old_name, a.new_name));
  });
}

}  // namespace

platform::webview::BoundService BindSettingsService(SettingsService& service) {
  SettingsService* s = &service;
  servicekit::Binder b("SettingsService");
  b.Add("GetThemeCSSPath", [s](const Json&) -> R { return Json(s->GetThemeCSSPath()); });
  b.Add("SetThemeCSSPath", [s](const PathArgs& a) -> R {
    s->SetThemeCSSPath(a.path);
    return Json(nullptr);
  });
  b.Add("SetValue", [s](const ValueArgs& a) -> R {
    if (auto set = s->SetValue(a.key, a.value); !set.ok()) return set.error();
    return Json(nullptr);
  });
  b.Add("GetValue", [s](const KeyArgs& a) -> R { return s->GetValue(a.key); });
  b.Add("GetSettings", [s](const Json&) -> R { return s->GetSettings().ToJson(); });
  AddGeneSettings(b, s);
  return b.Take();
}

}  // namespace serviceSettings
