// The stored provider definitions: one list in the configuration, sorted by lower-cased name,
// names unique ignoring case; each change saved, and put back when the save fails.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/utf8.h"
#include "platform/unicode/unicode.h"
#include "registrymanager/config.h"
#include "serviceProviders/provider_service.h"

namespace serviceProviders {
namespace {

using registrymanager::ProviderDefinition;

// Neither side is trimmed here, so callers trim the name they were given first. "MyLLM" and
// "myllm" are the same name.
bool SameName(const std::string& a, const std::string& b) {
  return platform::unicode::ToLower(a) == platform::unicode::ToLower(b);
}

}  // namespace

base::Status ProviderService::Save() {
  if (options_.save) return options_.save();
  return registrymanager::SaveConfiguration(registrymanager::CurrentFolders().config_path);
}

// Replaces or adds one definition and saves. CreateProvider and UpdateProvider call it holding
// changes_mu_. That matters because ConfigLock is released before the save, and without the outer
// lock another change could slip in and be lost when the backup is put back.
base::Status ProviderService::PersistDefinition(
    const std::string& raw_name, const std::string& api_type, const std::string& base_url,
    const std::string& chat_endpoint, const std::string& models_url, const Headers& headers) {
  const std::string name(base::TrimSpace(raw_name));
  if (name.empty()) return base::Error("provider name is required");
  ProviderDefinition definition{.name = name,
                                .api_type = api_type,
                                .base_url = base_url,
                                .chat_endpoint = chat_endpoint,
                                .models_url = models_url,
                                .headers = headers};
  // Runs on the definition's own copy before it enters the shared list, so a save started
  // elsewhere cannot write the clear value either. The caller's headers keep their values.
  for (auto& [header, value] : definition.headers) {
    if (IsCredentialHeader(header)) value = std::string(kHeaderReference);
  }
  std::vector<ProviderDefinition> backup;
  {
    std::unique_lock lock(registrymanager::ConfigLock());
    if (!registrymanager::ConfigInitialized()) return base::Error("configuration is not loaded");
    auto& list = registrymanager::CurrentConfig().providers;
    // The whole list is copied, since replacing and sorting can both move entries.
    backup = list;
    const auto it = std::find_if(list.begin(), list.end(), [&](const ProviderDefinition& d) {
      return SameName(d.name, name);
    });
    // The entry takes the new spelling: saving "myllm" over "MyLLM" leaves one definition, named
    // "myllm".
    if (it != list.end()) {
      *it = std::move(definition);
    } else {
      list.push_back(std::move(definition));
    }
    // Compares lower-cased names, so "Zeta" and "alpha" end up as "alpha", "Zeta"; a plain byte
    // order would put the capital first.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return platform::unicode::ToLower(a.name) < platform::unicode::ToLower(b.name);
    });
  }
  if (auto saved = Save(); !saved.ok()) {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().providers = std::move(backup);
    return saved;
  }
  return base::Ok();
}

base::Status ProviderService::RemoveDefinition(const std::string& raw_name) {
  const std::string name(base::TrimSpace(raw_name));
  if (name.empty()) return base::Error("provider name cannot be empty");
  std::vector<ProviderDefinition> backup;
  {
    std::unique_lock lock(registrymanager::ConfigLock());
    if (!registrymanager::ConfigInitialized()) return base::Error("configuration is not loaded");
    auto& list = registrymanager::CurrentConfig().providers;
    backup = list;
    // Nothing matched, so the list is unchanged and no save is needed; deleting a provider that
    // has no definition still succeeds.
    if (std::erase_if(list, [&](const ProviderDefinition& d) { return SameName(d.name, name); }) ==
        0) {
      return base::Ok();
    }
  }
  if (auto saved = Save(); !saved.ok()) {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().providers = std::move(backup);
    return saved;
  }
  return base::Ok();
}

void ProviderService::RestoreProvidersFromConfig() {
  std::vector<ProviderDefinition> stored;
  {
    // The list is copied and this lock released before changes_mu_ is taken. Changes take
    // changes_mu_ first and ConfigLock second, so waiting for changes_mu_ while holding ConfigLock
    // could deadlock.
    std::shared_lock lock(registrymanager::ConfigLock());
    if (!registrymanager::ConfigInitialized()) return;
    stored = registrymanager::CurrentConfig().providers;
  }
  std::lock_guard changes(changes_mu_);
  for (const auto& d : stored) {
    const std::string name(base::TrimSpace(d.name));
    // A provider already registered wins over its stored definition, so built-in ones keep their
    // addresses and a second call adds nothing twice.
    if (name.empty() || options_.registry->GetProviderSnapshot(name)) continue;
    if (d.base_url.empty() || d.chat_endpoint.empty() || d.models_url.empty() ||
        d.api_type.empty()) {
      continue;
    }
    Headers headers;
    for (const auto& [header, value] : d.headers) {
      // A value stored in clear before credentials moved to the keyring is used as it is.
      if (!IsCredentialHeader(header) || value != kHeaderReference) {
        headers[header] = value;
      } else if (auto secret = LoadHeaderSecret(name, header)) {
        // When the secret cannot be read, the header is left out and the provider is still
        // registered without it.
        headers[header] = *secret;
      }
    }
    // A refused definition (its dialect gone, say) stays stored for a later version.
    (void)options_.registry->RegisterProvider(name, d.base_url, d.chat_endpoint, d.models_url,
                                              d.api_type, "", std::move(headers));
  }
}

}  // namespace serviceProviders
