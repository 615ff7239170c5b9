/*
 * Builds the capability registry and answers lookups by model name. Providers are filed by remote
 * id, and both the pattern rows and the catalogue's records go into their key maps.
 * BuildFlatModelMap then folds those maps into one record per name and a sorted list of patterns,
 * so it has to run after the last registration. Lookups read only these two flattened forms. The
 * first call of CapabilityRegistryInstance does the whole build; later calls return the same
 * object.
 */
#include "providers/capability_registry.h"

#include <algorithm>
#include <mutex>

#include "base/utf8.h"

namespace providers {
namespace {

// A "*" in the middle alone does not count: such a key stays out of wildcard_keys and is found
// only by its exact text.
bool IsWildcard(std::string_view key) {
  return !key.empty() && (key.back() == '*' || key.front() == '*');
}

}  // namespace

ProviderCapabilitiesPtr CapabilityRegistry::ProviderForRemoteID(std::string_view id,
                                                                std::string_view name) {
  id = base::TrimSpace(id);
  if (id.empty()) return nullptr;
  // The map's transparent comparison takes the string_view as it is, so a hit builds no
  // std::string.
  if (auto it = providers_by_remote_id.find(id); it != providers_by_remote_id.end()) {
    if (it->second->provider_name.empty() && !name.empty()) {
      it->second->provider_name = std::string(name);
    }
    return it->second;
  }
  const std::string_view display = base::TrimSpace(name).empty() ? id : name;
  auto entry = schemas::NewProviderCapabilities(std::string(id), std::string(display));
  providers_by_remote_id.emplace(std::string(id), entry);
  return entry;
}

void CapabilityRegistry::RegisterBaseURLAliases(std::string_view id, std::string_view name,
                                                const std::vector<std::string>& urls) {
  auto entry = ProviderForRemoteID(id, name);
  if (!entry) return;
  for (auto& alias : ExpandCapabilityBaseURLAliases(urls)) {
    providers_by_base_url.insert_or_assign(std::move(alias), entry);
  }
}

void CapabilityRegistry::BuildFlatModelMap() {
  for (const auto& [id, provider] : providers_by_remote_id) {
    for (const auto& [key, record] : provider->ExportModels()) {
      if (!record) continue;
      auto [it, inserted] = models_by_name.try_emplace(key, record);
      // Strictly smaller, so on equal contexts the provider met first in byte order of remote id
      // stays. "Qwen3-32B" with context 0 at both "deepinfra" and "ovhcloud" remains with
      // "deepinfra".
      if (!inserted && it->second->max_context_tokens < record->max_context_tokens) {
        it->second = record;
      }
    }
  }
  // The list is appended to below, so without the clear a second call would hold each pattern
  // twice.
  wildcard_keys.clear();
  for (const auto& [key, record] : models_by_name) {
    if (IsWildcard(key)) wildcard_keys.emplace_back(key, record);
  }
  // Stable: keys of equal specificity stay in the map's byte order.
  std::stable_sort(wildcard_keys.begin(), wildcard_keys.end(), [](const auto& a, const auto& b) {
    return schemas::PatternSpecificity(a.first) > schemas::PatternSpecificity(b.first);
  });
}

void RegisterGeneratedProvider(CapabilityRegistry* registry, std::string_view remote_id,
                               std::string_view display_name, std::string_view base_url,
                               std::string_view models_url) {
  if (registry == nullptr) return;
  if (!registry->ProviderForRemoteID(remote_id, display_name)) return;
  registry->RegisterBaseURLAliases(remote_id, display_name, {std::string(base_url)});
  if (auto derived = DeriveCapabilityBaseURLFromModelsEndpoint(models_url); !derived.empty()) {
    registry->RegisterBaseURLAliases(remote_id, display_name, {std::move(derived)});
  }
}

void RegisterGeneratedModel(CapabilityRegistry* registry, std::string_view remote_id,
                            const schemas::ModelCapabilitiesPtr& record) {
  if (registry == nullptr) return;
  // The provider is made before the record is looked at, so a null record or a blank model id
  // still leaves an entry for the remote id.
  auto entry = registry->ProviderForRemoteID(remote_id, base::TrimSpace(remote_id));
  if (!entry || !record || base::TrimSpace(record->model_id).empty()) return;
  entry->AugmentObservedModel(record->model_id, record);
}

std::unique_ptr<CapabilityRegistry> BuildCapabilityRegistry() {
  auto registry = std::make_unique<CapabilityRegistry>();
  RegisterManualCapabilityProviders(registry.get());
  // Patterns go in before the catalogue because its records merge over the patterns already
  // present.
  RegisterManualCapabilityPatterns(registry.get());
  AugmentGeneratedCapabilities(registry.get());
  registry->BuildFlatModelMap();
  return registry;
}

const CapabilityRegistry& CapabilityRegistryInstance() {
  // Never destroyed: lookups may still run on other threads while the process ends.
  static const CapabilityRegistry* instance = nullptr;
  static std::once_flag once;
  std::call_once(once, [] { instance = BuildCapabilityRegistry().release(); });
  return *instance;
}

ModelCapabilitiesView GetModelCapabilitiesByName(const CapabilityRegistry* registry,
                                                 std::string_view name) {
  name = base::TrimSpace(name);
  if (registry == nullptr || name.empty()) return nullptr;
  // An exact key wins over a pattern even when the pattern states larger limits.
  if (auto it = registry->models_by_name.find(name); it != registry->models_by_name.end()) {
    return it->second;
  }
  // Sorted by specificity, then byte order: the first match is the best.
  for (const auto& [key, record] : registry->wildcard_keys) {
    if (schemas::MatchModelPattern(key, name)) return record;
  }
  return nullptr;
}

ModelCapabilitiesView GetProviderModelCapabilities(std::string_view /*provider_name*/,
                                                   std::string_view model_name) {
  return GetModelCapabilitiesByName(&CapabilityRegistryInstance(), model_name);
}

}  // namespace providers
