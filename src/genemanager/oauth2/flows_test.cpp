// The four sign-ins against a fake authorization server and a fake browser
// that follows its redirects, all on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "genemanager/oauth2/oauth2.h"
#include "genemanager/oauth2/testing/fake_oauth.h"
#include "platform/http/server.h"
#include "platform/http/testing/test_client.h"

namespace genemanager {
namespace {

using oauth2::testing::FakeAuthServer;
using oauth2::testing::FakeBrowser;
using oauth2::testing::Params;
using oauth2::testing::ParseQuery;
using oauth2::testing::RecordingTimers;

// Keeps a missing parameter apart from an empty one, which matters for code_verifier: the plain
// code flow sends it empty, while OpenID Connect leaves it out.
std::string Get(const Params& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? "<absent>" : it->second;
}

// A port that was free a moment ago.
int FreePort() {
  // Port 0 makes the system choose, so the number can be read only after Listen. The probe is shut
  // down again to let the client under test bind the same port.
  platform::http::Server probe({.address = "127.0.0.1:0"}, [](auto&, auto&) {});
  EXPECT_TRUE(probe.Listen().ok());
  const int port = probe.port();
  (void)probe.Shutdown(std::chrono::steady_clock::now());
  return port;
}

// Clients get a clock that moves only when a test advances it, so neither the authorization wait
// nor a background refresh falls due by itself. The token request timeout is cut to 200 ms because
// some cases sit it out in full.
class OAuth2Flows : public ::testing::Test {
 protected:
  OAuth2Environment Env(bool browser_comes_back = true) {
    OAuth2Environment env;
    env.timers = &timers_;
    env.open_browser = browser_comes_back ? browser_.Launcher() : browser_.DeadLauncher();
    env.token_request_timeout = std::chrono::milliseconds(200);
    return env;
  }

  std::shared_ptr<OAuth2Client> Client(const OAuth2Config& c, OAuth2Environment env) {
    return OAuth2Client::Create(std::chrono::seconds(300), SettingsOf(c), std::move(env));
  }

