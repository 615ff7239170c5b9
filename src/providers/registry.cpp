/*
 * Keeps API types and providers in two maps under one lock, and turns a provider's record into a
 * client or a list of models. Registering a provider copies the two functions of its API type into
 * its record, so the type must be registered first. Registration and key changes take the lock
 * twice, with the vault asked in between, and look the name up again the second time. Clients and
 * model lists are made from a copy of the record, after the lock is released.
 */
#include "providers/registry.h"

#include <mutex>

#include "base/text.h"
#include "base/utf8.h"

namespace providers {
namespace {

base::Error NotRegistered(const std::string& name) {
  return base::Error("provider with name '" + name + "' is not registered");
}

base::Error EmptyName() {
  return base::Error("provider name cannot be empty");
}

}  // namespace

// Headers are applied in the map's byte order, so of two given names that differ only in case the
// later one stays: "Accept" is set first, then "accept" erases it.
clients::ClientConfig ProviderClientConfig(const std::map<std::string, std::string>& headers) {
  clients::ClientConfig config = clients::DefaultClientConfig();
  for (const auto& [name, value] : headers) {
    // Two entries that differ only in case would both reach the request, and
    // which one wins would be left to chance.
    std::erase_if(config.headers, [&name](const auto& entry) {
      // An exact match may stay, because the assignment below overwrites its value.
      return entry.first != name && base::EqualFoldASCII(entry.first, name);
    });
    config.headers[name] = value;
  }
  return config;
}

// An empty key is passed on, unlike in GetModels, so a provider without a key still gets as far as
// its factory.
base::Result<LLMProviderPtr> RegisteredProvider::NewClient(const std::string& model_name) const {
  if (!new_client) return base::Error("no NewClient function defined for provider");
  return new_client(name, base_url, chat_endpoint, model_name, models_url, api_key,
                    ProviderClientConfig(headers));
}

base::Result<std::vector<std::string>> RegisteredProvider::GetModels() const {
  // The lister is checked before the key, so a provider that lacks both reports the missing
  // function.
  if (!get_models) return base::Error("no GetModels function defined for provider");
  if (api_key.empty()) return base::Error("API key is not set for provider");
  return get_models(base_url, models_url, api_key, ProviderClientConfig(headers));
}

// Holds a reference, so the vault must outlive the registry.
Registry::Registry(secretsmanager::ProviderVaultType& vault) : vault_(vault) {}

base::Status Registry::RegisterAPIType(const std::string& name, ClientFactory factory,
                                       ModelLister lister) {
  if (name.empty()) return base::Error("API type name cannot be empty");
  std::unique_lock lock(mu_);
  // Lookup and insertion are one step under the exclusive lock, so two threads cannot both
  // register a name. Null functions are accepted here and reported when a provider of the type is
  // used.
  const auto [it, added] =
      api_types_.try_emplace(name, APIType{std::move(factory), std::move(lister)});
  if (!added) return base::Error("API type with name '" + name + "' is already registered");
  return base::Ok();
}

base::Status Registry::RegisterProvider(const std::string& name, const std::string& base_url,
                                        const std::string& chat_endpoint,
                                        const std::string& models_url, const std::string& api_type,
                                        const std::string& api_key,
                                        std::map<std::string, std::string> headers) {
  return Register({.name = name,
                   .base_url = base_url,
                   .chat_endpoint = chat_endpoint,
                   .models_url = models_url,
                   .api_type = api_type,
                   .api_key = api_key,
                   .headers = std::move(headers)},
                  true);
}

base::Status Registry::RegisterProviderWithoutStoredKey(
    const std::string& name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& models_url, const std::string& api_type,
    std::map<std::string, std::string> headers) {
  // The record's key is left empty, and the false skips both the vault read and the vault write.
  return Register({.name = name,
                   .base_url = base_url,
                   .chat_endpoint = chat_endpoint,
                   .models_url = models_url,
                   .api_type = api_type,
                   .headers = std::move(headers)},
                  false);
}

// Works in three stages: check the name and copy the type's functions under the shared lock, ask
// the vault with no lock, then insert under the exclusive lock. A refusal at any stage leaves
// providers_ unchanged.
base::Status Registry::Register(RegisteredProvider record, bool use_vault) {
  // A copy, since the record is moved into the map at the end.
  const std::string name = record.name;
  if (name.empty()) return EmptyName();
  auto already = [&name] {
    return base::Error("provider with name '" + name + "' is already registered");
  };
  {
    std::shared_lock lock(mu_);
    // Checked before the vault is touched, so that a key given for a taken name does not get
    // stored under it.
    if (providers_.contains(name)) return already();
    const auto type = api_types_.find(record.api_type);
    if (type == api_types_.end()) {
      return base::Error("API type '" + record.api_type + "' is not registered");
    }
    // API types are never removed, so these stay valid after the lock goes.
    record.new_client = type->second.new_client;
    record.get_models = type->second.get_models;
  }

  if (use_vault) {
    // A read that yields nothing and one that yields an empty key are treated alike: the given key
    // is used.
    if (auto stored = vault_.GetAPIKey(name); stored && !stored->empty()) {
      record.api_key = std::move(*stored);
    } else if (!record.api_key.empty()) {
      // The provider keeps the given key for this run even when it cannot be stored.
      (void)vault_.SetAPIKey(name, record.api_key);
    }
  }

  std::unique_lock lock(mu_);
  // Another registration of the name may have finished while the vault was asked.
  if (providers_.contains(name)) return already();
  // The set outlives deletion, so a name registered in the window, deleted, and registered again
  // after it closed is still marked. Names enter it after the last refusal, so a failed
  // registration reserves nothing.
  if (preconfigured_names_.contains(name)) {
    record.preconfigured = true;
  } else if (preconfigured_open_) {
    record.preconfigured = true;
    preconfigured_names_.insert(name);
  }
  providers_.emplace(name, std::move(record));
  return base::Ok();
}

base::Status Registry::SetProviderAPIKey(const std::string& name, const std::string& key) {
  if (name.empty()) return EmptyName();
  {
    std::shared_lock lock(mu_);
    // Refuses an unknown name before the vault is written, so no key is stored for it.
    if (!providers_.contains(name)) return NotRegistered(name);
  }
  TRY(vault_.SetAPIKey(name, key));
  std::unique_lock lock(mu_);
  // Looked up afresh, since the provider may have been deleted while the lock was free.
  const auto it = providers_.find(name);
  if (it == providers_.end()) return NotRegistered(name);
  it->second.api_key = key;
  return base::Ok();
}

// The record goes first and the vault is asked after the lock is released. The vault's answer is
// dropped, so a key that could not be removed does not fail the deletion.
base::Status Registry::DeleteProvider(const std::string& name) {
  const std::string trimmed(base::TrimSpace(name));
  if (trimmed.empty()) return EmptyName();
  {
    std::unique_lock lock(mu_);
    if (providers_.erase(trimmed) == 0) return NotRegistered(trimmed);
  }
  (void)vault_.SetAPIKey(trimmed, "");
  return base::Ok();
}

std::vector<std::string> Registry::ListAPITypes() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(api_types_.size());
  // The sorted result comes from the map's own order; a hash map would need a sort here.
  for (const auto& [name, type] : api_types_)
    names.push_back(name);
  return names;
}

