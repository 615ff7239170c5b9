// The cache of signed-in clients: one sign-in per gene and configuration,
// failures logged and not kept, logout and a failed refresh both leading to a
// fresh sign-in.
#include <gtest/gtest.h>

#include <future>

#include "auditmanager/auditmanager.h"
#include "genemanager/oauth2/oauth2.h"
#include "genemanager/oauth2/testing/fake_oauth.h"

namespace genemanager {
namespace {

using oauth2::testing::FakeAuthServer;
using oauth2::testing::FakeBrowser;
using oauth2::testing::RecordingTimers;
using std::chrono::seconds;

// The genemanager events logged since `from` events were queued, as "message | error".
std::vector<std::string> EventsSince(std::size_t from) {
  const auto events = auditmanager::DefaultEventLog().Queued("genemanager");
  std::vector<std::string> out;
  for (std::size_t i = from; i < events.size(); ++i)
    out.push_back(events[i].message + " | " + events[i].metadata.at("error").get<std::string>());
  return out;
}

std::size_t EventCount() {
  return auditmanager::DefaultEventLog().Queued("genemanager").size();
}

class OAuth2Cache : public ::testing::Test {
 protected:
  OAuth2Cache() {
    OAuth2Environment env;
    env.timers = &timers_;
    env.open_browser = browser_.Launcher();
    cache_ = std::make_unique<OAuth2ClientCache>(env);
  }
  ~OAuth2Cache() override {
    for (auto& [config, scope] : signed_in_)
      cache_->Remove(config, scope);
  }

  std::shared_ptr<OAuth2Client> Get(const OAuth2Config& config, OAuth2CallScope scope = {"gene"}) {
    auto client = cache_->Get(config, scope, seconds(300));
    if (client) signed_in_.emplace_back(config, scope);
    return client;
  }

