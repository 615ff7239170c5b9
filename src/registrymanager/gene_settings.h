// Gene settings per gene and named variant, kept in the running configuration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "schemas/gene_setting.h"

namespace registrymanager {

using schemas::GeneSetting;

// A number that changes with every change of any gene setting: a reader that finds the same
// number as before it last read a setting may take that setting as unchanged.
std::uint64_t GeneSettingsGeneration();

// The key of a gene's variant: the gene name for the default (empty) variant,
// else "gene::variant".
std::string GeneKey(std::string_view gene, std::string_view variant);

base::Status ValidateVariantName(std::string_view variant);

// A copy of the setting and whether it was there.
std::pair<GeneSetting, bool> GetGeneSetting(const std::string& key, const std::string& name);
// A named variant does not fall back to the default variant.
std::pair<GeneSetting, bool> GetGeneSettingForVariant(std::string_view variant,
                                                      std::string_view gene,
                                                      const std::string& name);

// Stores `setting` under `key`. Without `save`, a stored value the person set
// survives: the declaration is refreshed, the value kept. With `save`, the
// configuration is saved in the background.
void SetGeneSettingWithSave(const std::string& key, bool save, GeneSetting setting);

// Whether the configuration stores a setting of `gene` (IsStoredGeneSetting), in any variant:
// what a new gene of that name would be handed. Declared defaults don't count; a new gene's
// declarations replace them.
bool HoldsGeneSettingsOf(std::string_view gene);

// The empty (default) name first, then the named variants in byte order.
std::vector<std::string> ListSettingVariants(std::string_view gene);

base::Status DeleteSettingVariant(std::string_view variant, std::string_view gene);
base::Result<std::string> DuplicateSettingVariant(std::string_view source, std::string_view gene);
base::Status RenameSettingVariant(std::string_view old_name, std::string_view new_name,
                                  std::string_view gene);

}  // namespace registrymanager
