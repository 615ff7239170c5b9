/*
 * Plays the OAuth2 provider and the person's browser, so that sign-ins can be tested over real
 * HTTP on 127.0.0.1. A launcher from FakeBrowser receives the authorization address, and its
 * thread follows the redirects from FakeAuthServer to the client's listener, while the client
 * exchanges its code at "/token". RefreshReports and RecordingTimers note what the background
 * refresh reports and schedules. Each class guards its records with a mutex, and the Wait methods
 * block on a condition variable without a timeout, so an event that never comes hangs the test.
 */
#include "genemanager/oauth2/testing/fake_oauth.h"

#include "genemanager/oauth2/form.h"
#include "platform/http/testing/test_client.h"

namespace genemanager::oauth2::testing {
namespace {

namespace http = platform::http;

std::string FormText(const Params& params) {
  // The fields are copied out of the map because EncodeForm takes a vector it can sort.
  FormFields fields(params.begin(), params.end());
  return EncodeForm(std::move(fields));
}

// encodeURIComponent of the page's script.
std::string URIComponent(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Space is not in the kept set and becomes "%20", unlike in form encoding, where it becomes
    // "+".
    if (std::isalnum(u) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second: '+' is 0x2B, so 2 and
      // 11 give "%2B".
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

struct Target {
  int port = 0;
  std::string target;
  std::string fragment;
};

// "http://127.0.0.1:<port>/path?query#fragment".
std::optional<Target> SplitURL(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  // Other hosts are refused, so the fake browser stays on this machine.
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  Target out;
  std::string rest = url.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  out.port = std::stoi(rest.substr(0, slash));
  rest = rest.substr(slash);
  // The fragment is cut off before the target is stored, since a browser does not send it:
  // "/cb?x=1#t=2" gives the target "/cb?x=1" and the fragment "t=2".
  const std::size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    out.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  out.target = rest;
  return out;
}

}  // namespace

Params ParseQuery(std::string_view query) {
  Params out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // A pair without '=' is a key with an empty value, so "a&b=2" gives "a" the value "".
    const std::size_t eq = pair.find('=');
    std::string key = http::PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? "" : http::PercentDecode(pair.substr(eq + 1), true);
    // emplace leaves an existing key alone, so the first of several equal keys wins: "a=1&a=2"
    // keeps "1".
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// All that the server remembers, shared between the request handler and the accessors of
// FakeAuthServer. Every access takes `mu`, and Serve holds it for a whole request, so requests are
// handled one at a time.
struct FakeAuthServer::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Options options;
  std::vector<Params> authorizations;
  std::vector<Params> token_requests;
  // Code to the /authorize query that made it.
  std::map<std::string, Params> codes;
  std::map<std::string, std::string> refresh_tokens;  // refresh token -> client id
  // One counter numbers codes and tokens alike: after "code-1" the exchange gives "at-2" and
  // "rt-2".
  int issued = 0;
  // Authorization requests not yet answered, each with the redirect it will get.
  std::vector<std::pair<http::ResponseWriterPtr, std::string>> held;
  // The most requests ever held together; it stays after they are answered, so a test can tell
  // whether sign-ins overlapped.
  int max_held = 0;
  std::vector<http::ResponseWriterPtr> held_tokens;

  // The redirect that answers one /authorize query. Caller holds mu.
  std::string RedirectFor(const Params& q) {
    const std::string back = q.count("redirect_uri") ? q.at("redirect_uri") : "";
    const std::string state = q.count("state") ? q.at("state") : "";
    Params out;
    if (options.consent == Consent::kRefused) {
      out = {{"error", "access_denied"}, {"state", state}};
    } else {
      const std::string n = std::to_string(++issued);
      if (q.count("response_type") && q.at("response_type") == "token") {
        out = {{"access_token", "at-" + n + options.implicit_suffix}, {"token_type", "bearer"}};
      } else {
        out = {{"code", "code-" + n}};
        // The whole query is kept because the exchange later compares the redirect URI, client id
        // and PKCE challenge with it.
        codes["code-" + n] = q;
      }
      // With kNoState neither branch adds a state, which leaves the client an answer it cannot
      // match to its request.
      if (options.consent == Consent::kWrongState) out["state"] = "not-" + state;
      if (options.consent != Consent::kNoState && options.consent != Consent::kWrongState)
        out["state"] = state;
    }
    // The implicit flow gets its answer in the fragment, a refusal included; a code goes into the
    // query.
    const bool fragment = q.count("response_type") && q.at("response_type") == "token";
    return back + (fragment ? "#" : "?") + FormText(out);
  }

  base::Json NewToken(bool with_refresh) {
    const std::string n = std::to_string(++issued);
    base::Json token = {{"access_token", "at-" + n}, {"token_type", options.token_type}};
    // A null lifetime leaves the member out altogether, as a server does that names none.
    if (!options.expires_in.is_null()) token["expires_in"] = options.expires_in;
    if (with_refresh && options.refresh_tokens) {
      token["refresh_token"] = "rt-" + n;
      refresh_tokens["rt-" + n] = "";
    }
    return token;
  }

  // Status and body of one /token request. Caller holds mu.
  std::pair<int, std::string> Token(const Params& form) {
    auto field = [&](const char* key) { return form.count(key) ? form.at(key) : std::string(); };
    const base::Json bad = {{"error", "invalid_grant"}};
    // The secret is checked before the canned answers below, so those reach only a client that
    // sent the right one.
    if (field("client_secret") != options.client_secret)
      return {401, R"({"error":"invalid_client"})"};
    if (field("grant_type") == "refresh_token") {
      if (options.refresh_answer) return *options.refresh_answer;
      // A refresh token is not used up: it stays in the map and works again, even after a new one
      // was issued.
      if (!refresh_tokens.count(field("refresh_token"))) return {400, bad.dump()};
      base::Json token = NewToken(options.refresh_tokens);
      return {200, token.dump()};
    }
    if (options.code_answer) return *options.code_answer;
    auto code = codes.find(field("code"));
    if (field("grant_type") != "authorization_code" || code == codes.end())
      return {400, bad.dump()};
    // Copied because erasing the entry would leave `code` dangling. The code is gone before the
    // checks below, so a failed exchange uses it up too.
    const Params asked = code->second;
    codes.erase(code);
    if (field("redirect_uri") != asked.at("redirect_uri") ||
        field("client_id") != asked.at("client_id"))
      return {400, bad.dump()};
    // The verifier is checked only if the authorization carried a challenge, so the plain code
    // flow passes without one.
    if (asked.count("code_challenge") &&
        codeChallengeS256(field("code_verifier")) != asked.at("code_challenge"))
      return {400, bad.dump()};
    return {200, NewToken(true).dump()};
  }

  void Serve(http::Request& request, const http::ResponseWriterPtr& w) {
    std::unique_lock lock(mu);
    if (request.path == "/authorize") {
      const Params q = ParseQuery(request.query);
      authorizations.push_back(q);
      // The person never finishes: the page is shown, no redirect follows, and the client has to
      // run out its wait.
      if (options.consent == Consent::kNoRedirect) {
        w->Send(200, "text/html", "<p>Sign in</p>");
        return;
      }
      const std::string location = RedirectFor(q);
      if (options.hold_authorize_until > 0) {
        held.emplace_back(w, location);
        max_held = std::max<int>(max_held, static_cast<int>(held.size()));
        // With a limit of 2 the first request returns here unanswered, and the second releases
        // both. The writers outlive their handler calls for this reason.
        if (static_cast<int>(held.size()) < options.hold_authorize_until) return;
        for (auto& [writer, to] : held) {
          writer->SetHeader("Location", to);
          writer->Send(302, "text/plain", "");
        }
        held.clear();
        return;
      }
      w->SetHeader("Location", location);
      w->Send(302, "text/plain", "");
    } else if (request.path == "/token") {
      const Params form = ParseQuery(request.body);
      token_requests.push_back(form);
      // Told while `mu` is held, so a waiting test goes on only after this request has been
      // handled.
      cv.notify_all();
      // The request is recorded but left without an answer, which looks to the client like a stuck
      // token endpoint.
      if (options.hold_token) {
        held_tokens.push_back(w);
        return;
      }
      auto [status, body] = Token(form);
      w->Send(status, "application/json", body);
    } else if (request.path == "/api") {
      // Echoes the header, so a test can read back which token the client attached.
      w->Send(200, "text/plain", request.headers.Get("Authorization").value_or("<none>"));
    } else {
      w->Send(404, "text/plain", "not found");
    }
  }
};

FakeAuthServer::FakeAuthServer(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  http::ServerOptions server_options;
  // Port 0 lets the system pick a free port, so servers of several tests do not collide. URL reads
  // the chosen one.
  server_options.address = "127.0.0.1:0";
  // It stands for a provider elsewhere, which genes' token requests must reach.
  server_options.own_listener = false;
  // The handler holds its own reference to the state, which therefore lives as long as the handler
  // does.
  server_ = std::make_unique<http::Server>(
      server_options, [state = state_](http::Request& request, const http::ResponseWriterPtr& w) {
        state->Serve(request, w);
      });
  auto listening = server_->Listen();
  // A constructor cannot return the error, so a failed listen ends the test here.
  if (!listening.ok()) throw std::runtime_error(listening.error().message());
}

FakeAuthServer::~FakeAuthServer() {
  (void)server_->Shutdown(std::chrono::steady_clock::now());
}

std::string FakeAuthServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
}

void FakeAuthServer::SetOptions(Options options) {
  std::lock_guard lock(state_->mu);
  // Holds from the next request on; codes and refresh tokens already issued remain valid.
  state_->options = std::move(options);
}

std::vector<Params> FakeAuthServer::Authorizations() const {
  std::lock_guard lock(state_->mu);
  return state_->authorizations;
}

std::vector<Params> FakeAuthServer::TokenRequests() const {
  std::lock_guard lock(state_->mu);
  return state_->token_requests;
}

int FakeAuthServer::MaxHeld() const {
  std::lock_guard lock(state_->mu);
  return state_->max_held;
}

void FakeAuthServer::WaitTokenRequests(std::size_t n) const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->token_requests.size() >= n; });
}