  // Clients hold a plain pointer to timers_, and a refresh thread keeps its client alive. Tests
  // that sign in with an expiring token therefore end with Logout, which stops that thread before
  // the fixture goes away.
  RecordingTimers timers_;
  FakeAuthServer server_;
  FakeBrowser browser_;
};

// Runs each flow from start to finish and checks it from four sides: the authorization request,
// the token request, the header put on an outgoing request, and the page the browser ends on.
TEST_F(OAuth2Flows, EachFlowSignsInAndItsTokenGoesOnRequests) {
  struct Case {
    const char* flow;
    const char* response_type;
    bool pkce;
    const char* access_type;
    const char* scope;
    const char* verifier;     // what the token request carries: "<43>", "", or "<absent>"
    const char* header_type;  // the scheme on requests; empty: no header from the client
  };
  const Case cases[] = {
      {"pkce", "code", true, "offline", "read write", "<43>", "Bearer"},
      {"authorization_code", "code", false, "offline", "read write", "", "Bearer"},
      {"implicit", "token", false, "<absent>", "read write", "<absent>", ""},
      // The type of an OpenID Connect answer is kept as sent.
      {"openidconnect", "code", false, "<absent>", "read write openid", "<absent>", "bearer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flow);
    OAuth2Config config = server_.Config(c.flow);
    config.scopes = {"read", "write"};
    config.session_id = "ada@example.org";
    // The fake server is shared by the cases and keeps what it has seen, so each case notes the
    // counts first and looks only at what it adds.
    const std::size_t asked_before = server_.Authorizations().size();
    const std::size_t tokens_before = server_.TokenRequests().size();
    auto client = Client(config, Env());
    ASSERT_TRUE(client->Authenticate().ok());

    const Params asked = server_.Authorizations().at(asked_before);
    EXPECT_EQ(Get(asked, "response_type"), c.response_type);
    EXPECT_EQ(Get(asked, "client_id"), "gene-client");
    EXPECT_TRUE(std::regex_match(Get(asked, "redirect_uri"),
                                 std::regex(R"(http://127\.0\.0\.1:[0-9]+/callback)")));
    EXPECT_EQ(Get(asked, "scope"), c.scope);
    // 16 random bytes are 128 bits; at 6 bits a character that takes 22 characters without
    // padding.
    EXPECT_EQ(Get(asked, "state").size(), 22u);
    EXPECT_EQ(Get(asked, "prompt"), "consent");
    EXPECT_EQ(Get(asked, "login_hint"), "ada@example.org");
    EXPECT_EQ(Get(asked, "access_type"), c.access_type);
    EXPECT_EQ(Get(asked, "code_challenge_method"), c.pkce ? "S256" : "<absent>");
    if (c.pkce) {
      // A SHA-256 digest has 32 bytes, or 256 bits, which gives 43 characters. The verifier is
      // also made from 32 bytes and so has the same length.
      EXPECT_EQ(Get(asked, "code_challenge").size(), 43u);
    } else {
      EXPECT_EQ(Get(asked, "code_challenge"), "<absent>");
    }

    const auto tokens = server_.TokenRequests();
    if (std::string(c.response_type) == "code") {
      ASSERT_EQ(tokens.size(), tokens_before + 1);
      const Params form = tokens.back();
      EXPECT_EQ(Get(form, "grant_type"), "authorization_code");
      EXPECT_EQ(Get(form, "redirect_uri"), Get(asked, "redirect_uri"));
      const std::string verifier = Get(form, "code_verifier");
      // The verifier is random, so a value of the right length is swapped for a placeholder the
      // table can name. Any other value is compared as it is and shows up in the failure.
      EXPECT_EQ(verifier.size() == 43 ? "<43>" : verifier, c.verifier);
    } else {
      EXPECT_EQ(tokens.size(), tokens_before) << "the implicit flow asks no token endpoint";
    }

    auto token = client->GetToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->access_token.rfind("at-", 0), 0u);
    platform::http::ClientRequest request;
    // The lower-case name checks that Authorize drops an existing header whatever its case and
    // appends its own. With the implicit token it returns before touching the headers, so the
    // request's own value is still the last one.
    request.headers = {{"authorization", "Gene own"}};
    client->Authorize(request);
    const std::string header = request.headers.back().second;
    if (*c.header_type != '\0') {
      EXPECT_EQ(header, std::string(c.header_type) + " " + token->access_token);
    } else {
      // No lifetime: always expired for the transport.
      EXPECT_EQ(header, "Gene own");
      EXPECT_EQ(token->token_type, "Bearer");
      EXPECT_EQ(token->expires_in_sec, 0);
    }
    // Visits add up over the cases because the browser is shared: the case at index 2 waits for 3.
    // The wait is needed since Authenticate can return before the browser has noted its page.
    const auto pages = browser_.WaitVisits(&c - cases + 1);
    EXPECT_EQ(pages.back().status, 200);
    EXPECT_NE(pages.back().body.find("Authentication Successful"), std::string::npos);
    // Besides clearing the token, this stops the refresh thread before the next case starts.
    client->Logout();
    EXPECT_FALSE(client->GetToken().has_value());
  }
}

// The scope is added only when no entry is exactly "openid". The last row has one empty entry, so
// the list is not empty and the added scope keeps its leading space: "" and " openid" make "
// openid".
TEST_F(OAuth2Flows, OpenIDConnectAsksForTheOpenIDScopeOnce) {
  struct Case {
    std::vector<std::string> scopes;
    const char* sent;
  };
  const Case cases[] = {
      {{"email", "profile"}, "email profile openid"},
      {{"openid", "x"}, "openid x"},
      {{"OpenID"}, "OpenID openid"},
      {{""}, " openid"},
  };
  for (const auto& c : cases) {
    OAuth2Config config = server_.Config("openidconnect");
    config.scopes = c.scopes;
    auto client = Client(config, Env());
    ASSERT_TRUE(client->Authenticate().ok());
    EXPECT_EQ(Get(server_.Authorizations().back(), "scope"), c.sent);
    client->Logout();
  }
}

// An outcome settled by the redirect ends the sign-in without the clock moving. The empty flow
// name in the second row selects the authorization code flow.
TEST_F(OAuth2Flows, BadRedirectsEndTheSignInAtOnce) {
  struct Case {
    FakeAuthServer::Consent consent;
    const char* flow;
    const char* error;
    const char* page;
  };
  const Case cases[] = {
      {FakeAuthServer::Consent::kWrongState, "pkce", "callback error: state mismatch",
       "state mismatch"},
      {FakeAuthServer::Consent::kNoState, "", "callback error: state mismatch", "state mismatch"},
      {FakeAuthServer::Consent::kWrongState, "implicit", "callback error: state mismatch",
       "state mismatch"},
      // A refused consent sends an error and no code.
      {FakeAuthServer::Consent::kRefused, "openidconnect", "callback error: missing code",
       "missing code"},
  };
  std::size_t visits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flow) + " " + c.error);
    FakeAuthServer::Options options;
    options.consent = c.consent;
    server_.SetOptions(options);
    auto client = Client(server_.Config(c.flow), Env());
    auto signed_in = client->Authenticate();
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.error().message(), c.error);
    EXPECT_FALSE(client->GetToken().has_value());
    const auto pages = browser_.WaitVisits(++visits);
    EXPECT_EQ(pages.back().status, 400);
    EXPECT_NE(pages.back().body.find("Authentication Failed"), std::string::npos);
    EXPECT_NE(pages.back().body.find(c.page), std::string::npos);
  }
  // State and code are checked before any exchange, so none of these sign-ins may reach the token
  // endpoint.
  EXPECT_TRUE(server_.TokenRequests().empty());
}