std::optional<RegisteredProvider> Registry::GetProviderSnapshot(const std::string& name) const {
  std::shared_lock lock(mu_);
  const auto it = providers_.find(name);
  if (it == providers_.end()) return std::nullopt;
  return it->second;
}

std::vector<RegisteredProvider> Registry::ListProviderSnapshots() const {
  std::shared_lock lock(mu_);
  std::vector<RegisteredProvider> out;
  out.reserve(providers_.size());
  for (const auto& [name, record] : providers_)
    out.push_back(record);
  return out;
}

base::Result<RegisteredProvider> Registry::Copy(const std::string& name) const {
  std::shared_lock lock(mu_);
  const auto it = providers_.find(name);
  if (it == providers_.end()) return NotRegistered(name);
  return it->second;
}

base::Result<std::vector<std::string>> Registry::ListModels(const std::string& name) const {
  if (name.empty()) return EmptyName();
  // Copy has released the lock by the time GetModels runs, and the request uses the key as it was
  // when copied.
  return TRY(Copy(name)).GetModels();
}

void Registry::MarkPreconfiguredComplete() {
  std::unique_lock lock(mu_);
  // Names already in preconfigured_names_ keep their mark, and a second call changes nothing.
  preconfigured_open_ = false;
}

base::Result<LLMProviderPtr> Registry::NewClient(const std::string& provider_name,
                                                 const std::string& model_name) const {
  auto record = Copy(provider_name);
  // Replaces Copy's message with its own; an empty name ends here too, as no provider can have
  // one.
  if (!record.ok()) return base::Error("provider not registered: " + provider_name);
  return record->NewClient(model_name);
}

Registry& DefaultRegistry() {
  // Built on the first call; C++ lets one thread run the initialiser while others wait for it.
  static Registry registry(secretsmanager::ProviderVault());
  return registry;
}

}  // namespace providers