  RecordingTimers timers_;
  FakeAuthServer server_;
  FakeBrowser browser_;
  std::unique_ptr<OAuth2ClientCache> cache_;
  std::vector<std::pair<OAuth2Config, OAuth2CallScope>> signed_in_;
};

TEST_F(OAuth2Cache, OneSignInServesEveryRequestOfItsKey) {
  OAuth2Config config = server_.Config("pkce");
  auto first = Get(config);
  ASSERT_NE(first, nullptr);
  // Flow and callback address are not part of the key.
  config.flow = "implicit";
  config.callback_url = "http://localhost:1/cb";
  EXPECT_EQ(Get(config), first);
  EXPECT_EQ(browser_.Opened().size(), 1u);

  // Every other part is: each gets a sign-in and a token of its own.
  const std::vector<std::pair<OAuth2Config, OAuth2CallScope>> others = {
      {[&] {
         auto c = config;
         c.session_id = "second@example.org";
         return c;
       }(),
       {"gene"}},
      {[&] {
         auto c = config;
         c.scopes = {"read", "write"};
         return c;
       }(),
       {"gene"}},
      {config, {"gene", "work", ""}},
      {config, {"gene", "", "team"}},
      {config, {"another gene"}},
  };
  std::set<std::string> tokens = {first->GetToken()->access_token};
  for (const auto& [c, scope] : others) {
    auto client = Get(c, scope);
    ASSERT_NE(client, nullptr);
    EXPECT_NE(client, first);
    tokens.insert(client->GetToken()->access_token);
  }
  EXPECT_EQ(tokens.size(), others.size() + 1);
  EXPECT_EQ(browser_.Opened().size(), others.size() + 1);
}

TEST_F(OAuth2Cache, IncompleteSettingsGetNoClientAndNoSignIn) {
  const std::size_t events = EventCount();
  OAuth2Config config = server_.Config("");
  EXPECT_EQ(cache_->Get(std::nullopt, {"gene"}, seconds(300)), nullptr);
  for (auto clear :
       {&OAuth2Config::client_id, &OAuth2Config::client_secret, &OAuth2Config::token_url}) {
    OAuth2Config c = config;
    c.*clear = "";
    EXPECT_EQ(Get(c), nullptr);
  }
  config.scopes.clear();
  EXPECT_EQ(Get(config), nullptr);
  EXPECT_TRUE(browser_.Opened().empty());
  EXPECT_EQ(EventCount(), events);
  // The empty scope text is still a scope.
  config.scopes = {""};
  EXPECT_NE(Get(config), nullptr);
}

TEST_F(OAuth2Cache, RequestsOfOneKeyWaitForItsSignInAndOtherKeysGoOn) {
  // Both sign-ins must be at the authorization server at once to be let through.
  FakeAuthServer::Options options;
  options.hold_authorize_until = 2;
  server_.SetOptions(options);
  const OAuth2Config config = server_.Config("pkce");
  auto a =
      std::async(std::launch::async, [&] { return cache_->Get(config, {"gene a"}, seconds(300)); });
  auto b =
      std::async(std::launch::async, [&] { return cache_->Get(config, {"gene b"}, seconds(300)); });
  auto client_a = a.get();
  auto client_b = b.get();
  signed_in_ = {{config, {"gene a"}}, {config, {"gene b"}}};
  ASSERT_NE(client_a, nullptr);
  ASSERT_NE(client_b, nullptr);
  EXPECT_EQ(server_.MaxHeld(), 2);
  EXPECT_NE(client_a->GetToken()->access_token, client_b->GetToken()->access_token);

  // Many requests of one new key: one browser window, one client.
  server_.SetOptions({});
  const std::size_t opened = browser_.Opened().size();
  std::vector<std::future<std::shared_ptr<OAuth2Client>>> same;
  for (int i = 0; i < 4; ++i)
    same.push_back(std::async(std::launch::async,
                              [&] { return cache_->Get(config, {"gene c"}, seconds(300)); }));
  std::set<OAuth2Client*> clients;
  for (auto& f : same)
    clients.insert(f.get().get());
  signed_in_.emplace_back(config, OAuth2CallScope{"gene c"});
  EXPECT_EQ(clients.size(), 1u);
  EXPECT_EQ(browser_.Opened().size(), opened + 1);
}

TEST_F(OAuth2Cache, AFailedSignInIsLoggedAndNotKept) {
  FakeAuthServer::Options options;
  options.consent = FakeAuthServer::Consent::kWrongState;
  server_.SetOptions(options);
  struct Case {
    const char* flow;
    const char* line;
  };
  const Case cases[] = {
      {"PKCE", "[OAuth] [PKCE] Failed to authenticate OAuth2 client"},
      {"Implicit", "[OAuth] [Implicit] Failed to authenticate OAuth2 client"},
      {"OpenIDConnect", "[OAuth] [OpenIDConnect] Failed to authenticate OAuth2 client"},
      {"authorization_code", "[OAuth] [Code] Failed to authenticate OAuth2 client"},
  };
  for (const auto& c : cases) {
    const std::size_t events = EventCount();
    EXPECT_EQ(Get(server_.Config(c.flow)), nullptr);
    const std::string error = "callback error: state mismatch";
    EXPECT_EQ(EventsSince(events),
              (std::vector<std::string>{
                  std::string(c.line) + " | " + error,
                  "[OAuth] Authentication failed, using standard HTTP client | " + error}));
  }
  // Nothing was kept: the same settings open the browser again.
  server_.SetOptions({});
  const std::size_t opened = browser_.Opened().size();
  EXPECT_NE(Get(server_.Config("PKCE")), nullptr);
  EXPECT_EQ(browser_.Opened().size(), opened + 1);
}

TEST_F(OAuth2Cache, LogoutAndAFailedRefreshBothLeadToAFreshSignIn) {
  FakeAuthServer::Options options;
  options.refresh_tokens = false;
  server_.SetOptions(options);
  OAuth2Config config = server_.Config("");
  auto first = Get(config);
  ASSERT_NE(first, nullptr);

  // Logging out needs the settings the sign-in was made with.
  OAuth2Config other = config;
  other.client_secret = "other";
  EXPECT_FALSE(cache_->Remove(other, {"gene"}));
  EXPECT_FALSE(cache_->Remove(config, {"another gene"}));
  EXPECT_TRUE(cache_->Remove(config, {"gene"}));
  EXPECT_FALSE(first->GetToken().has_value());
  EXPECT_FALSE(cache_->Remove(config, {"gene"}));

  auto second = Get(config);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(browser_.Opened().size(), 2u);

  // No refresh token: the refresh at the margin fails twice and signs out.
  const std::size_t events = EventCount();
  timers_.WaitScheduled(4);
  timers_.Advance(seconds(3300));
  // The refresh runs on its own thread and tells no one but the event log.
  while (EventCount() < events + 3)
    std::this_thread::yield();
  EXPECT_TRUE(second->SignedOut());
  const auto logged = EventsSince(events);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], "[OAuth] Failed to refresh OAuth2 token | no refresh token available");
  EXPECT_EQ(logged[1], "[OAuth] Failed to refresh OAuth2 token | no refresh token available");
  EXPECT_EQ(logged[2],
            "[OAuth] Token refresh failed, signed out until the next sign-in | no refresh token "
            "available");
  auto third = Get(config);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, second);
  EXPECT_EQ(browser_.Opened().size(), 3u);
}

}  // namespace
}  // namespace genemanager