TEST_F(OAuth2Flows, ATokenVisitWithoutATokenEndsTheImplicitSignIn) {
  // The relay page forwards only a token it found; anything else reaching
  // "/token" is answered and ends the sign-in.
  auto client = Client(server_.Config("implicit"), Env(false));
  // Authenticate blocks until the redirect, so it runs on a thread of its own while the test plays
  // the browser.
  auto signing_in = std::async(std::launch::async, [&] { return client->Authenticate(); });
  const std::string opened = browser_.WaitOpened(1);
  const Params query = ParseQuery(opened.substr(opened.find('?') + 1));
  const std::string redirect = Get(query, "redirect_uri");
  const int port = std::stoi(redirect.substr(17, redirect.rfind('/') - 17));
  // The state is the right one, so the request passes that check and fails on the missing token
  // alone.
  auto page = platform::http::testing::Fetch(port, "GET", "/token?state=" + Get(query, "state"));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->status, 400);
  EXPECT_NE(page->body.find("missing access token"), std::string::npos);
  auto signed_in = signing_in.get();
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.error().message(), "callback error: missing access_token");
}

TEST_F(OAuth2Flows, NoRedirectRunsOutTheWaitAndFreesThePort) {
  auto client = Client(server_.Config("pkce"), Env(false));
  auto signing_in = std::async(std::launch::async, [&] { return client->Authenticate(); });
  // Waiting for the timer first matters: if the clock moved before the deadline was worked out,
  // the deadline would move with it and the steps below would fall short.
  const auto set = timers_.WaitScheduled(1);
  EXPECT_EQ(set[0], timers_.Now() + std::chrono::seconds(180));
  timers_.Advance(std::chrono::seconds(179));
  // At 179 of 180 seconds the sign-in must still be waiting; the one second added next reaches the
  // deadline exactly.
  EXPECT_EQ(signing_in.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  timers_.Advance(std::chrono::seconds(1));
  auto signed_in = signing_in.get();
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.error().message(), "timeout waiting for user authorization");

  const std::string opened = browser_.Opened().at(0);
  const Params query = ParseQuery(opened.substr(opened.find('?') + 1));
  const std::string redirect = Get(query, "redirect_uri");
  const std::string port = redirect.substr(17, redirect.rfind('/') - 17);
  // Authenticate has returned, so its listener has already been told to shut down; binding the
  // same port shows that it let go.
  platform::http::Server again({.address = "127.0.0.1:" + port}, [](auto&, auto&) {});
  EXPECT_TRUE(again.Listen().ok()) << "the listener's port is free again";
}

