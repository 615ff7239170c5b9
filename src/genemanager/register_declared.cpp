// The secrets and settings a gene declares, entered into the gene vault and the
// gene settings where the pages and the host functions find them.
#include "genemanager/export_calls.h"
#include "genemanager/item_fields.h"
#include "genemanager/register_items.h"
#include "registrymanager/gene_settings.h"
#include "secretsmanager/gene_vault.h"

namespace genemanager::registration {

// A gene without the length export declares no secrets but is still entered into the vault, with
// an empty list. When the export exists and fails, TRY returns before RegisterSecrets and the
// vault gets no entry.
base::Status loadSecrets(const Registration& r) {
  schemas::WASMGene& gene = *r.gene;
  if (auto description = getOrluneModuleSecretsDescription(r.ctx, r.instance); description.ok())
    gene.secrets_description = std::move(description).value();
  constexpr std::string_view kLength = "getOrluneModuleSecretsLength";
  if (r.instance.HasFunction(kLength)) {
    const std::uint32_t count = TRY(detail::CallExport(r.ctx, r.instance, kLength, {}));
    for (std::uint32_t i = 0; i < count && Reading(r); ++i) {
      // A name that can't be read is skipped, and the names after it are still read.
      if (auto name = getOrluneModuleSecret(r.ctx, r.instance, i); name.ok())
        gene.secrets.push_back(std::move(name).value());
    }
  }
  secretsmanager::GeneVault().RegisterSecrets(gene.name, gene.secrets_description, gene.secrets);
  return base::Ok();
}

base::Status loadSettings(const Registration& r) {
  schemas::WASMGene& gene = *r.gene;
  if (auto description = getOrluneModuleSettingsDescription(r.ctx, r.instance); description.ok())
    gene.settings_description = std::move(description).value();
  // Unlike the secrets' length, this export must exist: without it the call fails and so does the
  // loader.
  const std::uint32_t count =
      TRY(detail::CallExport(r.ctx, r.instance, "getOrluneModuleSettingsLength", {}));
  for (std::uint32_t i = 0; i < count && Reading(r); ++i) {
    // A failing getter ends the loop here, while the settings entered in earlier rounds stay.
    schemas::GeneSetting setting = TRY(getOrluneModuleSetting(r.ctx, r.instance, i));
    if (!GeneSettingTypes().contains(setting.type)) continue;
    // Copied, because the next line moves the setting away.
    gene.settings[setting.name] = setting;
    registrymanager::SetGeneSettingWithSave(gene.name, false, std::move(setting));
  }
  return base::Ok();
}

}  // namespace genemanager::registration
