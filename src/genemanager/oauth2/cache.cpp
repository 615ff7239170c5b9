// The process's signed-in clients.
#include <algorithm>
#include <cctype>

#include "auditmanager/auditmanager.h"
#include "base/text.h"
#include "genemanager/oauth2/oauth2.h"

namespace genemanager {
namespace {

// The result is dropped on purpose: an event that cannot be logged must not change the outcome of
// a sign-in.
void LogError(std::string_view message, const base::Error& error) {
  (void)auditmanager::LogEvent("genemanager", "error", message, {"error", error.message()});
}

// An empty auth_url is let through. Scopes are counted, not inspected, so a list holding one empty
// text is complete.
bool Complete(const std::optional<OAuth2Config>& config) {
  return config && !config->client_id.empty() && !config->client_secret.empty() &&
         !config->token_url.empty() && !config->scopes.empty();
}

// The event that names the flow whose sign-in failed.
std::string_view FailedLine(const std::string& flow) {
  // Compares lower-case names, which SettingsOf produces; any other flow, the empty one included,
  // gets the Code line.
  if (flow == "pkce") return "[OAuth] [PKCE] Failed to authenticate OAuth2 client";
  if (flow == "implicit") return "[OAuth] [Implicit] Failed to authenticate OAuth2 client";
  if (flow == "openidconnect")
    return "[OAuth] [OpenIDConnect] Failed to authenticate OAuth2 client";
  return "[OAuth] [Code] Failed to authenticate OAuth2 client";
}

}  // namespace

OAuth2ClientSettings SettingsOf(const OAuth2Config& config) {
  OAuth2ClientSettings s;
  s.flow = base::ToLowerASCII(config.flow);
  s.client_id = config.client_id;
  s.client_secret = config.client_secret;
  s.auth_url = config.auth_url;
  s.token_url = config.token_url;
  s.scopes = config.scopes;
  s.callback_url = config.callback_url;
  s.login_hint = config.session_id;
  return s;
}

OAuth2ClientCache::OAuth2ClientCache(OAuth2Environment env) : env_(std::move(env)) {}

OAuth2ClientCache::~OAuth2ClientCache() = default;

// Affects later sign-ins only, since Get copies the environment when it creates a client.
void OAuth2ClientCache::SetEnvironment(OAuth2Environment env) {
  std::lock_guard lock(mu_);
  env_ = std::move(env);
}

// Flow and callback address are left out, so changing them alone still finds the existing client.
// Scopes are joined in their given order: "read", "write" and "write", "read" are different keys.
std::string OAuth2ClientCache::Key(const OAuth2Config& config, const OAuth2CallScope& scope) {
  std::string scopes;
  for (std::size_t i = 0; i < config.scopes.size(); ++i)
    scopes += (i > 0 ? " " : "") + config.scopes[i];
  return config.client_id + "|" + config.client_secret + "|" + config.token_url + "|" +
         config.auth_url + "|[" + scopes + "]|" + config.session_id +
         "|sv=" + scope.settings_variant + "|xv=" + scope.secrets_variant + "|gene=" + scope.gene;
}

// Holds mu_ for the lookup only. The shared pointer lets the caller lock the slot after mu_ is
// released, so a long sign-in does not block other keys.
std::shared_ptr<OAuth2ClientCache::Slot> OAuth2ClientCache::SlotOf(const std::string& key,
                                                                   bool create) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(key);
  if (it != slots_.end()) return it->second;
  if (!create) return nullptr;
  return slots_.emplace(key, std::make_shared<Slot>()).first->second;
}

std::shared_ptr<OAuth2Client> OAuth2ClientCache::Get(const std::optional<OAuth2Config>& config,
                                                     const OAuth2CallScope& scope,
                                                     std::chrono::seconds limit) {
  if (!Complete(config)) return nullptr;
  auto slot = SlotOf(Key(*config, scope), true);
  // Held through the whole sign-in: later requests of this key wait here and then find the client.
  // The lock order is flight before mu_, as the environment is copied below; taking flight while
  // holding mu_ could deadlock.
  std::lock_guard flight(slot->flight);
  if (slot->client && !slot->client->SignedOut()) return slot->client;
  if (slot->client) {
    // Its refresh failed for good; a new client signs in afresh.
    slot->client->Logout();
    slot->client.reset();
  }
  OAuth2Environment env;
  {
    std::lock_guard lock(mu_);
    env = env_;
  }
  OAuth2ClientSettings settings = SettingsOf(*config);
  settings.on_token_refresh = [](const std::optional<OAuth2Token>&,
                                 const std::optional<base::Error>& error) {
    if (error) LogError("[OAuth] Failed to refresh OAuth2 token", *error);
  };
  settings.on_signed_out = [](const base::Error& error) {
    LogError("[OAuth] Token refresh failed, signed out until the next sign-in", error);
  };
  auto client = OAuth2Client::Create(limit, std::move(settings), std::move(env));
  if (auto signed_in = client->Authenticate(); !signed_in.ok()) {
    LogError(FailedLine(client->flow()), signed_in.error());
    LogError("[OAuth] Authentication failed, using standard HTTP client", signed_in.error());
    return nullptr;
  }
  // Stored only after success, so a failed sign-in leaves the slot empty and the next request
  // tries again.
  slot->client = client;
  return client;
}

// True only if a client was there to log out. It waits for a sign-in in progress on the same key,
// then logs that client out. The emptied slot stays in the map for the next Get.
bool OAuth2ClientCache::Remove(const std::optional<OAuth2Config>& config,
                               const OAuth2CallScope& scope) {
  if (!config || config->client_id.empty()) return false;
  auto slot = SlotOf(Key(*config, scope), false);
  if (!slot) return false;
  std::lock_guard flight(slot->flight);
  if (!slot->client) return false;
  slot->client->Logout();
  slot->client.reset();
  return true;
}

OAuth2ClientCache& DefaultOAuth2ClientCache() {
  static OAuth2ClientCache cache;
  return cache;
}

}  // namespace genemanager
