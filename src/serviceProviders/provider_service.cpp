/*
 * Lists, creates, updates and deletes LLM providers, keeping the registry, the key vault, the
 * header secrets and the stored definitions in agreement. A change runs under changes_mu_ in a
 * fixed order: check the input, change the registry, write the header secrets, then save the
 * definition. Each later failure undoes the steps before it and returns the first error. Listing
 * takes no such lock; it reads registry snapshots and joins them with contacts_, where
 * ListProviderModels records how the last call went and updates or deletions clear it.
 */
#include "serviceProviders/provider_service.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "platform/unicode/unicode.h"

namespace serviceProviders {
namespace {

std::string Trim(const std::string& text) {
  return std::string(base::TrimSpace(text));
}

std::string Lower(const std::string& text) {
  return platform::unicode::ToLower(text);
}

base::Error NotFound(const std::string& name) {
  return base::Error("provider '" + name + "' not found");
}

std::string TextField(const base::Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Names the blank ones among the three addresses: "models url is required", "base url and
// models url are required", "base url, chat endpoint, and models url are required".
base::Status RequireAddresses(const std::string& base_url, const std::string& chat_endpoint,
                              const std::string& models_url) {
  // Callers pass trimmed addresses, so one made of spaces counts as missing. The order is fixed: a
  // blank base url and models url give "base url and models url are required".
  std::vector<std::string> missing;
  if (base_url.empty()) missing.push_back("base url");
  if (chat_endpoint.empty()) missing.push_back("chat endpoint");
  if (models_url.empty()) missing.push_back("models url");
  switch (missing.size()) {
    case 0:
      return base::Ok();
    case 1:
      return base::Error(missing[0] + " is required");
    case 2:
      return base::Error(missing[0] + " and " + missing[1] + " are required");
    default:
      return base::Error(missing[0] + ", " + missing[1] + ", and " + missing[2] + " are required");
  }
}

}  // namespace

// The key itself is not part of the summary; has_api_key tells the page whether there is one.
base::Json ProviderSummary::ToJson() const {
  base::Json out = {{"name", name},
                    {"api_type", api_type},
                    {"base_url", base_url},
                    {"chat_endpoint", chat_endpoint},
                    {"models_url", models_url},
                    {"has_api_key", has_api_key},
                    {"preconfigured", preconfigured}};
  if (!headers.empty()) out["headers"] = headers;
  if (!secret_headers.empty()) out["secret_headers"] = secret_headers;
  if (last_contact) {
    out["last_contact"] = {{"state", last_contact->state}};
    if (!last_contact->error.empty()) out["last_contact"]["error"] = last_contact->error;
  }
  return out;
}

ProviderCreateRequest ProviderCreateRequest::FromJson(const base::Json& json) {
  ProviderCreateRequest r;
  // Anything but an object gives a blank request, which creating and updating then refuse for its
  // empty name.
  if (!json.is_object()) return r;
  r.name = TextField(json, "name");
  r.api_type = TextField(json, "api_type");
  r.base_url = TextField(json, "base_url");
  r.chat_endpoint = TextField(json, "chat_endpoint");
  r.models_url = TextField(json, "models_url");
  r.api_key = TextField(json, "api_key");
  if (const auto it = json.find("headers"); it != json.end() && it->is_object()) {
    for (auto h = it->begin(); h != it->end(); ++h) {
      // A header whose value is not text is dropped alone: {"A": "1", "B": 2} keeps A.
      if (h.value().is_string()) r.headers[h.key()] = h.value().get<std::string>();
    }
  }
  return r;
}

ProviderService::ProviderService(ProviderOptions options)
    : options_(std::move(options)), dialogs_("providers", servicekit::ConfirmStyle{}) {}

std::vector<ProviderSummary> ProviderService::ListProviders() const {
  std::vector<ProviderSummary> out;
  for (const auto& p : options_.registry->ListProviderSnapshots()) {
    ProviderSummary s{.name = Trim(p.name),
                      .api_type = Trim(p.api_type),
                      .base_url = Trim(p.base_url),
                      .chat_endpoint = Trim(p.chat_endpoint),
                      .models_url = Trim(p.models_url),
                      .has_api_key = !Trim(p.api_key).empty(),
                      .preconfigured = p.preconfigured,
                      .headers = p.headers};
    // Masks this summary's copy; the registry keeps the real values that requests carry.
    for (auto& [name, value] : s.headers) {
      if (!IsCredentialHeader(name)) continue;
      value = std::string(kMaskedHeaderValue);
      s.secret_headers.push_back(name);
    }
    {
      std::lock_guard lock(contacts_mu_);
      // Found by the trimmed name, the same key NoteContact writes under.
      if (const auto it = contacts_.find(s.name); it != contacts_.end())
        s.last_contact = it->second;
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return Lower(a.name) < Lower(b.name); });
  return out;
}

std::vector<std::string> ProviderService::ListAPITypes() const {
  return options_.registry->ListAPITypes();
}

base::Result<std::vector<std::string>> ProviderService::ListProviderModels(
    const std::string& raw_name) const {
  const std::string name = Trim(raw_name);
  if (name.empty()) return base::Error("provider name is required");
  if (!options_.registry->GetProviderSnapshot(name)) return NotFound(name);
  // Asked without holding changes_mu_, so a slow provider does not hold up a change to another
  // one.
  const auto listed = options_.registry->ListModels(name);
  // Recorded before the error returns, so a failed listing shows up in the next ListProviders too.
  NoteContact(name, listed);
  if (!listed.ok()) return listed.error();
  // The set both sorts and removes duplicates. "models/beta", "alpha", " ", "models/alpha", "beta"
  // become "alpha", "beta": the prefix goes first, so both spellings of a model meet as one.
  std::set<std::string> kept;
  for (const auto& id : *listed) {
    std::string model = Trim(id);
    if (model.starts_with("models/")) model.erase(0, 7);
    if (!model.empty()) kept.insert(std::move(model));
  }
  return std::vector<std::string>(kept.begin(), kept.end());
}

void ProviderService::NoteContact(const std::string& name,
                                  const base::Result<std::vector<std::string>>& ids) const {
  ProviderContact contact{.state = "ok"};
  if (!ids.ok()) {
    const std::string& text = ids.error().message();
    // The status is known here only as the start of the message, so this text has to match what
    // the listing reports. "unexpected status code: 403" gives "refused"; a 500 or a connection
    // error gives "failed".
    const bool refused = text.starts_with("unexpected status code: 401") ||
                         text.starts_with("unexpected status code: 403");
    contact = {.state = refused ? "refused" : "failed", .error = text};
  }
  std::lock_guard lock(contacts_mu_);
  contacts_[name] = std::move(contact);
}

void ProviderService::ForgetContact(const std::string& name) {
  std::lock_guard lock(contacts_mu_);
  contacts_.erase(name);
}

base::Result<std::string> ProviderService::GetProviderHeaderValue(const std::string& provider,
                                                                  const std::string& header) const {
  const std::string name = Trim(provider);
  const auto p = options_.registry->GetProviderSnapshot(name);
  if (!p) return NotFound(name);
  // An exact match on the header's spelling: asking for "authorization" does not find
  // "Authorization".
  const auto it = p->headers.find(header);
  if (it == p->headers.end()) return base::Error("header '" + header + "' not found");
  return it->second;
}

// Results are ignored because the caller is already returning the error that started the rollback.
void ProviderService::PutBack(const providers::RegisteredProvider& record) {
  (void)options_.registry->RegisterProvider(record.name, record.base_url, record.chat_endpoint,
                                            record.models_url, record.api_type, record.api_key,
                                            record.headers);
  // The key is also set explicitly, since the deletion being undone took it out of the vault; a
  // blank one is not written.
  if (!Trim(record.api_key).empty()) {
    (void)options_.registry->SetProviderAPIKey(record.name, record.api_key);
  }
}

base::Status ProviderService::CreateProvider(const ProviderCreateRequest& r) {
  const std::string name = Trim(r.name);
  if (name.empty()) return base::Error("provider name is required");
  std::string api_type = Trim(r.api_type);
  const std::string base_url = Trim(r.base_url), chat_endpoint = Trim(r.chat_endpoint),
                    models_url = Trim(r.models_url);
  TRY(RequireAddresses(base_url, chat_endpoint, models_url));
  // The default still has to be a registered API type, or RegisterProvider below refuses it.
  if (api_type.empty()) api_type = "custom";

  // Held from the name check to the save, so two requests for the same name cannot both pass the
  // check.
  std::lock_guard changes(changes_mu_);
  // Stored definitions are one per name in any case; a second spelling would overwrite the
  // first's definition and lose one provider at the next start.
  for (const auto& p : options_.registry->ListProviderSnapshots()) {
    if (Lower(Trim(p.name)) == Lower(name)) {
      return base::Error("provider with name '" + p.name + "' is already registered");
    }
  }
  // A key left in the vault under this name is what the registration takes; a rollback
  // must leave it there.
  const auto stored_key = options_.vault->GetAPIKey(name);
  TRY(options_.registry->RegisterProvider(name, base_url, chat_endpoint, models_url, api_type,
                                          r.api_key, r.headers));
  // Read back because the registry decides whether the new record counts as preconfigured.
  const auto created = options_.registry->GetProviderSnapshot(name);
  if (!created) return base::Error("provider '" + name + "' was not registered");
  // A provider the registry counts as built in gets no stored definition and no header secrets, so
  // the steps below are skipped.
  if (created->preconfigured) return base::Ok();

  // Deletion comes first because it also removes the vault's key; setting the old key before it
  // would lose that key again.
  auto undo = [&] {
    (void)options_.registry->DeleteProvider(name);
    if (stored_key) (void)options_.vault->SetAPIKey(name, *stored_key);
  };
  // On failure StoreHeaderSecrets has already taken back its own writes, so just the registration
  // is left to undo.
  if (auto stored = StoreHeaderSecrets(name, {}, r.headers); !stored.ok()) {
    undo();
    return stored;
  }
  // Saved last, so a stored reference has its secret in place already. If the save fails, the call
  // with the new headers as the old set and nothing as the new one deletes the secrets just
  // written.
  if (auto persisted =
          PersistDefinition(name, api_type, base_url, chat_endpoint, models_url, r.headers);
      !persisted.ok()) {
    (void)StoreHeaderSecrets(name, r.headers, {});
    undo();
    return persisted;
  }
  return base::Ok();
}

// A masked value sent back by the page stands for the value the provider holds.
static std::map<std::string, std::string> Unmasked(std::map<std::string, std::string> headers,
                                                   const std::map<std::string, std::string>& held) {
  // With "Bearer s" held, Authorization sent as "********" becomes "Bearer s" again, and sent as
  // "Bearer x" it is taken as a new value. A plain header such as Accept is left alone even if its
  // value is the mask.
  for (auto& [name, value] : headers) {
    if (value != kMaskedHeaderValue || !IsCredentialHeader(name)) continue;
    if (auto it = held.find(name); it != held.end()) value = it->second;
  }
  return headers;
}

base::Status ProviderService::UpdateProvider(const ProviderCreateRequest& r) {
  const std::string name = Trim(r.name);
  if (name.empty()) return base::Error("provider name is required");
  std::lock_guard changes(changes_mu_);
  // A snapshot by value: it stays usable after the registry's record is deleted, and the rollback
  // depends on that.
  const auto current = options_.registry->GetProviderSnapshot(name);
  if (!current) return NotFound(name);
  // Cleared even if the update is refused later; the next model listing fills it again.
  ForgetContact(name);

  if (current->preconfigured) {
    std::vector<std::string> changed;
    const std::string api_type = Trim(r.api_type);
    // The page may send a built-in provider's fields back as they were: blank or equal ones pass.
    // The type is compared ignoring case, so "OPENAI" equals "openai".
    if (!api_type.empty() && Lower(api_type) != Lower(Trim(current->api_type))) {
      changed.push_back("api_type");
    }
    const std::pair<const char*, std::pair<std::string, std::string>> fields[] = {
        {"base_url", {r.base_url, current->base_url}},
        {"chat_endpoint", {r.chat_endpoint, current->chat_endpoint}},
        {"models_url", {r.models_url, current->models_url}},
    };
    for (const auto& [field, values] : fields) {
      // Addresses are compared trimmed but case-sensitive. Every differing field is collected, so
      // one error can name them all, such as "api_type, chat_endpoint".
      const std::string asked = Trim(values.first);
      if (!asked.empty() && asked != Trim(values.second)) changed.push_back(field);
    }
    if (!changed.empty()) {
      std::string list;
      for (const auto& f : changed)
        list += (list.empty() ? "" : ", ") + f;
      return base::Error("preconfigured provider fields are read-only (" + list + ")");
    }
    const std::string key = Trim(r.api_key);
    // A blank key keeps the present one, so a built-in provider's key cannot be cleared this way.
    if (!key.empty()) TRY(options_.registry->SetProviderAPIKey(name, key));
    return base::Ok();
  }

  const std::string base_url = Trim(r.base_url), chat_endpoint = Trim(r.chat_endpoint),
                    models_url = Trim(r.models_url);
  TRY(RequireAddresses(base_url, chat_endpoint, models_url));
  std::string api_type = Trim(r.api_type);
  if (api_type.empty()) api_type = current->api_type;
  // Masks are resolved before anything is deleted, so the registry, keyring and definition below
  // all get the real values.
  const Headers headers = Unmasked(r.headers, current->headers);
  const providers::RegisteredProvider& fallback = *current;

  // The update is a delete and a new registration. From here on, each failure has to bring the old
  // record back.
  TRY(options_.registry->DeleteProvider(name));
  const std::string asked_key = Trim(r.api_key);
  if (auto registered = options_.registry->RegisterProvider(
          name, base_url, chat_endpoint, models_url, api_type, asked_key, headers);
      !registered.ok()) {
    PutBack(fallback);
    return registered;
  }
  // The new record has to go before the old one is registered under the same name.
  auto undo = [&] {
    (void)options_.registry->DeleteProvider(name);
    PutBack(fallback);
  };
  // A blank key means "keep": deletion removed the old one from the vault, so it is written again
  // from the snapshot.
  const std::string key = asked_key.empty() ? fallback.api_key : asked_key;
  if (!key.empty()) {
    if (auto set = options_.registry->SetProviderAPIKey(name, key); !set.ok()) {
      undo();
      return set;
    }
  }
  if (auto stored = StoreHeaderSecrets(name, fallback.headers, headers); !stored.ok()) {
    undo();
    return stored;
  }
  // When the save fails, the header sets are passed the other way round. If Authorization was
  // replaced by Cookie, this writes the old Authorization again and deletes Cookie.
  if (auto persisted =
          PersistDefinition(name, api_type, base_url, chat_endpoint, models_url, headers);
      !persisted.ok()) {
    (void)StoreHeaderSecrets(name, headers, fallback.headers);
    undo();
    return persisted;
  }
  return base::Ok();
}

base::Status ProviderService::DeleteProvider(const std::string& raw_name) {
  const std::string name = Trim(raw_name);
  if (name.empty()) return base::Error("provider name cannot be empty");
  std::lock_guard changes(changes_mu_);
  const auto current = options_.registry->GetProviderSnapshot(name);
  if (!current) return NotFound(name);
  if (current->preconfigured) return base::Error("preconfigured providers cannot be deleted");
  TRY(options_.registry->DeleteProvider(name));
  ForgetContact(name);
  // Header secrets are deleted after this succeeds. A failed save therefore finds them still in
  // the keyring, and putting the record and key back is enough.
  if (auto removed = RemoveDefinition(name); !removed.ok()) {
    PutBack(*current);
    return removed;
  }
  (void)StoreHeaderSecrets(name, current->headers, {});
  return base::Ok();
}

}  // namespace serviceProviders
