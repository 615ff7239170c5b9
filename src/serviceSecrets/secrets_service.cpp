/*
 * Joins what the loaded genes declare with what the vaults hold, and passes edits on to the
 * vaults. DeclaredSecrets rebuilds the declared names from the registries on each call, and the
 * overview, the gene list, the details and the saves all start from it, so a gene loaded later
 * appears without any refresh. Reads then take a snapshot of the gene's stored secrets and look up
 * each declared name in it. Saves turn the gene id back into a name and check the whole request
 * before writing. Variant changes go directly to the gene vault, without a check against the
 * declared names.
 */
#include "serviceSecrets/secrets_service.h"

#include <algorithm>
#include <set>

#include "registrymanager/gene_settings.h"
#include "schemas/base64.h"

namespace serviceSecrets {
namespace {

using base::Json;

// The fields of one declared secret: one per key/value pair of every variant, or a
// single empty one when the vault holds no variant of it.
void CountFields(const secretsmanager::GeneSecrets* held, const std::string& name, GeneMeta& g) {
  // The pointer stays null both when the vault holds nothing for the gene and when it lacks this
  // secret, so both cases count as one empty field.
  const secretsmanager::GeneSecret* secret = nullptr;
  if (held) {
    if (auto it = held->secrets.find(name); it != held->secrets.end()) secret = &it->second;
  }
  if (!secret || secret->variants.empty()) {
    ++g.total;
    return;
  }
  // With a default variant holding {"": "x"} and a second variant holding {"": ""}, this adds 2 to
  // total and 1 to filled.
  for (const auto& [variant_name, variant] : secret->variants) {
    for (const auto& [key, value] : variant.data) {
      ++g.total;
      if (!value.empty()) ++g.filled;
    }
  }
}

// The first non-empty value of a secret's variant, or "".
std::string ValueIn(const secretsmanager::GeneSecrets& held, const std::string& name,
                    const std::string& variant) {
  const auto secret = held.secrets.find(name);
  if (secret == held.secrets.end()) return "";
  // The variant must match exactly; there is no fallback to the default one, so a value set only
  // under "" is not found when another variant is asked for.
  const auto v = secret->second.variants.find(variant);
  if (v == secret->second.variants.end()) return "";
  for (const auto& [key, value] : v->second.data)
    if (!value.empty()) return value;
  return "";
}

// Works for any registry that offers With. The names are copied inside the callback, so the result
// stays valid once With has returned.
template <typename Map>
std::vector<std::string> Names(const Map& map) {
  std::vector<std::string> names;
  map.With([&](const auto& items) {
    for (const auto& [name, item] : items)
      names.push_back(name);
  });
  return names;
}

}  // namespace

// The name "abc" becomes "YWJj". SaveGeneSecretsForVariant reverses this, so the two must keep
// using the same encoding.
std::string GeneID(const std::string& name) {
  return schemas::EncodeBase64(schemas::Bytes(name.begin(), name.end()));
}

Json GeneMeta::ToJson() const {
  Json j = {{"name", name},
            {"id", id},
            {"filled", filled},
            {"total", total},
            {"needs_input", needs_input},
            {"secret_variants", secret_variants},
            {"setting_variants", setting_variants}};
  if (!description.empty()) j["description"] = description;
  if (!secret_names.empty()) j["secret_names"] = secret_names;
  return j;
}

Json VaultOverview::ToJson() const {
  // Starting from an explicit array makes an overview without genes come out as [] and not as
  // null.
  Json list = Json::array();
  for (const auto& g : genes)
    list.push_back(g.ToJson());
  return {{"total_fields", total_fields},         {"filled_fields", filled_fields},
          {"empty_fields", empty_fields},         {"genes_needing_input", genes_needing_input},
          {"configured_genes", configured_genes}, {"genes", std::move(list)}};
}

Json GeneDetails::ToJson() const {
  // The secrets object is created up front, so a gene that declares none still shows {} to the
  // page.
  Json j = {{"name", name}, {"id", id}, {"secrets", Json::object()}};
  for (const auto& [secret, value] : secrets)
    j["secrets"][secret] = value;
  if (!description.empty()) j["description"] = description;
  if (!variants.empty()) j["variants"] = variants;
  return j;
}

// The dependencies are plain pointers that the service copies but does not own, so what they point
// to must outlive it.
SecretsService::SecretsService(SecretsDeps deps)
    : deps_(deps), dialogs_("secrets", servicekit::ConfirmStyle{}) {}

std::map<std::string, std::vector<std::string>> SecretsService::DeclaredSecrets() const {
  std::map<std::string, std::vector<std::string>> declared;
  for (const auto& gene : deps_.registries->ListGenes()) {
    // Trimming serves only as a blank test, here and for the secret names below; the names
    // themselves are kept with their spaces.
    if (secretsmanager::TrimSpace(gene->name).empty()) continue;
    // The set drops repeated names and puts the rest in byte order. The binary search in
    // SaveGeneSecretsForVariant needs its list sorted that way.
    std::set<std::string> names;
    for (const auto& name : gene->secrets)
      if (!secretsmanager::TrimSpace(name).empty()) names.insert(name);
    // The entry is made even when the gene declares no secrets. GetVaultOverview and ListGenes
    // skip such genes, while a details request for one succeeds with an empty secrets map.
    auto& list = declared[gene->name];
    list.insert(list.end(), names.begin(), names.end());
  }
  return declared;
}

VaultOverview SecretsService::GetVaultOverview() const {
  VaultOverview overview;
  for (const auto& [gene, names] : DeclaredSecrets()) {
    if (names.empty()) continue;
    // All fields of a gene are counted from this one snapshot. Without one, every declared name
    // counts as a single empty field, so the gene is listed as needing input.
    const auto held = deps_.gene_vault->GetGeneSecretsSnapshot(gene);
    GeneMeta g{
        .name = gene,
        .id = GeneID(gene),
        .secret_names = names,
        .secret_variants = static_cast<int>(deps_.gene_vault->ListSecretVariants(gene).size()),
        .setting_variants = static_cast<int>(registrymanager::ListSettingVariants(gene).size())};
    if (held) g.description = held->description;
    for (const auto& name : names)
      CountFields(held ? &*held : nullptr, name, g);
    // A gene with 3 of 4 fields filled needs input; with 4 of 4 it counts as configured.
    g.needs_input = g.filled < g.total;
    overview.total_fields += g.total;
    overview.filled_fields += g.filled;
    // Exactly one of the two counters goes up for each listed gene, so together they equal the
    // length of genes.
    ++(g.needs_input ? overview.genes_needing_input : overview.configured_genes);
    // This comes last because the move empties g, whose counts are read just above.
    overview.genes.push_back(std::move(g));
  }
  overview.empty_fields = overview.total_fields - overview.filled_fields;
  return overview;
}

std::vector<std::string> SecretsService::ListGenes() const {
  std::vector<std::string> genes;
  for (const auto& [gene, names] : DeclaredSecrets())
    if (!names.empty()) genes.push_back(gene);
  return genes;
}

base::Result<GeneDetails> SecretsService::GetGeneDetails(const std::string& gene) const {
  // The empty variant name stands for the default variant.
  return GetGeneDetailsForVariant(gene, "");
}

// Only an unknown gene is an error. An unknown variant returns the details with every value empty.
base::Result<GeneDetails> SecretsService::GetGeneDetailsForVariant(
    const std::string& gene, const std::string& variant) const {
  const auto declared = DeclaredSecrets();
  const auto names = declared.find(gene);
  if (names == declared.end()) return base::Error("gene not found: " + gene);
  GeneDetails details{
      .name = gene, .id = GeneID(gene), .variants = deps_.gene_vault->ListSecretVariants(gene)};
  const auto held = deps_.gene_vault->GetGeneSecretsSnapshot(gene);
  if (held) details.description = held->description;
  // The loop runs over the declared names, so each one appears even without a value, and a stored
  // secret the gene no longer declares is left out.
  for (const auto& name : names->second)
    details.secrets[name] = held ? ValueIn(*held, name, variant) : "";
  return details;
}

base::Status SecretsService::SaveGeneSecrets(const std::string& gene_id,
                                             const std::map<std::string, std::string>& values) {
  return SaveGeneSecretsForVariant(gene_id, "", values);
}

base::Status SecretsService::SaveGeneSecretsForVariant(
    const std::string& gene_id, const std::string& variant,
    const std::map<std::string, std::string>& values) {
  // Text that is not Base64 is refused here, while a plain name that happens to decode fails at
  // the lookup below unless the result is a loaded gene.
  auto bytes = schemas::DecodeBase64(gene_id);
  if (!bytes.ok()) return base::Error::Wrap("invalid gene id", std::move(bytes).error());
  const std::string gene(bytes->begin(), bytes->end());
  const auto declared = DeclaredSecrets();
  const auto names = declared.find(gene);
  if (names == declared.end()) return base::Error("gene not found: " + gene);
  // Every name is checked before the first write: a refused request leaves the vault
  // as it was, not half of the set saved.
  for (const auto& [name, value] : values) {
    if (!std::binary_search(names->second.begin(), names->second.end(), name))
      return base::Error("secret not declared by gene " + gene + ": " + name);
  }
  // Writing follows the map's name order and stops at the first failure, whose message names the
  // secret. Values set before that point remain. An empty map writes nothing and succeeds.
  for (const auto& [name, value] : values) {
    if (auto set = deps_.gene_vault->SetSecret(gene, name, variant, "", value); !set.ok())
      return base::Error::Wrap("failed to set secret " + name, std::move(set).error());
  }
  return base::Ok();
}

std::vector<std::string> SecretsService::ListSecretVariants(const std::string& gene) const {
  return deps_.gene_vault->ListSecretVariants(gene);
}

base::Result<std::string> SecretsService::CreateSecretVariant(const std::string& gene,
                                                              const std::string& source) {
  // The vault takes the source variant before the gene, the reverse of this method. The delete and
  // rename calls below also put the gene last, and since all are strings the compiler would not
  // catch a swap.
  return deps_.gene_vault->DuplicateSecretVariant(source, gene);
}

base::Status SecretsService::DeleteSecretVariant(const std::string& gene,
                                                 const std::string& variant) {
  return deps_.gene_vault->DeleteSecretVariant(variant, gene);
}

base::Status SecretsService::RenameSecretVariant(const std::string& gene,
                                                 const std::string& old_name,
                                                 const std::string& new_name) {
  return deps_.gene_vault->RenameSecretVariant(old_name, new_name, gene);
}

base::Result<std::string> SecretsService::GetProviderAPIKey(const std::string& provider) const {
  const std::string name = secretsmanager::TrimSpace(provider);
  if (name.empty()) return base::Error("provider name cannot be empty");
  // A missing key is not an error: it gives a successful result holding "".
  return deps_.provider_vault->GetAPIKey(name).value_or("");
}

base::Status SecretsService::SaveProviderAPIKey(const std::string& provider,
                                                const std::string& key) {
  const std::string name = secretsmanager::TrimSpace(provider);
  if (name.empty()) return base::Error("provider name cannot be empty");
  // The write goes through the provider registry and not straight to provider_vault, since the
  // provider itself must get the new key as well.
  if (auto set = deps_.providers->SetProviderAPIKey(name, key); !set.ok())
    return base::Error::Wrap("failed to update provider api key", std::move(set).error());
  return base::Ok();
}

std::vector<std::string> SecretsService::ListTools() const {
  return Names(deps_.registries->tool_registry);
}

std::vector<std::string> SecretsService::ListResources() const {
  return Names(deps_.registries->resource_registry);
}

std::vector<std::string> SecretsService::ListGeneFlows() const {
  std::vector<std::string> names;
  // Flows whose gene_file is blank are left out, which is why this does not use Names. The filter
  // and the copying both happen inside the callback.
  deps_.registries->flow_registry.With([&](const auto& flows) {
    for (const auto& [name, flow] : flows)
      if (!secretsmanager::TrimSpace(flow.gene_file).empty()) names.push_back(name);
  });
  return names;
}

}  // namespace serviceSecrets
