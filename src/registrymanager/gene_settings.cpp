/*
 * Reads and changes the running configuration's map from gene key to named settings. Lookups go
 * through GeneKey's "gene" or "gene::variant" form, and listing takes the variant names back out
 * of those keys. Readers hold the shared lock and return copies or plain answers. Changes happen
 * inside a block holding GeneSettingsWrite, and a background save is requested only after that
 * block has ended.
 */
#include "registrymanager/gene_settings.h"

#include <mutex>
#include <set>

#include "base/text.h"
#include "registrymanager/config.h"

namespace registrymanager {
namespace {

// Gene settings live in CurrentConfig(), which is never replaced after start, so
// these operations take only GeneSettingsLock().
std::optional<GeneSettingsMap>& Map() {
  // This is the live map, not a copy: the reference and iterators taken from it may be used only
  // while the lock is held.
  return CurrentConfig().gene_settings;
}

}  // namespace

std::string GeneKey(std::string_view gene, std::string_view variant) {
  if (variant.empty()) return std::string(gene);
  return std::string(gene) + "::" + std::string(variant);
}

base::Status ValidateVariantName(std::string_view variant) {
  if (variant.empty()) return base::Error("variant name must not be empty");
  // The separator inside a name would make keys ambiguous: gene "a" with variant "b::c" and gene
  // "a::b" with variant "c" would both be "a::b::c".
  if (variant.find("::") != std::string_view::npos) {
    return base::Error("variant name must not contain " + base::Quote("::"));
  }
  // size() counts bytes, so 43 three-byte letters make 129 and are refused.
  if (variant.size() > 128) return base::Error("variant name must not exceed 128 characters");
  return base::Ok();
}

std::pair<GeneSetting, bool> GetGeneSetting(const std::string& key, const std::string& name) {
  std::shared_lock lock(GeneSettingsLock());
  // ConfigInitialized() comes first so that Map(), which goes through CurrentConfig(), isn't
  // called before there is a configuration.
  if (!ConfigInitialized() || !Map()) return {GeneSetting{}, false};
  auto gene = Map()->find(key);
  if (gene == Map()->end()) return {GeneSetting{}, false};
  auto it = gene->second.find(name);
  if (it == gene->second.end()) return {GeneSetting{}, false};
  return {it->second, true};
}

std::pair<GeneSetting, bool> GetGeneSettingForVariant(std::string_view variant,
                                                      std::string_view gene,
                                                      const std::string& name) {
  return GetGeneSetting(GeneKey(gene, variant), name);
}

void SetGeneSettingWithSave(const std::string& key, bool save, GeneSetting setting) {
  {
    GeneSettingsWrite lock;
    if (!ConfigInitialized()) return;
    if (!Map()) Map().emplace();
    // Creates the entry when the key is new, which is also how a variant comes into being.
    auto& inner = (*Map())[key];
    if (!save) {
      // Only a value marked set_from_config is carried over. If "imperial" is stored that way and
      // a declaration brings "metric", "imperial" stays while the description and options come
      // from the declaration.
      if (auto it = inner.find(setting.name); it != inner.end() && it->second.set_from_config) {
        setting.string_value = it->second.string_value;
        setting.number_value = it->second.number_value;
        setting.boolean_value = it->second.boolean_value;
        setting.set_from_config = true;
      }
    }
    const std::string name = setting.name;
    inner[name] = std::move(setting);
  }
  if (save) RequestBackgroundSave();
}

bool HoldsGeneSettingsOf(std::string_view gene) {
  std::shared_lock lock(GeneSettingsLock());
  if (!ConfigInitialized() || !Map()) return false;
  // The trailing "::" keeps gene "se" from matching "set" or "set::work".
  const std::string prefix = GeneKey(gene, "") + "::";
  for (const auto& [key, settings] : *Map()) {
    if (key != gene && !key.starts_with(prefix)) continue;
    // A key whose inner map is empty doesn't count by itself.
    for (const auto& [name, setting] : settings)
      if (IsStoredGeneSetting(key, setting)) return true;
  }
  return false;
}

std::vector<std::string> ListSettingVariants(std::string_view gene) {
  // Seeding with "" lists the default variant even when nothing is stored, and the set's ordering
  // puts it first.
  std::set<std::string> names{""};
  std::shared_lock lock(GeneSettingsLock());
  if (ConfigInitialized() && Map()) {
    const std::string prefix = std::string(gene) + "::";
    for (const auto& [key, settings] : *Map()) {
      if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) {
        names.insert(key.substr(prefix.size()));
      }
    }
  }
  return {names.begin(), names.end()};
}

base::Status DeleteSettingVariant(std::string_view variant, std::string_view gene) {
  // Tested before ValidateVariantName, which would refuse the empty name too but with a less
  // fitting message.
  if (variant.empty()) return base::Error("cannot delete the default variant");
  TRY(ValidateVariantName(variant));
  {
    GeneSettingsWrite lock;
    if (!ConfigInitialized() || !Map()) return base::Ok();
    // Erasing an absent key does nothing, so deleting an unknown variant still succeeds.
    Map()->erase(GeneKey(gene, variant));
  }
  RequestBackgroundSave();
  return base::Ok();
}

base::Result<std::string> DuplicateSettingVariant(std::string_view source, std::string_view gene) {
  std::string created;
  {
    GeneSettingsWrite lock;
    if (!ConfigInitialized() || !Map()) return base::Error("configuration not initialized");
    auto src = Map()->find(GeneKey(gene, source));
    if (src == Map()->end()) {
      return base::Error("source variant " + base::Quote(source) + " not found for gene " +
                         std::string(gene));
    }
    const std::string stem = source.empty() ? std::string("Default") : std::string(source);
    // Takes the lowest free number: the default variant gives "Default_1", then "Default_2", and
    // "a" gives "a_1". A number freed by a deletion is used again.
    for (int n = 1; n <= 999 && created.empty(); ++n) {
      std::string candidate = stem + "_" + std::to_string(n);
      if (!Map()->contains(GeneKey(gene, candidate))) created = std::move(candidate);
    }
    if (created.empty()) return base::Error("could not generate unique variant name");
    // Copied out before the insertion below, so `src` isn't used once the map has changed.
    auto copy = src->second;
    (*Map())[GeneKey(gene, created)] = std::move(copy);
  }
  RequestBackgroundSave();
  return created;
}

base::Status RenameSettingVariant(std::string_view old_name, std::string_view new_name,
                                  std::string_view gene) {
  if (old_name.empty()) return base::Error("cannot rename the default variant");
  // Only the new name is validated; the old one merely has to exist.
  TRY(ValidateVariantName(new_name));
  {
    GeneSettingsWrite lock;
    if (!ConfigInitialized() || !Map()) return base::Error("configuration not initialized");
    // Checked before anything is moved, so a refused rename leaves the map as it was. Renaming a
    // variant to its own name ends here as well.
    if (Map()->contains(GeneKey(gene, new_name))) {
      return base::Error("variant " + base::Quote(new_name) + " already exists for gene " +
                         std::string(gene));
    }
    auto old = Map()->find(GeneKey(gene, old_name));
    if (old == Map()->end()) {
      return base::Error("variant " + base::Quote(old_name) + " not found for gene " +
                         std::string(gene));
    }
    // The settings are taken out before the erase, which would destroy them, and `old` isn't used
    // after it.
    auto settings = std::move(old->second);
    Map()->erase(old);
    (*Map())[GeneKey(gene, new_name)] = std::move(settings);
  }
  RequestBackgroundSave();
  return base::Ok();
}

}  // namespace registrymanager