TEST_F(OAuth2Flows, ConfiguredCallbackURLsListenOnLoopbackOrFailFirst) {
  const int port = FreePort();
  OAuth2Config config = server_.Config("pkce");
  config.callback_url = "http://localhost:" + std::to_string(port) + "/my/own/path";
  auto client = Client(config, Env());
  ASSERT_TRUE(client->Authenticate().ok());
  EXPECT_EQ(Get(server_.Authorizations().back(), "redirect_uri"),
            "http://127.0.0.1:" + std::to_string(port) + "/callback");
  client->Logout();

  struct Case {
    const char* callback;
    const char* error;
  };
  const Case cases[] = {
      {"https://localhost:8765/cb", "AuthenticateWithPKCE: unsupported callback URL scheme: https"},
      {"http:///cb", "AuthenticateWithPKCE: callback URL must include a host"},
      {"http://localhost/cb", "AuthenticateWithPKCE: callback URL must include a port"},
      // Refused by its text: nothing listens on that address or dials it.
      {"http://192.0.2.1:8765/",
       "AuthenticateWithPKCE: failed to listen: listen tcp "
       "192.0.2.1:8765: not the loopback address 127.0.0.1"},
  };
  // The first three URLs are turned down while the address is being read, the last one by Listen,
  // hence its "failed to listen" prefix. All four fail before the browser step.
  for (const auto& c : cases) {
    config.callback_url = c.callback;
    auto signed_in = Client(config, Env())->Authenticate();
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.error().message(), c.error);
  }
  // The single opening belongs to the successful sign-in at the top of this test.
  EXPECT_EQ(browser_.Opened().size(), 1u) << "no browser for a sign-in that cannot listen";
}

TEST_F(OAuth2Flows, HostileAuthorizationAddressesNeverReachTheBrowser) {
  for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)", "",
                          "http://x\" --new-window file:///"}) {
    OAuth2Config config = server_.Config("implicit");
    config.auth_url = url;
    auto signed_in = Client(config, Env())->Authenticate();
    ASSERT_FALSE(signed_in.ok()) << url;
    EXPECT_EQ(signed_in.error().message(),
              "AuthenticateWithImplicit: authorization URL must be an http or https address");
  }
  EXPECT_TRUE(browser_.Opened().empty());
}

TEST_F(OAuth2Flows, ImplicitTokensArriveUnchanged) {
  FakeAuthServer::Options options;
  // These characters have a meaning in a query string. If the relay did not escape them, the token
  // would be cut at "&" to "at-1+a/b", and a bare "+" could turn into a space.
  options.implicit_suffix = "+a/b&c=d%e f";
  server_.SetOptions(options);
  auto client = Client(server_.Config("implicit"), Env());
  ASSERT_TRUE(client->Authenticate().ok());
  EXPECT_EQ(client->GetToken()->access_token, "at-1+a/b&c=d%e f");
}

// Covers a bad status, a body that is not the expected JSON object, and no answer at all. Errors
// of the code and PKCE flows carry the "token exchange failed: " prefix, while OpenID Connect
// passes them on without it.
TEST_F(OAuth2Flows, TokenEndpointFailuresFailTheSignIn) {
  struct Case {
    const char* flow;
    std::optional<std::pair<int, std::string>> answer;
    bool hold;
    const char* error;  // a prefix of the error
  };
  const Case cases[] = {
      {"pkce", std::pair{500, "{}"}, false,
       "token exchange failed: token endpoint returned status 500"},
      {"", std::pair{200, "[1]"}, false,
       "token exchange failed: failed to decode token response: json: cannot unmarshal array"},
      {"openidconnect", std::pair{503, "{}"}, false, "token endpoint returned status 503"},
      {"openidconnect", std::pair{200, "not json"}, false, "failed to decode token response: "},
      // A token server that never answers holds the sign-in only as long as its bound.
      {"pkce", std::nullopt, true, "token exchange failed: token request failed: POST "},
      {"openidconnect", std::nullopt, true, "token request failed: POST "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeAuthServer::Options options;
    options.code_answer = c.answer;
    options.hold_token = c.hold;
    server_.SetOptions(options);
    auto client = Client(server_.Config(c.flow), Env());
    auto signed_in = client->Authenticate();
    ASSERT_FALSE(signed_in.ok());
    // rfind with position 0 matches only at the start of the text, so the table can leave out the
    // parts that vary, such as what follows "POST ".
    EXPECT_EQ(signed_in.error().message().rfind(c.error, 0), 0u) << signed_in.error().message();
    EXPECT_FALSE(client->GetToken().has_value());
  }
  // One request for each of the six cases: a failed exchange is not tried again during sign-in.
  EXPECT_EQ(server_.TokenRequests().size(), std::size(cases));
}

}  // namespace
}  // namespace genemanager
