// The token record and the two requests to the token endpoint that a client
// makes on its own: the code exchange and the refresh.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/json.h"
#include "genemanager/oauth2/form.h"
#include "genemanager/oauth2/oauth2.h"

namespace genemanager {
namespace {

// A lifetime past a century is taken as a century, so the expiry moment
// stays representable.
constexpr double kMaxLifetimeSec = 100.0 * 365 * 24 * 3600;

// The gene names the token endpoint, so it keeps off this app's own servers as the gene's own
// requests do.
const platform::http::Client& TokenHTTPClient() {
  // Built once, on the first call, and shared by every client in the process; the initialization
  // of a function-local static is thread-safe.
  static const platform::http::Client client(
      platform::http::ClientOptions{.keep_off_own_listeners = true});
  return client;
}

// A zero lifetime expires at the moment of issue and a negative one before it. The bound set in
// TakeMembers keeps this sum in range.
base::TimePoint Expiry(const OAuth2Token& token) {
  return token.issued_at + std::chrono::seconds(token.expires_in_sec);
}

// Leaves `out` as it was when the key is absent or holds another type, so a caller can put a
// fallback there first. A string, even an empty one, replaces it.
void TakeText(const base::Json& answer, const char* key, std::string& out) {
  auto it = answer.find(key);
  if (it != answer.end() && it->is_string()) out = it->get<std::string>();
}

// The members of a token answer that have the right JSON type; others count
// as absent. "expires_in" keeps its whole seconds.
void TakeMembers(const base::Json& answer, OAuth2Token& token, bool with_scope) {
  TakeText(answer, "access_token", token.access_token);
  TakeText(answer, "refresh_token", token.refresh_token);
  TakeText(answer, "token_type", token.token_type);
  if (with_scope) TakeText(answer, "scope", token.scope);
  auto it = answer.find("expires_in");
  if (it != answer.end() && it->is_number()) {
    // Rounds toward zero and bounds the value while it is still a double, because casting a double
    // outside the int64 range is undefined. 3599.9 gives 3599, and 1e300 gives 3153600000.
    const double seconds =
        std::clamp(std::trunc(it->get<double>()), -kMaxLifetimeSec, kMaxLifetimeSec);
    token.expires_in_sec = static_cast<std::int64_t>(seconds);
  }
}

// Callers look members up by key, so an array or a bare string that parses well is still refused,
// with its JSON type in the error.
base::Result<base::Json> DecodeObject(const std::string& body) {
  auto json = base::ParseJson(body);
  if (!json.ok()) return json.error();
  if (!json->is_object())
    return base::Error(std::string("json: cannot unmarshal ") + json->type_name() +
                       " into an object");
  return std::move(json).value();
}

}  // namespace

// The comparison is strict: a token of 100 s still counts as valid at 70 s, as 100 < 70 + 30 is
// false, and as expired right after.
bool IsExpired(const std::optional<OAuth2Token>& token, base::TimePoint now) {
  if (!token || token->access_token.empty()) return true;
  return Expiry(*token) < now + std::chrono::seconds(30);
}

// Counts to the real expiry without the 30 s margin, so a token that IsExpired already rejects can
// still have up to 30 s here.
base::Nanos ExpiresIn(const std::optional<OAuth2Token>& token, base::TimePoint now) {
  if (!token) return base::Nanos::zero();
  return std::max(base::Nanos::zero(), Expiry(*token) - now);
}

// An answer of any HTTP status comes back as a response; judging the status and the body is left
// to the callers.
base::Result<platform::http::ClientResponse> OAuth2Client::PostForm(
    const oauth2::FormFields& form) const {
  platform::http::ClientRequest request;
  request.method = "POST";
  request.url = settings_.token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = oauth2::EncodeForm(form);
  platform::http::RequestOptions options;
  options.timeout = env_.token_request_timeout;
  // The connect phase may not outlast the whole request; a connect timeout that is already shorter
  // stays.
  options.connect_timeout =
      std::min<std::chrono::milliseconds>(options.connect_timeout, env_.token_request_timeout);
  // A token answer is a few hundred bytes; a server sending more is not one.
  options.max_response_bytes = 1 << 20;
  // Logging out ends a refresh that is under way.
  return TokenHTTPClient().Do(refresh_ctx_, request, options);
}

// Checks the status before the body, so the error for a refused code carries the status number and
// nothing of the answer. refreshToken goes to PostForm directly because it needs that body.
base::Result<base::Json> OAuth2Client::RequestToken(const oauth2::FormFields& form) const {
  auto response = PostForm(form);
  if (!response.ok()) return base::Error("token request failed: " + response.error().message());
  if (response->status != 200)
    return base::Error("token endpoint returned status " + std::to_string(response->status));
  auto answer = DecodeObject(response->body);
  if (!answer.ok())
    return base::Error("failed to decode token response: " + answer.error().message());
  return answer;
}

// Returns the token without storing it in token_.
base::Result<OAuth2Token> OAuth2Client::exchangeCodeForToken(const std::string& code,
                                                             const std::string& redirect_uri,
                                                             const std::string& verifier) {
  auto answer = RequestToken({{"grant_type", "authorization_code"},
                              {"client_id", settings_.client_id},
                              {"client_secret", settings_.client_secret},
                              {"code", code},
                              {"redirect_uri", redirect_uri},
                              {"code_verifier", verifier}});
  if (!answer.ok()) return answer.error();
  OAuth2Token token;
  // The lifetime counts from the arrival of the answer, on the same clock that later expiry checks
  // must use.
  token.issued_at = env_.timers->Now();
  TakeMembers(*answer, token, true);
  // Any casing of "bearer" becomes "Bearer"; other types keep the server's spelling. The unsigned
  // char parameter matters because std::tolower is undefined for negative values.
  std::string lower = token.token_type;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "bearer") token.token_type = "Bearer";
  return token;
}

// The same grant without a code verifier; the scope stays empty and the token type stays as sent.
base::Result<OAuth2Token> OAuth2Client::RequestOpenIDToken(const std::string& code,
                                                           const std::string& redirect_uri) {
  auto answer = RequestToken({{"grant_type", "authorization_code"},
                              {"client_id", settings_.client_id},
                              {"client_secret", settings_.client_secret},
                              {"code", code},
                              {"redirect_uri", redirect_uri}});
  if (!answer.ok()) return answer.error();
  OAuth2Token token;
  token.issued_at = env_.timers->Now();
  // The ID token is not used, so it is not validated either.
  TakeMembers(*answer, token, false);
  return token;
}

// Replaces token_ only after a usable answer; every failure leaves it alone. The callback gets the
// bare cause of a failed request or decode, while the returned error adds a prefix.
base::Status OAuth2Client::refreshToken() {
  // Silent once refresh_ctx_ is done, so a request cut short by a logout is not reported as a
  // failed refresh.
  auto report = [&](const base::Error& error) {
    if (settings_.on_token_refresh && !refresh_ctx_->Done())
      settings_.on_token_refresh(std::nullopt, error);
  };
  // Works on a copy, so token_mutex_ need not be held here while the request is on its way.
  const std::optional<OAuth2Token> current = GetToken();
  if (!current || current->refresh_token.empty()) {
    Log("[OAuth] No refresh token available");
    const base::Error error("no refresh token available");
    report(error);
    return error;
  }
  auto response = PostForm({{"grant_type", "refresh_token"},
                            {"client_id", settings_.client_id},
                            {"client_secret", settings_.client_secret},
                            {"refresh_token", current->refresh_token}});
  if (!response.ok()) {
    Log("[OAuth] Token refresh failed: " + response.error().message());
    report(response.error());
    return base::Error("token refresh request failed: " + response.error().message());
  }
  // Decoded before the status is checked, so that a JSON refusal can be quoted in the error. An
  // HTML page sent with a 502 therefore ends as a decoding error.
  auto answer = DecodeObject(response->body);
  if (!answer.ok()) {
    Log("[OAuth] Failed to decode refresh response: " + answer.error().message());
    report(answer.error());
    return base::Error("failed to decode refresh response: " + answer.error().message());
  }
  if (response->status != 200) {
    // This text goes to the log, the callback and the caller, so the answer is printed through
    // PrintedAnswer, which redacts a refresh token.
    const base::Error error("refresh endpoint returned " + std::to_string(response->status) + ": " +
                            oauth2::PrintedAnswer(*answer));
    Log("[OAuth] Token refresh failed: " + error.message());
    report(error);
    return error;
  }
  OAuth2Token token;
  token.issued_at = env_.timers->Now();
  // Must come before TakeMembers, which overwrites it only if the answer brings a new refresh
  // token.
  token.refresh_token = current->refresh_token;
  TakeMembers(*answer, token, true);
  {
    // One lock covers both the check and the store, so no logout can fall between them. It is
    // released before the log line and the callback run.
    std::unique_lock lock(token_mutex_);
    // A logout while the answer was on its way wins.
    if (logged_out_) return base::Error("token refresh request failed: logged out");
    token_ = token;
  }
  Log("[OAuth]Token refreshed successfully! New token expires in " +
      std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(ExpiresIn(token, env_.timers->Now()))
              .count()) +
      "s");
  if (settings_.on_token_refresh) settings_.on_token_refresh(token, std::nullopt);
  return base::Ok();
}

}  // namespace genemanager