OAuth2Config FakeAuthServer::Config(std::string flow) const {
  OAuth2Config config;
  config.client_id = "gene-client";
  config.client_secret = "shh";
  config.auth_url = URL("/authorize");
  config.token_url = URL("/token");
  config.scopes = {"read"};
  config.flow = std::move(flow);
  return config;
}

// ---- FakeBrowser

FakeBrowser::~FakeBrowser() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // The threads are moved out under the lock and joined without it. Visit takes the same mutex
    // at its end, so joining while holding it would deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads)
    t.join();
}

std::function<base::Status(const std::string&)> FakeBrowser::Launcher() {
  return [this](const std::string& url) {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
    // The visit runs on its own thread, so the launcher returns at once like the real one. The
    // thread uses this object, which the destructor keeps alive by joining.
    threads_.emplace_back([this, url] { Visit(url); });
    return base::Ok();
  };
}

// Records the address but never visits it, like a browser window that the person leaves alone.
std::function<base::Status(const std::string&)> FakeBrowser::DeadLauncher() {
  return [this](const std::string& url) {
    {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
    }
    cv_.notify_all();
    return base::Ok();
  };
}

std::vector<std::string> FakeBrowser::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::string FakeBrowser::WaitOpened(std::size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return opened_.size() >= n; });
  // Returns the first address opened, not the n-th, so `n` must be at least 1.
  return opened_.front();
}

