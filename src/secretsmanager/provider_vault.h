// API keys of the named LLM providers, kept in the keyring with an in-memory copy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "secretsmanager/keyring.h"

namespace secretsmanager {

// The keyring service that holds provider keys; each item's user is the provider name.
inline constexpr std::string_view kProviderVaultService = "orlune-provider-keys";

class ProviderVaultType {
 public:
  // `keyring` is asked for the store at each use; it may answer null (no Secret Service).
  explicit ProviderVaultType(std::function<KeyringProvider*()> keyring = ActiveKeyring);

  // The provider's key (the name trimmed of white space), read from the
  // keyring on first use and then kept; null when there is none or it is empty.
  // A failed read is not remembered, so the next call asks the keyring again.
  std::optional<std::string> GetAPIKey(std::string_view provider);
  // Stores the trimmed key, or removes the provider's item when it is empty.
  // Memory takes the change also when the keyring write fails.
  base::Status SetAPIKey(std::string_view provider, std::string_view key);

 private:
  base::Result<std::string> LoadFromKeyring(const std::string& provider);

  std::function<KeyringProvider*()> keyring_;
  std::shared_mutex mu_;
  std::map<std::string, std::string> keys_;
  // Bumped by every SetAPIKey of a name, so that a keyring read that was under
  // way meanwhile does not bring back the older key.
  std::map<std::string, std::uint64_t> changes_;
};

// The process's provider key vault, on the active keyring.
ProviderVaultType& ProviderVault();

// Leading and trailing white space removed (Unicode white space included).
std::string TrimSpace(std::string_view text);

}  // namespace secretsmanager
