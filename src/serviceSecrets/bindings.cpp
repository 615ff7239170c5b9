// The service's methods as page script calls them, each reading its arguments as one object.
#include "serviceSecrets/secrets_service.h"

namespace serviceSecrets {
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

// The secret name to value map of a save; a value that is not text refuses the call
// rather than storing something the page did not mean.
base::Result<std::map<std::string, std::string>> SecretValues(const Json& given) {
  std::map<std::string, std::string> values;
  // Null counts as an empty map, so the save goes on with nothing to write, though the service
  // still checks the gene.
  if (given.is_null()) return values;
  if (!given.is_object()) return base::Error("secret values must be a map of texts");
  for (auto it = given.begin(); it != given.end(); ++it) {
    // One bad entry refuses the whole map: {"a": "x", "b": 5} returns the error and the "x"
    // already collected is dropped.
    if (!it.value().is_string()) return base::Error("secret values must be a map of texts");
    values[it.key()] = it.value().get<std::string>();
  }
  return values;
}

struct SaveArgs {
  // This carries the Base64 id that GeneID makes, not the plain name; SaveGeneSecretsForVariant
  // decodes it.
  std::string gene;
  // The values stay raw JSON here so that SecretValues can check their types and give its own
  // error message.
  Json values;
  static constexpr auto kFields =
      std::tuple{Field("gene", &SaveArgs::gene), Field("values", &SaveArgs::values)};
};

struct SaveVariantArgs {
  std::string gene;
  std::string variant;
  Json values;
  static constexpr auto kFields =
      std::tuple{Field("gene", &SaveVariantArgs::gene), Field("variant", &SaveVariantArgs::variant),
                 Field("values", &SaveVariantArgs::values)};
};

struct ProviderArgs {
  std::string provider;
  static constexpr auto kFields = std::tuple{Field("provider", &ProviderArgs::provider)};
};

struct KeyArgs {
  std::string provider;
  std::string key;
  static constexpr auto kFields =
      std::tuple{Field("provider", &KeyArgs::provider), Field("key", &KeyArgs::key)};
};

}  // namespace

// Each handler captures the raw pointer s, so the service must outlive the returned binding. The
// type of a handler's parameter decides which argument fields it reads, and handlers that need no
// arguments take the plain Json and ignore it.
platform::webview::BoundService BindSecretsService(SecretsService& service) {
  SecretsService* s = &service;
  servicekit::Binder b("SecretsService");
  b.Add("GetVaultOverview", [s](const Json&) -> R { return s->GetVaultOverview().ToJson(); });
  b.Add("ListGenes", [s](const Json&) -> R { return Json(s->ListGenes()); });
  b.Add("GetGeneDetails", [s](const GeneArg& a) { return AsJson(s->GetGeneDetails(a.gene)); });
  b.Add("GetGeneDetailsForVariant", [s](const GeneVariantArgs& a) {
    return AsJson(s->GetGeneDetailsForVariant(a.gene, a.variant));
  });
  // The return type is spelled out because the two returns differ in type: one gives an error, the
  // other the result of Done. The values are converted before the service is called, so a
  // malformed map never reaches it.
  b.Add("SaveGeneSecrets", [s](const SaveArgs& a) -> R {
    auto values = SecretValues(a.values);
    if (!values.ok()) return std::move(values).error();
    return Done(s->SaveGeneSecrets(a.gene, *values));
  });
  b.Add("SaveGeneSecretsForVariant", [s](const SaveVariantArgs& a) -> R {
    auto values = SecretValues(a.values);
    if (!values.ok()) return std::move(values).error();
    return Done(s->SaveGeneSecretsForVariant(a.gene, a.variant, *values));
  });
  b.Add("ListSecretVariants",
        [s](const GeneArg& a) -> R { return Json(s->ListSecretVariants(a.gene)); });
  // Creating, deleting and renaming a variant pass the gene straight to the vault by its plain
  // name, unlike the two save calls, which expect the Base64 id.
  b.Add("CreateSecretVariant", [s](const CreateVariantArgs& a) {
    return AsJson(s->CreateSecretVariant(a.gene, a.source));
  });
  b.Add("DeleteSecretVariant",
        [s](const GeneVariantArgs& a) { return Done(s->DeleteSecretVariant(a.gene, a.variant)); });
  // Both names are plain strings, so swapping them would still compile; the old name comes first.
  b.Add("RenameSecretVariant", [s](const RenameVariantArgs& a) {
    return Done(s->RenameSecretVariant(a.gene, a.old_name, a.new_name));
  });
  // A provider with no stored key yields an empty text, so the page sees an error here only for a
  // blank provider name.
  b.Add("GetProviderAPIKey",
        [s](const ProviderArgs& a) { return AsJson(s->GetProviderAPIKey(a.provider)); });
  b.Add("SaveProviderAPIKey",
        [s](const KeyArgs& a) { return Done(s->SaveProviderAPIKey(a.provider, a.key)); });
  b.Add("ListTools", [s](const Json&) -> R { return Json(s->ListTools()); });
  b.Add("ListResources", [s](const Json&) -> R { return Json(s->ListResources()); });
  b.Add("ListGeneFlows", [s](const Json&) -> R { return Json(s->ListGeneFlows()); });
  // The dialogs belong to the service too, so they fall under the same lifetime rule as the
  // pointer above. They have to be added before Take gives up the finished binding.
  b.AddDialogs(service.dialogs());
  return b.Take();
}

}  // namespace serviceSecrets
