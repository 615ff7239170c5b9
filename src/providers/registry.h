// The registry of API types (wire dialects, each with a client factory and a
// model lister) and of named providers, and the client factory built on it.
// In memory only; provider keys live in the provider vault, with the key in
// use kept beside each provider for this run.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "providers/clients/clients.h"
#include "providers/llm_provider.h"
#include "secretsmanager/provider_vault.h"

namespace providers {

// Builds a client of one provider and one model. Factories only assemble a
// client; they send nothing.
using ClientFactory = std::function<base::Result<LLMProviderPtr>(
    const std::string& provider_name, const std::string& base_url, const std::string& chat_endpoint,
    const std::string& model_name, const std::string& models_url, const std::string& api_key,
    const clients::ClientConfig& config)>;

// Lists the model ids of an endpoint. A lister bounds its request with
// clients::WithConfigTimeout, since no caller context reaches it and the HTTP
// client has no time limit of its own.
using ModelLister = std::function<base::Result<std::vector<std::string>>(
    const std::string& base_url, const std::string& models_url, const std::string& api_key,
    const std::optional<clients::ClientConfig>& config)>;

// One named endpoint; what the registry hands out is always a copy.
struct RegisteredProvider {
  std::string name;
  std::string base_url;
  std::string chat_endpoint;
  std::string models_url;
  std::string api_type;
  std::string api_key;  // may be empty
  std::map<std::string, std::string> headers;
  // Registered while the preconfigured window was open, or under a name that was.
  bool preconfigured = false;
  ClientFactory new_client;
  ModelLister get_models;

  base::Result<LLMProviderPtr> NewClient(const std::string& model_name) const;
  // Fails without asking the endpoint when the key is empty.
  base::Result<std::vector<std::string>> GetModels() const;
};

// The defaults with `headers` over them. A header replaces a default of the
// same name in any letter case, so a provider's "accept" beats "Accept".
clients::ClientConfig ProviderClientConfig(const std::map<std::string, std::string>& headers);

// Every operation may come from any thread. The lock is never held across the
// vault (a keyring prompt may wait on a person), a model listing or a
// factory, so none of them holds up another caller.
class Registry {
 public:
  explicit Registry(secretsmanager::ProviderVaultType& vault);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The first registration of a name stays.
  base::Status RegisterAPIType(const std::string& name, ClientFactory factory, ModelLister lister);
  // A key stored in the vault wins over `api_key`; a given key with nothing
  // stored is written to the vault (a failed write is not reported).
  base::Status RegisterProvider(const std::string& name, const std::string& base_url,
                                const std::string& chat_endpoint, const std::string& models_url,
                                const std::string& api_type, const std::string& api_key,
                                std::map<std::string, std::string> headers = {});
  // A provider that a flow file brings: it starts without a key and never takes the one
  // the vault holds under its name, so a file cannot send a stored key to an address of
  // its choosing.
  base::Status RegisterProviderWithoutStoredKey(const std::string& name,
                                                const std::string& base_url,
                                                const std::string& chat_endpoint,
                                                const std::string& models_url,
                                                const std::string& api_type,
                                                std::map<std::string, std::string> headers = {});
  // Stores the key in the vault first (empty removes it); a vault failure is
  // returned and the provider keeps its key.
  base::Status SetProviderAPIKey(const std::string& name, const std::string& key);
  // The name is trimmed of white space; the vault's key goes too. The name
  // stays preconfigured.
  base::Status DeleteProvider(const std::string& name);

  // Sorted by byte order.
  std::vector<std::string> ListAPITypes() const;
  std::optional<RegisteredProvider> GetProviderSnapshot(const std::string& name) const;
  // In no particular order.
  std::vector<RegisteredProvider> ListProviderSnapshots() const;
  base::Result<std::vector<std::string>> ListModels(const std::string& name) const;

  // Closes the preconfigured window for good.
  void MarkPreconfiguredComplete();

  base::Result<LLMProviderPtr> NewClient(const std::string& provider_name,
                                         const std::string& model_name) const;

 private:
  struct APIType {
    ClientFactory new_client;
    ModelLister get_models;
  };

  base::Status Register(RegisteredProvider record, bool use_vault);
  // The record of a registered name, copied under the shared lock.
  base::Result<RegisteredProvider> Copy(const std::string& name) const;

  secretsmanager::ProviderVaultType& vault_;
  mutable std::shared_mutex mu_;
  std::map<std::string, APIType> api_types_;
  std::map<std::string, RegisteredProvider> providers_;
  std::set<std::string> preconfigured_names_;
  bool preconfigured_open_ = true;
};

// The process's registry, on the provider vault of the active keyring. Each
// adapter registers its API type from a Register() function that start-up
// calls in a fixed order, before the built-in providers register.
Registry& DefaultRegistry();

}  // namespace providers
