#include "secretsmanager/gene_vault.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "auditmanager/auditmanager.h"
#include "base/text.h"

namespace secretsmanager {
namespace {

constexpr std::size_t kMaxVariantNameBytes = 128;
constexpr int kMaxDuplicateSuffix = 999;

std::string ItemUser(const std::string& gene, const std::string& secret) {
  return gene + "::" + secret;
}

void LogToEventLog(std::string_view facility, std::string_view level, std::string_view message) {
  (void)auditmanager::LogEvent(facility, level, message);
}

}  // namespace

GeneVaultType::GeneVaultType(std::function<KeyringProvider*()> keyring, EventSink events)
    : keyring_(std::move(keyring)), events_(events ? std::move(events) : LogToEventLog) {}

std::map<std::string, GeneSecrets>& GeneVaultType::Genes() {
  if (!genes_) genes_.emplace();
  return *genes_;
}

base::Result<GeneSecretVariants> GeneVaultType::Load(const std::string& gene,
                                                     const std::string& secret) {
  KeyringProvider* keyring = keyring_();
  if (keyring == nullptr) return base::Error(ErrKeyringNotInitialized);
  auto text = keyring->Get(kGeneVaultService, ItemUser(gene, secret));
  if (text.ok() || text.error().Is(ErrSecretNotFound)) KeyringOpened();
  if (!text.ok()) return std::move(text).error();
  return base::Wrap("failed to unmarshal gene secret", DecodeGeneSecret(*text));
}

void GeneVaultType::KeyringOpened() {
  registration_refused_.store(false);
}

base::Status GeneVaultType::Save(const std::string& gene, const std::string& secret,
                                 const GeneSecretVariants& variants) {
  KeyringProvider* keyring = keyring_();
  if (keyring == nullptr) return base::Error(ErrKeyringNotInitialized);
  TRY(keyring->Set(kGeneVaultService, ItemUser(gene, secret), EncodeGeneSecret(variants)));
  KeyringOpened();
  return base::Ok();
}

std::optional<std::string> GeneVaultType::GetSecretVariant(const std::string& gene,
                                                           const std::string& secret,
                                                           const std::string& variant,
                                                           const std::string& key) {
  auto value = ReadSecretVariant(gene, secret, variant, key);
  return value.ok() ? *value : std::nullopt;
}

base::Result<std::optional<std::string>> GeneVaultType::ReadSecretVariant(
    const std::string& gene, const std::string& secret, const std::string& variant,
    const std::string& key) {
  {
    std::unique_lock lock(mu_);
    if (auto kept = Kept(gene, secret, variant, key)) return *kept;
  }
  // The keyring is read outside the lock: its prompt may wait minutes for the person, and
  // neither readers of kept secrets nor the other readers waiting for that same prompt
  // (the keyring shows it once for all of them) may queue behind it.
  auto loaded = Load(gene, secret);
  if (!loaded.ok()) {
    if (IsPromptRefusal(loaded.error())) return std::move(loaded).error();
    return std::optional<std::string>();
  }
  std::unique_lock lock(mu_);
  // A value set while the keyring was read is newer than what the read found.
  Genes()[gene].secrets.emplace(secret, GeneSecret{std::move(*loaded)});
  return *Kept(gene, secret, variant, key);
}

base::Result<bool> GeneVaultType::HoldsSecretsOf(const std::string& gene) {
  {
    std::shared_lock lock(mu_);
    if (genes_) {
      const auto it = genes_->find(gene);
      if (it != genes_->end() && !it->second.secrets.empty()) return true;
    }
  }
  KeyringProvider* keyring = keyring_();
  if (keyring == nullptr) return false;
  const std::vector<std::string> users = TRY(keyring->Users(kGeneVaultService));
  const std::string prefix = ItemUser(gene, "");
  return std::any_of(users.begin(), users.end(),
                     [&](const std::string& user) { return user.starts_with(prefix); });
}

std::optional<std::optional<std::string>> GeneVaultType::Kept(const std::string& gene,
                                                              const std::string& secret,
                                                              const std::string& variant,
                                                              const std::string& key) {
  GeneSecrets& entry = Genes()[gene];
  auto it = entry.secrets.find(secret);
  if (it == entry.secrets.end()) return std::nullopt;
  const auto& variants = it->second.variants;
  const auto v = variants.find(variant);
  if (v == variants.end()) return std::optional<std::string>();
  const auto value = v->second.data.find(key);
  if (value == v->second.data.end()) return std::optional<std::string>();
  return std::optional<std::string>(value->second);
}

base::Status GeneVaultType::SetSecret(const std::string& gene, const std::string& secret,
                                      const std::string& variant, const std::string& key,
                                      const std::string& value) {
  // Names only: the value never reaches an event.
  events_("secretsmanager", "info",
          "Setting secret for Gene: " + gene + ", Secret: " + secret + ", Variant: " + variant +
              ", Key: " + key);
  bool kept = false;
  {
    std::unique_lock lock(mu_);
    kept = Genes()[gene].secrets.contains(secret);
  }
  // A secret missing from memory may still have an item whose earlier read
  // failed (a dismissed prompt, a bus failure, a text we cannot read). Writing
  // from an empty start would replace that item and lose its other variants,
  // so read it first (outside the lock: the keyring may ask the person) and
  // refuse the write when that read fails.
  std::optional<GeneSecretVariants> loaded;
  if (!kept && keyring_() != nullptr) {
    auto read = Load(gene, secret);
    if (read.ok()) {
      loaded = std::move(*read);
    } else if (!read.error().Is(ErrSecretNotFound)) {
      return base::Error::Wrap("failed to read gene secret before writing",
                               std::move(read).error());
    }
  }
  {
    std::unique_lock lock(mu_);
    // What another call put in memory meanwhile is newer than what the keyring held.
    auto [it, added] = Genes()[gene].secrets.try_emplace(secret);
    if (added && loaded) it->second.variants = std::move(*loaded);
    it->second.variants[variant].data[key] = value;
  }
  return SaveLatest(gene, secret);
}

base::Status GeneVaultType::SaveLatest(const std::string& gene, const std::string& secret) {
  std::shared_ptr<std::mutex> item;
  {
    std::lock_guard lock(item_locks_mu_);
    auto& slot = item_locks_[ItemUser(gene, secret)];
    if (!slot) slot = std::make_shared<std::mutex>();
    item = slot;
  }
  // Writes of one item go one after another, each with memory as it stands
  // then, so the last write always carries the latest change.
  std::lock_guard in_order(*item);
  GeneSecretVariants variants;
  {
    std::shared_lock lock(mu_);
    if (!genes_) return base::Ok();
    const auto g = genes_->find(gene);
    if (g == genes_->end()) return base::Ok();
    const auto it = g->second.secrets.find(secret);
    if (it == g->second.secrets.end()) return base::Ok();
    variants = it->second.variants;
  }
  return Save(gene, secret, variants);
}

void GeneVaultType::RegisterSecrets(const std::string& gene, const std::string& description,
                                    const std::vector<std::string>& names) {
  {
    std::unique_lock lock(mu_);
    Genes()[gene].description = description;
  }
  // Lock per step, so lookups of running gene calls interleave with a registration.
  for (const std::string& name : names) {
    // The person turned the keyring's prompt down for another registration: asking again for
    // every secret of every gene would only show the prompt again and again (a hundred genes
    // loading at start, a hundred prompts). The secret is read when something uses it.
    if (registration_refused_.load()) return;
    auto read = ReadSecretVariant(gene, name, "", "");
    if (!read.ok()) {
      registration_refused_.store(true);
      return;
    }
    if (!*read) (void)SetSecret(gene, name, "", "", "");
  }
}

std::optional<GeneSecrets> GeneVaultType::GetGeneSecretsSnapshot(const std::string& gene) const {
  std::shared_lock lock(mu_);
  if (!genes_) return std::nullopt;
  const auto it = genes_->find(gene);
  if (it == genes_->end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> GeneVaultType::ListSecretVariants(const std::string& gene) const {
  std::set<std::string> names = {""};
  std::shared_lock lock(mu_);
  if (genes_) {
    if (const auto it = genes_->find(gene); it != genes_->end()) {
      for (const auto& [secret_name, secret] : it->second.secrets) {
        for (const auto& [name, variant] : secret.variants)
          names.insert(name);
      }
    }
  }
  return {names.begin(), names.end()};
}

base::Result<GeneSecrets*> GeneVaultType::EntryForEdit(const std::string& gene) {
  if (!genes_) return base::Error("vault is empty");
  const auto it = genes_->find(gene);
  if (it == genes_->end()) return base::Error("gene " + base::Quote(gene) + " not found in vault");
  return &it->second;
}

base::Status GeneVaultType::DeleteSecretVariant(const std::string& variant,
                                                const std::string& gene) {
  if (variant.empty()) return base::Error("cannot delete the default variant");
  std::vector<std::string> touched;
  {
    std::unique_lock lock(mu_);
    if (!genes_) return base::Ok();
    const auto it = genes_->find(gene);
    if (it == genes_->end()) return base::Ok();
    for (auto& [name, secret] : it->second.secrets) {
      if (secret.variants.erase(variant) > 0) touched.push_back(name);
    }
  }
  SaveAll(gene, touched);
  return base::Ok();
}

base::Result<std::string> GeneVaultType::DuplicateSecretVariant(const std::string& source,
                                                                const std::string& gene) {
  std::vector<std::string> touched;
  std::unique_lock lock(mu_);
  GeneSecrets* entry = TRY(EntryForEdit(gene));
  std::set<std::string> taken;
  for (const auto& [name, secret] : entry->secrets) {
    for (const auto& [variant_name, variant] : secret.variants)
      taken.insert(variant_name);
  }
  const std::string base_name = source.empty() ? "Default" : source;
  std::string copy;
  for (int n = 1; n <= kMaxDuplicateSuffix && copy.empty(); ++n) {
    std::string candidate = base_name + "_" + std::to_string(n);
    if (!taken.contains(candidate)) copy = std::move(candidate);
  }
  if (copy.empty()) return base::Error("could not generate unique variant name");
  for (auto& [name, secret] : entry->secrets) {
    const auto it = secret.variants.find(source);
    if (it == secret.variants.end()) continue;
    secret.variants[copy] = it->second;
    touched.push_back(name);
  }
  lock.unlock();
  SaveAll(gene, touched);
  return copy;
}

base::Status GeneVaultType::RenameSecretVariant(const std::string& old_name,
                                                const std::string& new_name,
                                                const std::string& gene) {
  if (old_name.empty()) return base::Error("cannot rename the default variant");
  if (new_name.empty()) return base::Error("new variant name must not be empty");
  if (new_name.find("::") != std::string::npos) {
    return base::Error("variant name must not contain " + base::Quote("::"));
  }
  if (new_name.size() > kMaxVariantNameBytes) {
    return base::Error("variant name must not exceed 128 characters");
  }
  std::vector<std::string> touched;
  std::unique_lock lock(mu_);
  GeneSecrets* entry = TRY(EntryForEdit(gene));
  for (const auto& [name, secret] : entry->secrets) {
    if (secret.variants.contains(new_name)) {
      return base::Error("variant " + base::Quote(new_name) + " already exists for gene " + gene);
    }
  }
  for (auto& [name, secret] : entry->secrets) {
    auto node = secret.variants.extract(old_name);
    if (node.empty()) continue;
    node.key() = new_name;
    secret.variants.insert(std::move(node));
    touched.push_back(name);
  }
  lock.unlock();
  SaveAll(gene, touched);
  return base::Ok();
}

void GeneVaultType::SaveAll(const std::string& gene, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets)
    (void)SaveLatest(gene, secret);
}

GeneVaultType& GeneVault() {
  static GeneVaultType vault;
  return vault;
}

}  // namespace secretsmanager