std::vector<FakeBrowser::Page> FakeBrowser::WaitVisits(std::size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pages_.size() >= n; });
  return pages_;
}

// Loads the address and follows it as a browser would. The code flow takes two requests, the
// authorization and the callback; the implicit flow takes a third for the relay to "/token".
void FakeBrowser::Visit(std::string url) {
  Page last;
  auto get = [&](const std::string& address) -> std::optional<http::testing::Response> {
    auto target = SplitURL(address);
    if (!target) return std::nullopt;
    auto response = http::testing::Fetch(target->port, "GET", target->target);
    if (!response.ok()) return std::nullopt;
    // Overwritten on each hop, so the page recorded in the end is the last one that loaded, even
    // if a later fetch fails.
    last = {response->status, address, response->body};
    return *response;
  };
  // The bound ends a redirect loop.
  for (int hops = 0; hops < 5; ++hops) {
    auto response = get(url);
    if (!response) break;
    auto location = response->headers.Get("Location");
    if (response->status == 302 && location) {
      url = *location;
      continue;
    }
    // The relay page's script: the token in the fragment goes on to "/token".
    auto target = SplitURL(url);
    if (target && !target->fragment.empty()) {
      const Params fragment = ParseQuery(target->fragment);
      if (fragment.count("access_token")) {
        // The new address has no fragment, so the next round cannot relay again.
        url = "http://127.0.0.1:" + std::to_string(target->port) +
              "/token?access_token=" + URIComponent(fragment.at("access_token")) +
              "&state=" + URIComponent(fragment.count("state") ? fragment.at("state") : "");
        continue;
      }
    }
    break;
  }
  std::lock_guard lock(mu_);
  // A page is added even when nothing loaded, so WaitVisits counts finished visits and not
  // successes.
  pages_.push_back(std::move(last));
  cv_.notify_all();
}

// ---- RefreshReports

TokenRefreshFunc RefreshReports::OnRefresh() {
  return [this](const std::optional<OAuth2Token>& token, const std::optional<base::Error>& error) {
    std::lock_guard lock(mu_);
    // Failures carry the "error: " prefix, so one list shows tokens and errors in the order they
    // came. Without an error the token must be present.
    reports_.push_back(error ? "error: " + error->message() : token->access_token);
    cv_.notify_all();
  };
}

std::function<void(const base::Error&)> RefreshReports::OnSignedOut() {
  return [this](const base::Error& error) {
    std::lock_guard lock(mu_);
    signed_out_ = error.message();
    cv_.notify_all();
  };
}

std::vector<std::string> RefreshReports::Wait(std::size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return reports_.size() >= n; });
  return reports_;
}

std::string RefreshReports::WaitSignedOut() const {
  std::unique_lock lock(mu_);
  // An optional, so that an empty error message still counts as signed out.
  cv_.wait(lock, [&] { return signed_out_.has_value(); });
  return *signed_out_;
}

// ---- RecordingTimers

base::Timers::Id RecordingTimers::Schedule(base::TimePoint at, std::function<void()> fn) {
  // Set before it is told, so a test that waits for it can advance past it.
  const Id id = clock_.Schedule(at, std::move(fn));
  {
    std::lock_guard lock(mu_);
    // The clock is called before this lock is taken, so the mutex covers only the list and is not
    // held inside the clock.
    scheduled_.push_back(at);
  }
  cv_.notify_all();
  return id;
}

std::vector<base::TimePoint> RecordingTimers::WaitScheduled(std::size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return scheduled_.size() >= n; });
  // Returns a copy of the whole list, which may already hold more than `n` times.
  return scheduled_;
}

}  // namespace genemanager::oauth2::testing
