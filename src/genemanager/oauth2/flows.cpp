// The four sign-ins: the browser goes to the authorization endpoint, the
// authorization server sends it back to a listener on 127.0.0.1 that lives for
// this one sign-in, and the code it brings is exchanged for a token (or, in
// the implicit flow, the token itself comes back).
#include <condition_variable>
#include <mutex>

#include "genemanager/oauth2/form.h"
#include "genemanager/oauth2/oauth2.h"
#include "genemanager/oauth2/pages.h"
#include "platform/crypto/crypto.h"
#include "platform/http/server.h"

namespace genemanager {
namespace {

namespace http = platform::http;
using oauth2::writeOAuthErrorPage;
using oauth2::writeOAuthSuccessPage;

// Shutting the listener down waits this long for the browser's connections.
constexpr auto kShutdownWait = std::chrono::seconds(2);

// The count is of raw bytes, not characters: 16 bytes encode to 22 characters and 32 bytes to 43.
// A failing random source is passed up as an error, so no sign-in goes on without its random
// value.
base::Result<std::string> RandomText(std::size_t bytes) {
  std::vector<std::uint8_t> buf(bytes);
  TRY(platform::crypto::RandomBytes(buf));
  return oauth2::Base64URL(buf);
}

// What the listener's handlers hand to the waiting sign-in: one outcome, the
// first that arrives. The state is spent with it, so a replayed or reloaded
// redirect changes nothing.
class Redirect {
 public:
  Redirect(std::string state, bool implicit) : state_(std::move(state)), implicit_(implicit) {}

  // The code flows settle on the first visit to /callback. The implicit flow needs two visits:
  // /callback gets a relay page, and that page then calls /token with what it found. Other paths,
  // such as a browser's icon request, get a 404 and leave the sign-in waiting.
  void Serve(http::Request& request, const http::ResponseWriterPtr& w) {
    const bool callback = request.path == "/callback";
    const bool token = implicit_ && request.path == "/token";
    if (!callback && !token) {
      w->Send(404, "text/plain; charset=utf-8", "404 page not found\n");
      return;
    }
    // The implicit answer sits in the URL fragment, which a browser does not send to a server, so
    // only the page itself can pass it on. Nothing is settled yet.
    if (callback && implicit_) {
      oauth2::writeOAuthRelayPage(w);
      return;
    }
    std::unique_lock lock(mu_);
    const std::string state = http::QueryParam(request.query, "state").value_or("");
    // Since mu_ is held from before this test through Settle, only one request can decide the
    // outcome. A late redirect gets the error page even with the right state, and its Settle call
    // changes nothing.
    if (settled_ || state != state_) {
      writeOAuthErrorPage(w, "state mismatch");
      Settle(lock, std::nullopt, "state mismatch");
      return;
    }
    const std::string value =
        http::QueryParam(request.query, implicit_ ? "access_token" : "code").value_or("");
    if (value.empty()) {
      writeOAuthErrorPage(w, implicit_ ? "missing access token" : "missing code");
      Settle(lock, std::nullopt, implicit_ ? "missing access_token" : "missing code");
      return;
    }
    // Shown before the token request: the browser's part is done either way.
    writeOAuthSuccessPage(w);
    Settle(lock, value, std::nullopt);
  }

  // Run by the sign-in's timer. timed_out_ is kept apart from error_ so that Wait can report the
  // timeout without the callback prefix.
  void TimeOut() {
    std::unique_lock lock(mu_);
    if (settled_) return;
    timed_out_ = true;
    settled_ = true;
    cv_.notify_all();
  }

  // The code or token; an error when the redirect brought none or time ran out.
  base::Result<std::string> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return settled_; });
    if (timed_out_) return base::Error("timeout waiting for user authorization");
    if (error_) return base::Error("callback error: " + *error_);
    return *result_;
  }

 private:
  // The unnamed lock shows that the caller already holds mu_; locking it again here would
  // deadlock. Callers fill exactly one of result and error, so Wait finds a value in result_ once
  // the timeout and error_ are ruled out.
  void Settle(std::unique_lock<std::mutex>&, std::optional<std::string> result,
              std::optional<std::string> error) {
    if (settled_) return;
    settled_ = true;
    result_ = std::move(result);
    error_ = std::move(error);
    cv_.notify_all();
  }

  // Fixed from construction, so Serve may read implicit_ before it takes mu_. The mutable fields
  // below are guarded by mu_.
  const std::string state_;
  const bool implicit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool settled_ = false;
  bool timed_out_ = false;
  std::optional<std::string> result_;
  std::optional<std::string> error_;
};

}  // namespace

base::Result<std::string> newCodeVerifier() {
  return RandomText(32);
}

// The hash covers the encoded verifier text, not the 32 bytes behind it, because that text is what
// the token request carries.
std::string codeChallengeS256(std::string_view verifier) {
  const auto digest = platform::crypto::Hash(platform::crypto::Digest::kSha256,
                                             platform::crypto::AsBytes(verifier));
  return oauth2::Base64URL(digest);
}

base::Status OAuth2Client::AuthenticateWithPKCE() {
  return SignIn(Flow::kPKCE);
}
base::Status OAuth2Client::AuthenticateWithImplicit() {
  return SignIn(Flow::kImplicit);
}
base::Status OAuth2Client::AuthenticateWithAuthorizationCode() {
  return SignIn(Flow::kCode);
}
base::Status OAuth2Client::AuthenticateWithOpenIDConnect() {
  return SignIn(Flow::kOpenIDConnect);
}

// An empty or unknown flow name falls through to the authorization code flow without an error.
base::Status OAuth2Client::Authenticate() {
  const std::string& flow = settings_.flow;
  if (flow == "pkce") return AuthenticateWithPKCE();
  if (flow == "implicit") return AuthenticateWithImplicit();
  if (flow == "openidconnect") return AuthenticateWithOpenIDConnect();
  return AuthenticateWithAuthorizationCode();
}

// Blocks its caller until the redirect arrives or the wait runs out. Addresses, random values and
// the listener are dealt with before the browser opens, so a failure there opens no window. In the
// flows that exchange a code, a token is stored only once the exchange has succeeded.
base::Status OAuth2Client::SignIn(Flow flow) {
  const std::string method = flow == Flow::kPKCE       ? "AuthenticateWithPKCE"
                             : flow == Flow::kImplicit ? "AuthenticateWithImplicit"
                             : flow == Flow::kCode     ? "AuthenticateWithAuthorizationCode"
                                                       : "AuthenticateWithOpenIDConnect";
  auto fail = [&](const std::string& what) { return base::Error(method + ": " + what); };

  std::string address = "127.0.0.1:0";
  if (!settings_.callback_url.empty()) {
    auto loopback = oauth2::LoopbackAddress(settings_.callback_url);
    if (!loopback.ok()) return fail(loopback.error().message());
    address = *loopback;
  }
  // The launcher must never be handed a local file or something it reads as an option.
  if (!oauth2::IsBrowserAddress(settings_.auth_url))
    return fail("authorization URL must be an http or https address");

  auto state = RandomText(16);
  if (!state.ok()) return fail(state.error().message());
  std::string verifier;
  if (flow == Flow::kPKCE) {
    auto made = newCodeVerifier();
    if (!made.ok()) return fail(made.error().message());
    verifier = std::move(made).value();
  }

  // Shared by the handler, the timer callback and this call, so a callback that runs late still
  // finds it alive.
  auto redirect = std::make_shared<Redirect>(*state, flow == Flow::kImplicit);
  http::ServerOptions options;
  options.address = address;
  options.read_header_timeout = std::chrono::seconds(10);
  options.max_connections = 16;
  options.threads = 1;
  http::Server server(options,
                      [redirect](http::Request& request, const http::ResponseWriterPtr& w) {
                        redirect->Serve(request, w);
                      });
  if (auto listening = server.Listen(); !listening.ok())
    return fail("failed to listen: " + listening.error().message());
  // Runs on each return below, errors included, and before server itself is destroyed. The
  // listener stays up during the token exchange, so a page reloaded meanwhile can still get an
  // answer.
  struct Closer {
    http::Server& server;
    ~Closer() { (void)server.Shutdown(std::chrono::steady_clock::now() + kShutdownWait); }
  } closer{server};

  // Built after Listen, because only then has port 0 been replaced by a real one. The path of a
  // configured callback URL is not used; it gives way to /callback.
  const std::string redirect_uri =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/callback";
  std::string scope;
  bool has_openid = false;
  for (std::size_t i = 0; i < settings_.scopes.size(); ++i) {
    scope += (i > 0 ? " " : "") + settings_.scopes[i];
    has_openid = has_openid || settings_.scopes[i] == "openid";
  }
  // The match is case-sensitive: a lone scope "OpenID" becomes "OpenID openid".
  if (flow == Flow::kOpenIDConnect && !has_openid)
    scope += settings_.scopes.empty() ? "openid" : " openid";
  oauth2::FormFields query = {
      {"response_type", flow == Flow::kImplicit ? "token" : "code"},
      {"client_id", settings_.client_id},
      {"redirect_uri", redirect_uri},
      {"scope", scope},
      {"state", *state},
      {"prompt", "consent"},
  };
  if (flow == Flow::kPKCE) {
    query.emplace_back("code_challenge", codeChallengeS256(verifier));
    query.emplace_back("code_challenge_method", "S256");
  }
  if (flow == Flow::kPKCE || flow == Flow::kCode) query.emplace_back("access_type", "offline");
  if (!settings_.login_hint.empty()) query.emplace_back("login_hint", settings_.login_hint);

  const auto timer = env_.timers->Schedule(env_.timers->Now() + env_.authorization_wait,
                                           [redirect] { redirect->TimeOut(); });
  // A launcher that cannot start leaves the sign-in to run out its wait.
  (void)env_.open_browser(settings_.auth_url + "?" + oauth2::EncodeForm(std::move(query)));
  auto received = redirect->Wait();
  env_.timers->Cancel(timer);
  if (!received.ok()) return received.error();

  switch (flow) {
    case Flow::kImplicit: {
      OAuth2Token token;
      token.access_token = *received;
      token.token_type = "Bearer";
      // No lifetime is set, so Authorize treats this token as expired and adds no header, and no
      // refresh is started for it.
      token.issued_at = env_.timers->Now();
      StoreToken(std::move(token));
      return base::Ok();
    }
    case Flow::kOpenIDConnect: {
      auto token = RequestOpenIDToken(*received, redirect_uri);
      if (!token.ok()) return token.error();
      // Read before the move gives the token away. Storing must come before the refresh starts,
      // since that task stops at once when it finds no token.
      const bool lives = token->expires_in_sec != 0;
      StoreToken(std::move(token).value());
      if (lives) StartBackgroundRefresh();
      return base::Ok();
    }
    case Flow::kPKCE:
    case Flow::kCode: {
      auto token = exchangeCodeForToken(*received, redirect_uri, verifier);
      if (!token.ok()) return base::Error("token exchange failed: " + token.error().message());
      const bool lives = token->expires_in_sec != 0;
      StoreToken(std::move(token).value());
      if (lives) StartBackgroundRefresh();
      return base::Ok();
    }
  }
  return base::Ok();
}

}  // namespace genemanager
