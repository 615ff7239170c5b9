/*
 * Looks provider API keys up in memory first and in the keyring second, and writes changes to
 * both. A reader and a writer meet in two maps under one lock: the kept keys, and a count of
 * changes per name that lets a slow keyring read notice it has been overtaken. Names are trimmed
 * on both paths, so each spelling reaches the same entry.
 */
#include "secretsmanager/provider_vault.h"

#include <mutex>

#include "base/utf8.h"

namespace secretsmanager {

std::string TrimSpace(std::string_view text) {
  return std::string(base::TrimSpace(text));
}

ProviderVaultType::ProviderVaultType(std::function<KeyringProvider*()> keyring)
    : keyring_(std::move(keyring)) {}

base::Result<std::string> ProviderVaultType::LoadFromKeyring(const std::string& provider) {
  KeyringProvider* keyring = keyring_();
  if (keyring == nullptr) return base::Error(ErrKeyringNotInitialized);
  return keyring->Get(kProviderVaultService, provider);
}

std::optional<std::string> ProviderVaultType::GetAPIKey(std::string_view provider) {
  const std::string name = TrimSpace(provider);
  if (name.empty()) return std::nullopt;
  // An empty string in memory stands for a stored empty key, which callers see as no key.
  auto found = [](const std::string& key) {
    return key.empty() ? std::nullopt : std::optional<std::string>(key);
  };
  std::uint64_t changes_before = 0;
  {
    std::shared_lock lock(mu_);
    if (const auto it = keys_.find(name); it != keys_.end()) return found(it->second);
    if (const auto it = changes_.find(name); it != changes_.end()) changes_before = it->second;
  }
  // The keyring is read without the lock, so a prompt here holds up no one else.
  auto loaded = LoadFromKeyring(name);
  if (!loaded.ok()) return std::nullopt;

  std::unique_lock lock(mu_);
  const auto change = changes_.find(name);
  // With no earlier set, changes_before is 0; a SetAPIKey during the read makes the count 1, and 1
  // != 0 discards what was loaded.
  if (change != changes_.end() && change->second != changes_before) {
    // SetAPIKey ran during the read: what it left in memory is newer than what was read.
    const auto it = keys_.find(name);
    return it == keys_.end() ? std::nullopt : found(it->second);
  }
  keys_[name] = *loaded;
  return found(*loaded);
}

base::Status ProviderVaultType::SetAPIKey(std::string_view provider, std::string_view key) {
  const std::string name = TrimSpace(provider);
  if (name.empty()) return base::Error("provider name cannot be empty");
  std::unique_lock lock(mu_);
  // Counted before the keyring is touched, so a removal or a failed write also overtakes a read
  // under way.
  ++changes_[name];
  const std::string trimmed = TrimSpace(key);
  KeyringProvider* keyring = keyring_();
  if (!trimmed.empty()) {
    keys_[name] = trimmed;
    if (keyring == nullptr) return base::Error(ErrKeyringNotInitialized);
    return keyring->Set(kProviderVaultService, name, trimmed);
  }
  keys_.erase(name);
  if (keyring == nullptr) return base::Error(ErrKeyringNotInitialized);
  // Runs under the lock, so keyring and memory take changes in the same order.
  auto deleted = keyring->Delete(kProviderVaultService, name);
  if (!deleted.ok() && deleted.error().Is(ErrSecretNotFound)) return base::Ok();
  return deleted;
}

ProviderVaultType& ProviderVault() {
  static ProviderVaultType vault;
  return vault;
}

}  // namespace secretsmanager
