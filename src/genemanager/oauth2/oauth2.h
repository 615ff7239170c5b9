// OAuth2 sign-in for gene HTTP requests: the settings a gene names, the
// clients that signed in through the person's browser, their tokens and the
// background refresh that keeps a token fresh, and the process-wide cache of
// signed-in clients.
//
// A sign-in opens the desktop browser at the authorization endpoint and takes
// the server's redirect on a listener on 127.0.0.1 that lives for that one
// sign-in. Tokens are kept in memory only: a new application run starts
// signed out. Neither tokens nor client secrets ever reach a log line or an
// error text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "platform/http/client.h"

namespace genemanager {

// The OAuth2 settings a gene attaches to one HTTP request.
struct OAuth2Config {
  std::string client_id;
  std::string client_secret;
  std::string auth_url;
  std::string token_url;
  // Sorted in byte order by the host function that sets them.
  std::vector<std::string> scopes;
  // "pkce", "implicit", "openidconnect" in any letter case; anything else is
  // the authorization-code flow.
  std::string flow;
  // A fixed loopback address for the redirect ("http://localhost:8765/...").
  std::string callback_url;
  // Tells several accounts of one client apart; sent as the login hint.
  std::string session_id;
};

struct OAuth2Token {
  std::string access_token;
  std::string refresh_token;
  // Written before the token in the "Authorization" header ("Bearer").
  std::string token_type;
  // Lifetime from `issued_at`; 0 when the server gave none.
  std::int64_t expires_in_sec = 0;
  std::string scope;
  // On the clock of the client's timers: a token never outlives the process.
  base::TimePoint issued_at{};
};

// True for no token, an empty access token, or one that expires within 30 s.
bool IsExpired(const std::optional<OAuth2Token>& token, base::TimePoint now);
// The time left until expiry; zero once it has passed or without a token.
base::Nanos ExpiresIn(const std::optional<OAuth2Token>& token, base::TimePoint now);

// 32 random bytes in base64url without padding (43 characters).
base::Result<std::string> newCodeVerifier();
// The S256 challenge of a verifier (RFC 7636).
std::string codeChallengeS256(std::string_view verifier);

// Starts "xdg-open" with the address as its only argument and returns at once.
base::Status OpenBrowserWithXdgOpen(const std::string& url);

// What the clients depend on outside themselves; tests replace each part.
struct OAuth2Environment {
  // Clock of token expiry, and timers of the refresh and of the wait for the
  // person in the browser. Must outlive every client made with it.
  base::Timers* timers = &base::SystemTimers();
  // Opens the person's browser at an http or https address.
  std::function<base::Status(const std::string& url)> open_browser = OpenBrowserWithXdgOpen;
  std::chrono::seconds authorization_wait{180};
  // Bound on each request to the token endpoint, so a stuck server ends a
  // sign-in or refresh instead of holding it.
  std::chrono::milliseconds token_request_timeout{30000};
  std::chrono::seconds refresh_margin{300};
};

using TokenRefreshFunc =
    std::function<void(const std::optional<OAuth2Token>& token, const std::optional<base::Error>&)>;

struct OAuth2ClientSettings {
  std::string flow;
  std::string client_id;
  std::string client_secret;
  std::string auth_url;
  std::string token_url;
  std::vector<std::string> scopes;
  std::string callback_url;
  std::string login_hint;
  // Told after each refresh: the new token, or the failure.
  TokenRefreshFunc on_token_refresh;
  // Told once when a failed refresh ends the refresh and drops the token.
  std::function<void(const base::Error&)> on_signed_out;
  // Progress lines; dropped when absent. Never given a token or secret.
  std::function<void(const std::string&)> logger;
};

// A client's settings from a gene's: the flow name in lower case, the
// session id as the login hint; no callbacks.
OAuth2ClientSettings SettingsOf(const OAuth2Config& config);

// One client that signs in once and then sends its token with every request.
// Shared between gene calls; every method is safe from any thread.
class OAuth2Client : public std::enable_shared_from_this<OAuth2Client> {
 public:
  // `limit` bounds every request sent for a gene through this client.
  static std::shared_ptr<OAuth2Client> Create(std::chrono::seconds limit,
                                              OAuth2ClientSettings settings,
                                              OAuth2Environment env = {});
  ~OAuth2Client();
  OAuth2Client(const OAuth2Client&) = delete;
  OAuth2Client& operator=(const OAuth2Client&) = delete;

  // The four sign-ins; each runs at most once per client, and blocks until
  // the browser came back, the wait ran out or the token request ended.
  base::Status AuthenticateWithPKCE();
  base::Status AuthenticateWithImplicit();
  base::Status AuthenticateWithAuthorizationCode();
  base::Status AuthenticateWithOpenIDConnect();

  // The sign-in the flow name asks for; the authorization-code flow for a
  // name other than "pkce", "implicit" and "openidconnect".
  base::Status Authenticate();

  // A copy of the current token.
  std::optional<OAuth2Token> GetToken() const;
  // What the client's transport does to each request it sends: sets
  // "Authorization" from the token while it is not expired.
  void Authorize(platform::http::ClientRequest& request) const;
  std::chrono::seconds time_limit() const { return limit_; }
  const std::string& client_id() const { return settings_.client_id; }
  const std::string& client_secret() const { return settings_.client_secret; }
  const std::string& flow() const { return settings_.flow; }

  // Stops the refresh (waiting for it at most 5 s) and forgets the token.
  void Logout();
  // Stops the refresh and keeps the token.
  void Close();
  // True once a failed refresh dropped the token: the client must sign in
  // anew, through a new client.
  bool SignedOut() const;

  // The code exchange of the PKCE and authorization-code flows (an empty
  // verifier for the latter).
  base::Result<OAuth2Token> exchangeCodeForToken(const std::string& code,
                                                 const std::string& redirect_uri,
                                                 const std::string& verifier);
  // Replaces the token by a refreshed one; the token stays on failure.
  base::Status refreshToken();
  // Starts the background refresh of a token that has a lifetime; at most
  // once per client.
  void StartBackgroundRefresh();

  struct Private;
  OAuth2Client(const Private&, std::chrono::seconds limit, OAuth2ClientSettings settings,
               OAuth2Environment env);

 private:
  enum class Flow { kPKCE, kImplicit, kCode, kOpenIDConnect };
  base::Status SignIn(Flow flow);
  base::Result<OAuth2Token> RequestOpenIDToken(const std::string& code,
                                               const std::string& redirect_uri);
  // The JSON object of a 200 answer to a code request.
  base::Result<base::Json> RequestToken(
      const std::vector<std::pair<std::string, std::string>>& form) const;
  base::Result<platform::http::ClientResponse> PostForm(
      const std::vector<std::pair<std::string, std::string>>& form) const;
  void StoreToken(OAuth2Token token);
  void backgroundTokenRefresh();
  // Cancels the refresh and waits up to 5 s for it to end.
  void StopRefresh();
  void Log(const std::string& line) const;

  std::chrono::seconds limit_;
  OAuth2ClientSettings settings_;
  OAuth2Environment env_;

  mutable std::shared_mutex token_mutex_;
  std::optional<OAuth2Token> token_;
  // Set by Logout, so a refresh that ends after it stores nothing.
  bool logged_out_ = false;
  bool signed_out_ = false;

  // The refresh task's cancellation and its end.
  base::ContextPtr refresh_ctx_;
  base::CancelFunc refresh_cancel_;
  std::mutex refresh_mu_;
  std::condition_variable refresh_cv_;
  bool refresh_started_ = false;
  bool refresh_running_ = false;
  bool refresh_due_ = false;
  bool refresh_cancelled_ = false;
};

// Who asks for a client: clients are never shared between genes, nor between
// the settings or secrets variants of one gene.
struct OAuth2CallScope {
  std::string gene;
  std::string settings_variant;
  std::string secrets_variant;
};

// The process's signed-in clients, one per gene and configuration. Only a
// client whose sign-in succeeded is kept; it leaves through Remove, or when a
// failed refresh signed it out.
class OAuth2ClientCache {
 public:
  explicit OAuth2ClientCache(OAuth2Environment env = {});
  ~OAuth2ClientCache();
  OAuth2ClientCache(const OAuth2ClientCache&) = delete;
  OAuth2ClientCache& operator=(const OAuth2ClientCache&) = delete;

  // For the clients made from now on.
  void SetEnvironment(OAuth2Environment env);

  // The signed-in client for the settings, signing in first when there is
  // none; null when the settings are incomplete (client id, secret, token
  // URL, a scope) or the sign-in failed (logged to the event log). Requests
  // of one key wait for a sign-in in progress instead of opening a second
  // browser window; requests of other keys go on meanwhile.
  std::shared_ptr<OAuth2Client> Get(const std::optional<OAuth2Config>& config,
                                    const OAuth2CallScope& scope, std::chrono::seconds limit);
  // Logs the cached client out and forgets it; false when none was cached.
  bool Remove(const std::optional<OAuth2Config>& config, const OAuth2CallScope& scope);

  // The key of one configuration: "%s|%s|%s|%s|[%s]|%s|sv=%s|xv=%s|gene=%s".
  static std::string Key(const OAuth2Config& config, const OAuth2CallScope& scope);

 private:
  struct Slot {
    // Held through a sign-in, so one key signs in once at a time.
    std::mutex flight;
    std::shared_ptr<OAuth2Client> client;
  };
  std::shared_ptr<Slot> SlotOf(const std::string& key, bool create);

  std::mutex mu_;
  OAuth2Environment env_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

// The cache the gene host functions use.
OAuth2ClientCache& DefaultOAuth2ClientCache();

}  // namespace genemanager
