// The service's methods as page script calls them: arguments as a JSON array.
#include "serviceSecrets/secrets_service.h"

namespace serviceSecrets {
namespace {

using base::Json;
using servicekit::AsJson;
using servicekit::Done;
using servicekit::TextArg;
using R = base::Result<Json>;

// The secret name to value map of a save; a value that is not text refuses the call
// rather than storing something the page did not mean.
base::Result<std::map<std::string, std::string>> ValuesArg(const Json& args, std::size_t i) {
  std::map<std::string, std::string> values;
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return values;
  if (!args[i].is_object()) return base::Error("secret values must be a map of texts");
  for (auto it = args[i].begin(); it != args[i].end(); ++it) {
    if (!it.value().is_string()) return base::Error("secret values must be a map of texts");
    values[it.key()] = it.value().get<std::string>();
  }
  return values;
}

}  // namespace

platform::webview::BoundService BindSecretsService(SecretsService& service) {
  SecretsService* s = &service;
  servicekit::Binder b("SecretsService");
  b.Add("GetVaultOverview", [s](const Json&) -> R { return s->GetVaultOverview().ToJson(); });
  b.Add("ListGenes", [s](const Json&) -> R { return Json(s->ListGenes()); });
  b.Add("GetGeneDetails", [s](const Json& a) { return AsJson(s->GetGeneDetails(TextArg(a, 0))); });
  b.Add("GetGeneDetailsForVariant", [s](const Json& a) {
    return AsJson(s->GetGeneDetailsForVariant(TextArg(a, 0), TextArg(a, 1)));
  });
  b.Add("SaveGeneSecrets", [s](const Json& a) -> R {
    auto values = ValuesArg(a, 1);
    if (!values.ok()) return std::move(values).error();
    return Done(s->SaveGeneSecrets(TextArg(a, 0), *values));
  });
  b.Add("SaveGeneSecretsForVariant", [s](const Json& a) -> R {
    auto values = ValuesArg(a, 2);
    if (!values.ok()) return std::move(values).error();
    return Done(s->SaveGeneSecretsForVariant(TextArg(a, 0), TextArg(a, 1), *values));
  });
  b.Add("ListSecretVariants",
        [s](const Json& a) -> R { return Json(s->ListSecretVariants(TextArg(a, 0))); });
  b.Add("CreateSecretVariant", [s](const Json& a) {
    return AsJson(s->CreateSecretVariant(TextArg(a, 0), TextArg(a, 1)));
  });
  b.Add("DeleteSecretVariant",
        [s](const Json& a) { return Done(s->DeleteSecretVariant(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("RenameSecretVariant", [s](const Json& a) {
    return Done(s->RenameSecretVariant(TextArg(a, 0), TextArg(a, 1), TextArg(a, 2)));
  });
  b.Add("GetProviderAPIKey",
        [s](const Json& a) { return AsJson(s->GetProviderAPIKey(TextArg(a, 0))); });
  b.Add("SaveProviderAPIKey",
        [s](const Json& a) { return Done(s->SaveProviderAPIKey(TextArg(a, 0), TextArg(a, 1))); });
  b.Add("ListTools", [s](const Json&) -> R { return Json(s->ListTools()); });
  b.Add("ListResources", [s](const Json&) -> R { return Json(s->ListResources()); });
  b.Add("ListGeneFlows", [s](const Json&) -> R { return Json(s->ListGeneFlows()); });
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceSecrets
