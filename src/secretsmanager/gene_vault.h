// Gene secrets by gene, secret name, variant and key, kept in the keyring with
// an in-memory copy of every secret read or written.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "secretsmanager/keyring.h"

namespace secretsmanager {

// The keyring service that holds gene secrets; each item's user is "gene::secret".
inline constexpr std::string_view kGeneVaultService = "orlune-vault";

// One variant of a secret: key to value. The empty key holds the secret's own value.
struct GeneSecretVariant {
  std::map<std::string, std::string> data;
  bool operator==(const GeneSecretVariant&) const = default;
};

// Variant name to variant; the empty name is the default variant.
using GeneSecretVariants = std::map<std::string, GeneSecretVariant>;

struct GeneSecret {
  GeneSecretVariants variants;
  bool operator==(const GeneSecret&) const = default;
};

struct GeneSecrets {
  std::string description;
  std::map<std::string, GeneSecret> secrets;
  bool operator==(const GeneSecrets&) const = default;
};

// The stored text of a secret: {"Variants":{name:{"secrets":{key:value}}}},
// compact, keys sorted; an empty key map is written as {}.
std::string EncodeGeneSecret(const GeneSecretVariants& variants);
// Reads the stored text; a missing or null "Variants" is an empty map. Errors
// never quote the text, which holds the secret.
base::Result<GeneSecretVariants> DecodeGeneSecret(std::string_view text);

// Receives the vault's internal events (facility, level, message); none carries a
// secret. By default they go to the internal event log.
using EventSink = std::function<void(std::string_view facility, std::string_view level,
                                     std::string_view message)>;

class GeneVaultType {
 public:
  // `keyring` is asked for the store at each use; it may answer null (no Secret Service).
  explicit GeneVaultType(std::function<KeyringProvider*()> keyring = ActiveKeyring,
                         EventSink events = {});

  // The value of `key` in `variant`; read from the keyring once and then kept.
  // No fallback to the default variant or the empty key.
  std::optional<std::string> GetSecretVariant(const std::string& gene, const std::string& secret,
                                              const std::string& variant, const std::string& key);
  // The same, but a keyring that asked the person and got no yes (IsPromptRefusal) fails,
  // so a caller can tell "no value" from "the keyring stayed locked".
  base::Result<std::optional<std::string>> ReadSecretVariant(const std::string& gene,
                                                             const std::string& secret,
                                                             const std::string& variant,
                                                             const std::string& key);
  // Sets one value and writes the whole secret to the keyring. Memory keeps the
  // value also when the write fails, except where writing would lose stored variants.
  base::Status SetSecret(const std::string& gene, const std::string& secret,
                         const std::string& variant, const std::string& key,
                         const std::string& value);
  // Records a loaded gene's description and makes sure each declared secret
  // has an item; failures are not reported. Once the keyring's prompt was turned down
  // for one registration, the later ones leave the keyring alone until a read or
  // write gets through it.
  void RegisterSecrets(const std::string& gene, const std::string& description,
                       const std::vector<std::string>& names);
  // A deep copy of the gene's description and secrets; null for an unknown gene.
  std::optional<GeneSecrets> GetGeneSecretsSnapshot(const std::string& gene) const;
  // Whether the vault keeps any secret of `gene`, in memory or as a keyring item, the items
  // of a gene no longer loaded included: what a new gene of that name would read. A keyring
  // that can't be listed fails, so "can't tell" is never taken for "none".
  base::Result<bool> HoldsSecretsOf(const std::string& gene);
  // Every variant name of the gene's secrets in memory, sorted, the default ("") first.
  std::vector<std::string> ListSecretVariants(const std::string& gene) const;

  // The three variant edits below change memory and then rewrite each touched
  // secret; keyring failures are not reported, as memory holds the new state.
  base::Status DeleteSecretVariant(const std::string& variant, const std::string& gene);
  // Copies `source` to the first free name "<source>_<n>" ("Default_<n>" for the default).
  base::Result<std::string> DuplicateSecretVariant(const std::string& source,
                                                   const std::string& gene);
  base::Status RenameSecretVariant(const std::string& old_name, const std::string& new_name,
                                   const std::string& gene);

 private:
  // The vault map, created on first use.
  std::map<std::string, GeneSecrets>& Genes();
  // Caller holds mu_ exclusively. The value of a secret in memory (none for no such
  // variant or key); nothing when the secret is not in memory (and the gene is now known).
  std::optional<std::optional<std::string>> Kept(const std::string& gene, const std::string& secret,
                                                 const std::string& variant,
                                                 const std::string& key);
  base::Result<GeneSecretVariants> Load(const std::string& gene, const std::string& secret);
  base::Status Save(const std::string& gene, const std::string& secret,
                    const GeneSecretVariants& variants);
  // Writes the secret as memory holds it when its turn comes; no vault lock is
  // held while the keyring works (it may ask the person).
  base::Status SaveLatest(const std::string& gene, const std::string& secret);
  // SaveLatest of each; failures are not reported.
  void SaveAll(const std::string& gene, const std::vector<std::string>& secrets);
  // The gene's entry for a variant edit: "vault is empty" / "gene %q not found in vault".
  base::Result<GeneSecrets*> EntryForEdit(const std::string& gene);

  // A keyring read or write got through: registrations may ask it again.
  void KeyringOpened();

  std::function<KeyringProvider*()> keyring_;
  EventSink events_;
  std::atomic<bool> registration_refused_{false};
  mutable std::shared_mutex mu_;
  // Null until first used, so "vault is empty" can be told from an unknown gene.
  std::optional<std::map<std::string, GeneSecrets>> genes_;
  // One per keyring item, so that its writes keep their order.
  std::mutex item_locks_mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> item_locks_;
};

// The process's gene secrets vault, on the active keyring.
GeneVaultType& GeneVault();

}  // namespace secretsmanager
