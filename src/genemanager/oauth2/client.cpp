// An OAuth2 client's life after its sign-in: the token it hands out and puts
// on requests, the background refresh before expiry, and logging out.
#include "platform/http/client.h"

#include <thread>

#include "genemanager/oauth2/oauth2.h"

namespace genemanager {

struct OAuth2Client::Private {};

namespace {

// Logout and Close wait this long for a refresh under way.
constexpr auto kStopWait = std::chrono::seconds(5);

std::string Seconds(base::Nanos d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s";
}

}  // namespace

std::shared_ptr<OAuth2Client> OAuth2Client::Create(std::chrono::seconds limit,
                                                   OAuth2ClientSettings settings,
                                                   OAuth2Environment env) {
  return std::make_shared<OAuth2Client>(Private{}, limit, std::move(settings), std::move(env));
}

OAuth2Client::OAuth2Client(const Private&, std::chrono::seconds limit,
                           OAuth2ClientSettings settings, OAuth2Environment env)
    : limit_(limit), settings_(std::move(settings)), env_(std::move(env)) {
  std::tie(refresh_ctx_, refresh_cancel_) = base::WithCancel(base::Background());
}

OAuth2Client::~OAuth2Client() {
  // The refresh task holds the client, so none runs any more.
  refresh_cancel_();
}

void OAuth2Client::Log(const std::string& line) const {
  if (settings_.logger) settings_.logger(line);
}

std::optional<OAuth2Token> OAuth2Client::GetToken() const {
  std::shared_lock lock(token_mutex_);
  return token_;
}

void OAuth2Client::StoreToken(OAuth2Token token) {
  std::unique_lock lock(token_mutex_);
  token_ = std::move(token);
}

bool OAuth2Client::SignedOut() const {
  std::shared_lock lock(token_mutex_);
  return signed_out_;
}

void OAuth2Client::Authorize(platform::http::ClientRequest& request) const {
  const std::optional<OAuth2Token> token = GetToken();
  if (IsExpired(token, env_.timers->Now())) return;
  std::erase_if(request.headers, [](const auto& field) {
    return platform::http::CanonicalHeaderName(field.first) == "Authorization";
  });
  request.headers.emplace_back("Authorization", token->token_type + " " + token->access_token);
}

void OAuth2Client::StartBackgroundRefresh() {
  {
    std::lock_guard lock(refresh_mu_);
    if (refresh_started_ || refresh_cancelled_) return;
    refresh_started_ = true;
    refresh_running_ = true;
  }
  std::thread([self = shared_from_this()] { self->backgroundTokenRefresh(); }).detach();
}

void OAuth2Client::backgroundTokenRefresh() {
  Log("[OAuth] [Background token] refresh started");
  std::optional<base::Error> failure;
  auto cancelled = [&] {
    std::lock_guard lock(refresh_mu_);
    return refresh_cancelled_;
  };
  for (;;) {
    const std::optional<OAuth2Token> token = GetToken();
    if (!token) {
      Log("[OAuth] [Background token] no token available, stopping background refresh");
      break;
    }
    // A token without a lifetime never falls due.
    if (token->expires_in_sec <= 0) break;
    const auto lifetime = std::chrono::seconds(token->expires_in_sec);
    // At the margin before expiry; a token that lives no longer than the
    // margin is refreshed halfway through its life rather than over and over.
    const base::TimePoint at = std::max(token->issued_at + lifetime - env_.refresh_margin,
                                        token->issued_at + lifetime / 2);
    if (at <= env_.timers->Now()) {
      Log("[OAuth] [Background token] close to expiry, refreshing immediately");
      auto refreshed = refreshToken();
      if (cancelled()) break;
      if (!refreshed.ok()) {
        Log("[OAuth] [Background token] refresh failed: " + refreshed.error().message());
        failure = refreshed.error();
        break;
      }
      continue;
    }
    Log("Next token refresh in " + Seconds(at - env_.timers->Now()));
    {
      std::lock_guard lock(refresh_mu_);
      refresh_due_ = false;
    }
    // Scheduled unlocked: a manual clock may fire it at once, on this thread.
    const auto timer = env_.timers->Schedule(at, [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        {
          std::lock_guard lock(self->refresh_mu_);
          self->refresh_due_ = true;
        }
        self->refresh_cv_.notify_all();
      }
    });
    bool stop;
    {
      std::unique_lock lock(refresh_mu_);
      refresh_cv_.wait(lock, [&] { return refresh_due_ || refresh_cancelled_; });
      stop = refresh_cancelled_;
    }
    env_.timers->Cancel(timer);
    if (stop) {
      Log("[OAuth] [Background token] refresh cancelled");
      break;
    }
    Log("[OAuth] [Background token] time to refresh token");
    // A failure leaves the token, which is now inside the margin: the next
    // round tries once more at once and stops if that fails too.
    (void)refreshToken();
    if (cancelled()) break;
  }
  if (failure) {
    // Nothing renews the token any more: signed out now rather than handing
    // out a token that is about to stop working.
    bool signed_out = false;
    {
      std::unique_lock lock(token_mutex_);
      if (!logged_out_) {
        token_.reset();
        signed_out_ = signed_out = true;
      }
    }
    if (signed_out && settings_.on_signed_out) settings_.on_signed_out(*failure);
  }
  {
    std::lock_guard lock(refresh_mu_);
    refresh_running_ = false;
  }
  refresh_cv_.notify_all();
}

void OAuth2Client::StopRefresh() {
  {
    std::lock_guard lock(refresh_mu_);
    refresh_cancelled_ = true;
  }
  refresh_cv_.notify_all();
  refresh_cancel_();
  std::unique_lock lock(refresh_mu_);
  const bool stopped = refresh_cv_.wait_for(lock, kStopWait, [&] { return !refresh_running_; });
  lock.unlock();
  Log(stopped ? "[OAuth] Background refresh stopped"
              : "[OAuth] Timeout waiting for background refresh to stop");
}

void OAuth2Client::Logout() {
  Log("[OAuth] Logging out — clearing token and stopping refresh...");
  StopRefresh();
  {
    std::unique_lock lock(token_mutex_);
    token_.reset();
    logged_out_ = true;
  }
  Log("[OAuth] Token cleared");
}

void OAuth2Client::Close() {
  Log("[OAuth] Shutting down OAuth2 client...");
  StopRefresh();
}

}  // namespace genemanager
