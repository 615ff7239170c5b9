// The token after sign-in: what a code exchange and a refresh make of the
// token endpoint's answers, what the transport puts on requests, and the
// background refresh on a manual clock.
#include <gtest/gtest.h>

#include "genemanager/oauth2/oauth2.h"
#include "genemanager/oauth2/testing/fake_oauth.h"

namespace genemanager {
namespace {

using oauth2::testing::FakeAuthServer;
using oauth2::testing::FakeBrowser;
using oauth2::testing::RecordingTimers;
using oauth2::testing::RefreshReports;
using std::chrono::seconds;

// Samples both sides of the 70 s boundary: 69 + 30 is within the 100 s lifetime, 71 + 30 is past
// it. At 140 s the remainder would be -40 s and is raised to zero.
TEST(OAuth2Token, ExpiryCountsThirtySecondsEarly) {
  const base::TimePoint t0{std::chrono::hours(5)};
  OAuth2Token token{.access_token = "a", .expires_in_sec = 100, .issued_at = t0};
  EXPECT_FALSE(IsExpired(token, t0 + seconds(69)));
  EXPECT_TRUE(IsExpired(token, t0 + seconds(71)));
  EXPECT_EQ(ExpiresIn(token, t0 + seconds(40)), seconds(60));
  EXPECT_EQ(ExpiresIn(token, t0 + seconds(140)), seconds(0));
  EXPECT_TRUE(IsExpired(std::nullopt, t0));
  EXPECT_EQ(ExpiresIn(std::nullopt, t0), seconds(0));
  // No lifetime, or no access token: never usable by the transport.
  EXPECT_TRUE(IsExpired(OAuth2Token{.access_token = "a", .issued_at = t0}, t0));
  EXPECT_TRUE(IsExpired(OAuth2Token{.expires_in_sec = 100, .issued_at = t0}, t0));
}

// Clients keep a plain pointer to timers_, so the clock must outlive them; being declared first,
// it is the last member destroyed. Clock, server and reports are shared by all clients of one
// test, so their counts add up across sign-ins.
class OAuth2Tokens : public ::testing::Test {
 protected:
  // A client signed in through the authorization-code flow.
  std::shared_ptr<OAuth2Client> SignedIn(const char* flow = "") {
    OAuth2ClientSettings s = SettingsOf(server_.Config(flow));
    s.on_token_refresh = reports_.OnRefresh();
    s.on_signed_out = reports_.OnSignedOut();
    OAuth2Environment env;
    env.timers = &timers_;
    env.open_browser = browser_.Launcher();
    auto client = OAuth2Client::Create(seconds(300), std::move(s), std::move(env));
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(client->Authenticate().ok());
    return client;
  }

  // Starts from default options each time, so a call also undoes what an earlier one changed;
  // settings do not accumulate.
  void Answer(std::function<void(FakeAuthServer::Options&)> change) {
    FakeAuthServer::Options options;
    change(options);
    server_.SetOptions(options);
  }

  // Authorize gets a request without headers, so the last header, if there is one, is the one it
  // added.
  std::string Header(const OAuth2Client& client) {
    platform::http::ClientRequest request;
    client.Authorize(request);
    return request.headers.empty() ? "<none>" : request.headers.back().second;
  }

