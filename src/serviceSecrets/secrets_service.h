// serviceSecrets — the Secrets page service: which secrets each loaded gene declares and
// how many of them hold a value, the values of a gene's secrets per named variant (the
// page calls them profiles) in the gene vault, and the API keys of LLM providers in the
// provider vault. It keeps no data of its own.
//
// A gene may have only the secrets it declares. Pages that write name the gene by its id,
// the standard Base64 of its name; pages that read name it in plain text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/webview/webview.h"
#include "providers/registry.h"
#include "registrymanager/registries.h"
#include "secretsmanager/gene_vault.h"
#include "secretsmanager/provider_vault.h"
#include "servicekit/servicekit.h"

namespace serviceSecrets {

// One gene that declares secrets, as the overview lists it; never a secret's value.
struct GeneMeta {
  std::string name;
  std::string id;
  std::string description;  // left out of the JSON when empty
  // Fields (key/value pairs of every variant) of the declared secrets, and those that
  // hold a value; a declared secret without any variant counts as one empty field.
  int filled = 0;
  int total = 0;
  bool needs_input = false;
  // Sorted by byte order; left out when empty.
  std::vector<std::string> secret_names;
  int secret_variants = 0;
  int setting_variants = 0;
  base::Json ToJson() const;
};

struct VaultOverview {
  int total_fields = 0;
  int filled_fields = 0;
  int empty_fields = 0;
  int genes_needing_input = 0;
  int configured_genes = 0;
  std::vector<GeneMeta> genes;
  base::Json ToJson() const;
};

struct GeneDetails {
  std::string name;
  std::string id;
  std::string description;  // left out when empty
  // Declared secret name to its value in the asked variant ("" when none).
  std::map<std::string, std::string> secrets;
  // The default ("") first, the rest sorted; left out when empty.
  std::vector<std::string> variants;
  base::Json ToJson() const;
};

// Where the service reads and writes; the process's own by default.
struct SecretsDeps {
  secretsmanager::GeneVaultType* gene_vault = &secretsmanager::GeneVault();
  secretsmanager::ProviderVaultType* provider_vault = &secretsmanager::ProviderVault();
  providers::Registry* providers = &providers::DefaultRegistry();
  registrymanager::Registries* registries = &registrymanager::DefaultRegistries();
};

// The standard Base64 of the name's UTF-8 bytes.
std::string GeneID(const std::string& name);

class SecretsService {
 public:
  explicit SecretsService(SecretsDeps deps = {});

  VaultOverview GetVaultOverview() const;
  // Loaded genes that declare at least one secret, sorted.
  std::vector<std::string> ListGenes() const;
  // "gene not found: %s" for a name no loaded gene has.
  base::Result<GeneDetails> GetGeneDetails(const std::string& gene) const;
  base::Result<GeneDetails> GetGeneDetailsForVariant(const std::string& gene,
                                                     const std::string& variant) const;
  // Stores each value under the empty key of the variant (a new variant name makes the
  // variant). All or nothing as far as the request goes: an id that is not Base64, an
  // unknown gene or an undeclared name refuses the whole map before anything is written.
  base::Status SaveGeneSecrets(const std::string& gene_id,
                               const std::map<std::string, std::string>& values);
  base::Status SaveGeneSecretsForVariant(const std::string& gene_id, const std::string& variant,
                                         const std::map<std::string, std::string>& values);
  std::vector<std::string> ListSecretVariants(const std::string& gene) const;
  base::Result<std::string> CreateSecretVariant(const std::string& gene, const std::string& source);
  base::Status DeleteSecretVariant(const std::string& gene, const std::string& variant);
  base::Status RenameSecretVariant(const std::string& gene, const std::string& old_name,
                                   const std::string& new_name);

  // The key stored for the provider (name trimmed), or "" when there is none.
  base::Result<std::string> GetProviderAPIKey(const std::string& provider) const;
  // Stores the key unchanged (an empty key clears it) in the vault and on the provider.
  base::Status SaveProviderAPIKey(const std::string& provider, const std::string& key);

  // Registry names, in no order: tools, resources, and the flows genes registered.
  std::vector<std::string> ListTools() const;
  std::vector<std::string> ListResources() const;
  std::vector<std::string> ListGeneFlows() const;

  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  servicekit::Dialogs& dialogs() { return dialogs_; }

 private:
  // Loaded gene name to its declared secret names.
  std::map<std::string, std::vector<std::string>> DeclaredSecrets() const;

  SecretsDeps deps_;
  servicekit::Dialogs dialogs_;
};

// "SecretsService" with every method bound for page script.
platform::webview::BoundService BindSecretsService(SecretsService& service);

}  // namespace serviceSecrets
