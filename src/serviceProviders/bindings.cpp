// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceProviders/provider_service.h"

namespace serviceProviders {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::TextArg;
using R = base::Result<Json>;

ProviderCreateRequest RequestArg(const Json& args) {
  if (!args.is_array() || args.empty()) return {};
  return ProviderCreateRequest::FromJson(args[0]);
}

}  // namespace

platform::webview::BoundService BindProviderService(ProviderService& service) {
  ProviderService* s = &service;
  servicekit::Binder b("ProviderService");
  b.Add("ListProviders", [s](const Json&) -> R {
    Json out = Json::array();
    for (const auto& p : s->ListProviders())
      out.push_back(p.ToJson());
    return out;
  });
  b.Add("ListAPITypes", [s](const Json&) -> R { return Json(s->ListAPITypes()); });
  b.Add("ListProviderModels", [s](const Json& a) -> R {
    auto models = s->ListProviderModels(TextArg(a, 0));
    if (!models.ok()) return std::move(models).error();
    return Json(*models);
  });
  b.Add("CreateProvider", [s](const Json& a) { return Done(s->CreateProvider(RequestArg(a))); });
  b.Add("UpdateProvider", [s](const Json& a) { return Done(s->UpdateProvider(RequestArg(a))); });
  b.Add("DeleteProvider", [s](const Json& a) { return Done(s->DeleteProvider(TextArg(a, 0))); });
  b.Add("GetProviderHeaderValue", [s](const Json& a) {
    return servicekit::AsJson(s->GetProviderHeaderValue(TextArg(a, 0), TextArg(a, 1)));
  });
  b.AddDialogs(service.dialogs(), /*with_info=*/false);
  return b.Take();
}

}  // namespace serviceProviders