  RecordingTimers timers_;
  FakeAuthServer server_;
  FakeBrowser browser_;
  RefreshReports reports_;
};

// Calls the exchange directly on a fresh client per case, with no sign-in and no browser, so that
// only the reading of the answer is tested.
TEST_F(OAuth2Tokens, CodeExchangeTakesTheMembersOfTheRightType) {
  struct Case {
    const char* answer;
    const char* access;
    const char* refresh;
    const char* type;
    std::int64_t lifetime;
    const char* scope;
  };
  // The fraction of 3599.9 is cut off. A lifetime sent as the string "3600" counts as absent and
  // gives 0, as the number 7 and null give empty texts, while -5 is a number and is kept.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","token_type":"BeArEr","expires_in":3599.9,"scope":"s t"})",
       "a", "r", "Bearer", 3599, "s t"},
      {R"({"access_token":"a","token_type":"MAC","expires_in":"3600"})", "a", "", "MAC", 0, ""},
      {R"({"access_token":7,"refresh_token":null,"token_type":"Basic","expires_in":-5})", "", "",
       "Basic", -5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Answer([&](auto& o) { o.code_answer = std::pair{200, std::string(c.answer)}; });
    OAuth2ClientSettings s;
    s.client_id = "gene-client";
    s.client_secret = "shh";
    s.token_url = server_.URL("/token");
    OAuth2Environment env;
    env.timers = &timers_;
    auto token = OAuth2Client::Create(seconds(300), s, env)
                     ->exchangeCodeForToken("the-code", "http://127.0.0.1:1/callback", "");
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_EQ(token->access_token, c.access);
    EXPECT_EQ(token->refresh_token, c.refresh);
    EXPECT_EQ(token->token_type, c.type);
    EXPECT_EQ(token->expires_in_sec, c.lifetime);
    EXPECT_EQ(token->scope, c.scope);
    // Nothing advances the manual clock here, so the moment of issue matches exactly.
    EXPECT_EQ(token->issued_at, timers_.Now());
  }
}

// One client goes through two successful and two failed refreshes, each called directly instead of
// by the timer. The steps build on each other: the failures must leave the token of the second
// success in place.
TEST_F(OAuth2Tokens, RefreshAnswersReplaceTheTokenOrLeaveIt) {
  auto client = SignedIn();
  const OAuth2Token first = *client->GetToken();
  EXPECT_EQ(first.refresh_token, "rt-2");
  // The code exchange normalizes the type to "Bearer"; the refresh below does not, hence the
  // lower-case header there.
  EXPECT_EQ(Header(*client), "Bearer " + first.access_token);

  // Without a refresh token in the answer the old one stays; the type stays as sent.
  Answer([](auto& o) {
    o.refresh_answer =
        std::pair{200, R"({"access_token":"new","token_type":"bearer","expires_in":60})"};
  });
  ASSERT_TRUE(client->refreshToken().ok());
  OAuth2Token token = *client->GetToken();
  EXPECT_EQ(token.access_token, "new");
  EXPECT_EQ(token.refresh_token, "rt-2");
  EXPECT_EQ(token.expires_in_sec, 60);
  EXPECT_EQ(Header(*client), "bearer new");
  const auto form = server_.TokenRequests().back();
  EXPECT_EQ(form.at("grant_type"), "refresh_token");
  EXPECT_EQ(form.at("refresh_token"), "rt-2");

  // Members left out stay empty; nothing of the old token but its refresh token carries over.
  Answer([](auto& o) { o.refresh_answer = std::pair{200, R"({"access_token":"newer"})"}; });
  ASSERT_TRUE(client->refreshToken().ok());
  token = *client->GetToken();
  EXPECT_EQ(token.token_type, "");
  EXPECT_EQ(token.expires_in_sec, 0);
  EXPECT_EQ(token.refresh_token, "rt-2");

  struct Failure {
    int status;
    const char* body;
    const char* error;  // a prefix of it
  };
  // The first answer is valid JSON and fails on its status, with the refresh token redacted. The
  // second fails at decoding, so its error does not start with the 502.
  const Failure failures[] = {
      {400, R"({"error":"invalid_grant","refresh_token":"rt-2"})",
       "refresh endpoint returned 400: map[error:invalid_grant refresh_token:[redacted]]"},
      {502, "<html>Bad Gateway</html>", "failed to decode refresh response: "},
  };
  for (const auto& f : failures) {
    Answer([&](auto& o) { o.refresh_answer = std::pair{f.status, std::string(f.body)}; });
    auto refreshed = client->refreshToken();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().message().rfind(f.error, 0), 0u) << refreshed.error().message();
    EXPECT_EQ(client->GetToken()->access_token, "newer") << "a failed refresh keeps the token";
  }
  // Two successes and two failures, in the order of the calls. The last is matched only by "error:
  // " because the callback gets the decoding error without the prefix of the returned one.
  const auto reports = reports_.Wait(4);
  EXPECT_EQ(reports[0], "new");
  EXPECT_EQ(reports[1], "newer");
  EXPECT_EQ(reports[2].rfind("error: refresh endpoint returned 400", 0), 0u);
  EXPECT_EQ(reports[3].rfind("error: ", 0), 0u);
  client->Logout();
}

