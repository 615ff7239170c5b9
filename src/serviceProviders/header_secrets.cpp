// Credential-like header values in the keyring, with a reference in the stored definition.
#include "base/text.h"
#include "platform/unicode/unicode.h"
#include "serviceProviders/provider_service.h"

namespace serviceProviders {
namespace {

// Names the item in both the keyring and memory_headers_: "mine" and "Authorization" give
// "mine/Authorization". The header's case is kept, so another spelling is another item.
std::string User(const std::string& provider, const std::string& header) {
  return provider + "/" + header;
}

}  // namespace

// The three words match anywhere in the lower-cased name: "X-Api-Key" counts through "key", and so
// does "Keyboard-Layout", while "Accept" does not.
bool IsCredentialHeader(std::string_view name) {
  const std::string lower = platform::unicode::ToLower(name);
  if (lower == "authorization" || lower == "proxy-authorization" || lower == "cookie") return true;
  for (const char* word : {"key", "token", "secret"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

base::Status ProviderService::StoreHeaderSecrets(const std::string& provider, const Headers& before,
                                                 const Headers& headers) {
  auto* keyring = options_.keyring ? options_.keyring() : nullptr;
  std::vector<std::pair<std::string, std::optional<std::string>>> written;  // name, old value
  // Puts back the old value where there was one and deletes the item where there was none.
  auto undo = [&] {
    for (const auto& [name, old] : written) {
      if (keyring == nullptr) continue;
      if (old) {
        (void)keyring->Set(kHeaderVaultService, User(provider, name), *old);
      } else {
        (void)keyring->Delete(kHeaderVaultService, User(provider, name));
      }
    }
  };
  for (const auto& [name, value] : headers) {
    if (!IsCredentialHeader(name)) continue;
    if (keyring == nullptr) {
      std::lock_guard lock(memory_mu_);
      memory_headers_[User(provider, name)] = value;
      continue;
    }
    // Read before Set replaces it, as this is the only copy undo can restore from.
    auto old = keyring->Get(kHeaderVaultService, User(provider, name));
    if (auto set = keyring->Set(kHeaderVaultService, User(provider, name), value); !set.ok()) {
      undo();
      return set;
    }
    written.emplace_back(name, old.ok() ? std::optional<std::string>(*old) : std::nullopt);
  }
  // Old headers are removed once every new value is in, so a failed write above leaves them
  // untouched.
  for (const auto& [name, value] : before) {
    if (!IsCredentialHeader(name) || headers.contains(name)) continue;
    std::lock_guard lock(memory_mu_);
    // Dropped from memory even when a keyring answers now, as the value may date from a moment
    // when none did.
    memory_headers_.erase(User(provider, name));
    // A value left behind is unreachable without its definition; failing the change for it
    // would keep the old header in use.
    if (keyring) (void)keyring->Delete(kHeaderVaultService, User(provider, name));
  }
  return base::Ok();
}

std::optional<std::string> ProviderService::LoadHeaderSecret(const std::string& provider,
                                                             const std::string& header) const {
  {
    std::lock_guard lock(memory_mu_);
    if (auto it = memory_headers_.find(User(provider, header)); it != memory_headers_.end()) {
      return it->second;
    }
  }
  auto* keyring = options_.keyring ? options_.keyring() : nullptr;
  // No keyring and a failed read look the same to the caller: no value.
  if (keyring == nullptr) return std::nullopt;
  auto value = keyring->Get(kHeaderVaultService, User(provider, header));
  if (!value.ok()) return std::nullopt;
  return *value;
}

}  // namespace serviceProviders
