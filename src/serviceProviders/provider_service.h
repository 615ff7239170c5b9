// serviceProviders — the Providers page service: every LLM provider of the provider
// registry (the built-in ones and those the person made), its models, and creating, updating
// and deleting custom providers. A custom provider lives in the registry (where clients are
// made from it) and as a definition in the stored configuration (from which start-up brings
// it back); the service keeps the two and the keyring in step, and undoes every step of a
// change whose later step fails.
//
// Secrets never reach the configuration: the API key lives in the provider vault, and the
// values of extra headers named like credentials (Authorization, Cookie, or holding "key",
// "token" or "secret") live in the keyring too, the stored definition keeping a reference.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/webview/webview.h"
#include "providers/registry.h"
#include "secretsmanager/keyring.h"
#include "secretsmanager/provider_vault.h"
#include "servicekit/servicekit.h"

namespace serviceProviders {

// The keyring service that holds credential-like header values; each item's user is the
// provider name, "/" and the header name.
inline constexpr std::string_view kHeaderVaultService = "orlune-provider-headers";
// What the stored definition holds in place of such a header's value.
inline constexpr std::string_view kHeaderReference = "keyring:orlune-provider-headers";
// What the page is shown in place of such a header's value; sent back unchanged, it keeps
// the stored value.
inline constexpr std::string_view kMaskedHeaderValue = "********";

// Whether a header's value is a credential that must not be stored in clear.
bool IsCredentialHeader(std::string_view name);

// What the last call to the provider found, in this run.
struct ProviderContact {
  // "ok"; "refused" when the service turned the credentials down (401, 403); else "failed".
  std::string state;
  std::string error;  // the service's own words with the status, or why none came
};

struct ProviderSummary {
  std::string name;
  std::string api_type;
  std::string base_url;
  std::string chat_endpoint;
  std::string models_url;
  bool has_api_key = false;
  bool preconfigured = false;
  // Credential-like values masked; left out of the JSON when empty.
  std::map<std::string, std::string> headers;
  // The names of the masked headers; left out when empty.
  std::vector<std::string> secret_headers;
  // Left out before the first call of this run, and after a change to the provider.
  std::optional<ProviderContact> last_contact;
  base::Json ToJson() const;
};

struct ProviderCreateRequest {
  std::string name;
  std::string api_type;
  std::string base_url;
  std::string chat_endpoint;
  std::string models_url;
  std::string api_key;
  std::map<std::string, std::string> headers;
  // Fields of a page's JSON request; missing or mistyped ones read as empty.
  static ProviderCreateRequest FromJson(const base::Json& json);
};

struct ProviderOptions {
  providers::Registry* registry = &providers::DefaultRegistry();
  // The vault behind `registry`, read to put back what a failed change removed.
  secretsmanager::ProviderVaultType* vault = &secretsmanager::ProviderVault();
  // Holds the credential-like header values; may answer null (no Secret Service), and the
  // values then live for this run only.
  std::function<secretsmanager::KeyringProvider*()> keyring = secretsmanager::ActiveKeyring;
  // Stores the configuration; by default at the process's configuration path.
  std::function<base::Status()> save;
};

class ProviderService {
 public:
  explicit ProviderService(ProviderOptions options = {});

  // Sorted by lower-cased name.
  std::vector<ProviderSummary> ListProviders() const;
  std::vector<std::string> ListAPITypes() const;
  base::Result<std::vector<std::string>> ListProviderModels(const std::string& name) const;
  base::Status CreateProvider(const ProviderCreateRequest& request);
  base::Status UpdateProvider(const ProviderCreateRequest& request);
  base::Status DeleteProvider(const std::string& name);
  // The stored value of a provider's header, for the page's eye button.
  base::Result<std::string> GetProviderHeaderValue(const std::string& provider,
                                                   const std::string& header) const;

  // Registers the stored custom providers, with their keys and header values from the
  // keyring. Once at start-up, after the built-in providers are in.
  void RestoreProvidersFromConfig();

  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  servicekit::Dialogs& dialogs() { return dialogs_; }

 private:
  using Headers = std::map<std::string, std::string>;

  base::Status PersistDefinition(const std::string& name, const std::string& api_type,
                                 const std::string& base_url, const std::string& chat_endpoint,
                                 const std::string& models_url, const Headers& headers);
  base::Status RemoveDefinition(const std::string& name);
  base::Status Save();

  // The credential-like headers of `headers` written to the keyring and those of `before`
  // that `headers` lacks removed; on failure what was written is taken back.
  base::Status StoreHeaderSecrets(const std::string& provider, const Headers& before,
                                  const Headers& headers);
  std::optional<std::string> LoadHeaderSecret(const std::string& provider,
                                              const std::string& header) const;

  // Registers `record` again with its key: the rollback of a change that removed it.
  void PutBack(const providers::RegisteredProvider& record);

  ProviderOptions options_;
  servicekit::Dialogs dialogs_;
  // One change at a time: a failed change puts back what it found, which must not undo
  // another's.
  std::mutex changes_mu_;
  // What the last model list of each provider found; a change to one forgets it.
  void NoteContact(const std::string& name,
                   const base::Result<std::vector<std::string>>& ids) const;
  void ForgetContact(const std::string& name);
  mutable std::mutex contacts_mu_;
  mutable std::map<std::string, ProviderContact> contacts_;
  // Header values kept for this run when there is no keyring to hold them.
  mutable std::mutex memory_mu_;
  std::map<std::string, std::string> memory_headers_;
};

// "ProviderService" with every method bound for page script.
platform::webview::BoundService BindProviderService(ProviderService& service);

}  // namespace serviceProviders