// Create got a margin of 300 s, so 3600 gives 3300 and 600 gives 300; 120 is below the margin and
// gives 120 / 2 = 60.
TEST_F(OAuth2Tokens, RefreshIsScheduledAtTheMarginAndReplacesTheToken) {
  struct Case {
    int lifetime;
    int refresh_after;
  };
  // A token that lives no longer than the margin is refreshed halfway.
  const Case cases[] = {{3600, 3300}, {600, 300}, {120, 60}};
  // Running totals, as clock and reports outlive each case: the timer count is 2 and 3 in the
  // first case, 5 and 6 in the second, 8 and 9 in the third.
  std::size_t timers_set = 0;
  std::size_t reported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lifetime);
    Answer([&](auto& o) { o.expires_in = c.lifetime; });
    auto client = SignedIn("pkce");
    const OAuth2Token first = *client->GetToken();
    // The wait for the browser, then the refresh.
    timers_set += 2;
    // Waiting for the count ensures that the refresh timer is set before the clock moves.
    auto set = timers_.WaitScheduled(timers_set);
    EXPECT_EQ(set.back(), first.issued_at + seconds(c.refresh_after));
    const std::size_t requests = server_.TokenRequests().size();

    timers_.Advance(seconds(c.refresh_after - 1));
    EXPECT_EQ(server_.TokenRequests().size(), requests) << "not before the margin";
    timers_.Advance(seconds(1));
    // refreshToken stores the token before it reports, so after this wait GetToken returns the new
    // one.
    EXPECT_NE(reports_.Wait(++reported).back(), first.access_token);
    const OAuth2Token second = *client->GetToken();
    EXPECT_NE(second.access_token, first.access_token);
    // A refresh keeps the type as the server wrote it.
    EXPECT_EQ(Header(*client), "bearer " + second.access_token);
    EXPECT_EQ(server_.TokenRequests().back().at("refresh_token"), first.refresh_token);
    // The next round is planned from the new token.
    set = timers_.WaitScheduled(++timers_set);
    EXPECT_EQ(set.back(), second.issued_at + seconds(c.refresh_after));
    // Ends this client's refreshes, so that its next timer does not disturb the counts of the
    // following case.
    client->Logout();
    EXPECT_FALSE(client->GetToken().has_value());
  }
}

// Without a refresh token refreshToken fails before it sends anything, so both reports carry the
// same text.
TEST_F(OAuth2Tokens, AFailedRefreshAtTheMarginSignsTheClientOut) {
  Answer([](auto& o) { o.refresh_tokens = false; });
  auto client = SignedIn();
  timers_.WaitScheduled(2);
  // 3600 - 300: the moment the refresh is due.
  timers_.Advance(seconds(3300));
  // The timed refresh and the retry at once, then the task gives up.
  const auto reports = reports_.Wait(2);
  EXPECT_EQ(reports[0], "error: no refresh token available");
  EXPECT_EQ(reports[1], "error: no refresh token available");
  EXPECT_EQ(reports_.WaitSignedOut(), "no refresh token available");
  EXPECT_TRUE(client->SignedOut());
  EXPECT_FALSE(client->GetToken().has_value()) << "no token that nothing renews any more";
  EXPECT_EQ(Header(*client), "<none>");
}

TEST_F(OAuth2Tokens, LogoutStopsTheRefreshAndForgetsTheToken) {
  auto client = SignedIn();
  timers_.WaitScheduled(2);
  const std::size_t requests = server_.TokenRequests().size();
  client->Logout();
  EXPECT_FALSE(client->GetToken().has_value());
  // Well past both the refresh at 3300 s and the expiry at 3600 s, so a timer left behind would
  // have fired.
  timers_.Advance(seconds(7200));
  EXPECT_EQ(server_.TokenRequests().size(), requests);
  EXPECT_FALSE(client->SignedOut()) << "a logout is not a failed refresh";

  // Close keeps the token; a client that never refreshed logs out at once.
  Answer([](auto& o) { o.expires_in = nullptr; });
  auto lifeless = SignedIn();
  EXPECT_EQ(lifeless->GetToken()->expires_in_sec, 0);
  lifeless->Close();
  EXPECT_TRUE(lifeless->GetToken().has_value());
  lifeless->Logout();
  EXPECT_FALSE(lifeless->GetToken().has_value());
}

TEST_F(OAuth2Tokens, TheTransportSendsOnlyAnUnexpiredToken) {
  auto client = SignedIn();
  const OAuth2Token token = *client->GetToken();
  platform::http::ClientRequest request;
  // The gene's own header differs in case, yet it must be replaced and not joined: two headers
  // remain, and the client's comes last.
  request.headers = {{"AUTHORIZATION", "Gene own"}, {"Accept", "x"}};
  client->Authorize(request);
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers.back(),
            (std::pair<std::string, std::string>{"Authorization", "Bearer " + token.access_token}));
  // Without its refresh the token runs out: the last 30 s it is no longer sent.
  client->Close();
  // At 3569 s the margin reaches 3599, still inside the lifetime; two seconds later it reaches
  // 3601 and the header is gone.
  timers_.Advance(seconds(3600 - 31));
  EXPECT_EQ(Header(*client), "Bearer " + token.access_token);
  timers_.Advance(seconds(2));
  EXPECT_EQ(Header(*client), "<none>");
}

}  // namespace
}  // namespace genemanager
