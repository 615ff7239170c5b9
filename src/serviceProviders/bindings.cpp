// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceProviders/provider_service.h"

namespace serviceProviders {
namespace {

using base::Json;
using servicekit::Done;
using servicekit::Field;
using R = base::Result<Json>;

struct RequestArgs {
  ProviderCreateRequest request;
  static constexpr auto kFields = std::tuple{Field("request", &RequestArgs::request)};
};

struct ProviderArgs {
  std::string name;
  static constexpr auto kFields = std::tuple{Field("name", &ProviderArgs::name)};
};

struct HeaderArgs {
  std::string provider;
  std::string header;
  static constexpr auto kFields =
      std::tuple{Field("provider", &HeaderArgs::provider), Field("header", &HeaderArgs::header)};
};

}  // namespace

platform::webview::BoundService BindProviderService(ProviderService& service) {
  // Each handler copies this raw pointer, so the service has to outlive the bound object that Take
  // returns.
  ProviderService* s = &service;
  servicekit::Binder b("ProviderService");
  b.Add("ListProviders", [s](const Json&) -> R {
    // Starting from an array makes an empty registry come out as [] and not null.
    Json out = Json::array();
    for (const auto& p : s->ListProviders())
      out.push_back(p.ToJson());
    return out;
  });
  b.Add("ListAPITypes", [s](const Json&) -> R { return Json(s->ListAPITypes()); });
  b.Add("ListProviderModels", [s](const ProviderArgs& a) -> R {
    // The error text passes to the page unchanged: a blank name, an unknown provider or the
    // provider's own refusal.
    auto models = s->ListProviderModels(a.name);
    if (!models.ok()) return std::move(models).error();
    return Json(*models);
  });
  // Creating and updating take the same shape, {"request": {...}}, while deleting takes just
  // {"name": "mine"}.
  b.Add("CreateProvider", [s](const RequestArgs& a) { return Done(s->CreateProvider(a.request)); });
  b.Add("UpdateProvider", [s](const RequestArgs& a) { return Done(s->UpdateProvider(a.request)); });
  b.Add("DeleteProvider", [s](const ProviderArgs& a) { return Done(s->DeleteProvider(a.name)); });
  // The one call here that returns a credential header in clear: ListProviders masks it, so the
  // page has to ask for each value by provider and header name.
  b.Add("GetProviderHeaderValue", [s](const HeaderArgs& a) {
    return servicekit::AsJson(s->GetProviderHeaderValue(a.provider, a.header));
  });
  b.AddDialogs(service.dialogs(), /*with_info=*/false);
  return b.Take();
}

}  // namespace serviceProviders
