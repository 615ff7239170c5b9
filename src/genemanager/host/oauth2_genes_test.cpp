// OAuth2 sign-in driven from the "oauth" test gene built by asc: the gene
// names a client, the host signs in through a fake browser against a fake
// authorization server on 127.0.0.1, and the gene's requests carry the
// token. Suites named Gene* run on the engine and so with the integration
// tests.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "auditmanager/auditmanager.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/oauth2/oauth2.h"
#include "genemanager/oauth2/testing/fake_oauth.h"
#include "genemanager/testing/temp_dir_test.h"
#include "genemanager/testing/test_gene.h"

namespace genemanager {
namespace {

using oauth2::testing::FakeAuthServer;
using oauth2::testing::FakeBrowser;
using schemas::CallParams;

enum OAuthTool : std::uint32_t { kOAuthFetch, kOAuthLogout };

class GeneOAuth2 : public ::testing::Test {
 protected:
  void SetUp() override {
    OAuth2Environment env;
    env.open_browser = browser_.Launcher();
    DefaultOAuth2ClientCache().SetEnvironment(env);
  }
  void TearDown() override {
    // Later tests must not reach this test's browser.
    OAuth2Environment env;
    env.open_browser = [](const std::string&) { return base::Status(base::Error("no browser")); };
    DefaultOAuth2ClientCache().SetEnvironment(env);
  }

  schemas::WASMGenePtr Gene(const std::string& name) {
    auto bytes = testing::ReadBuiltGene("oauth");
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    auto gene =
        testing::MakeTestGene(*bytes, {.name = name, .data_space = name, .root_dir = root_.path()});
    EXPECT_TRUE(gene.ok()) << gene.error().message();
    return *gene;
  }

  CallParams Params(const std::string& flow, const std::string& auth_url = "") {
    const OAuth2Config c = server_.Config(flow);
    return {{"url", server_.URL("/api")},
            {"flow", c.flow},
            {"clientid", c.client_id},
            {"clientsecret", c.client_secret},
            {"authurl", auth_url.empty() ? c.auth_url : auth_url},
            {"tokenurl", c.token_url},
            {"scopes", "read"}};
  }

  // The tool's data, or "failed: ..." for a call that did not succeed.
  static std::string Call(const schemas::WASMGenePtr& gene, OAuthTool tool,
                          const CallParams& params, base::ContextPtr ctx = nullptr) {
    auto answer = NewToolExecuteFunc(gene)(ctx ? ctx : gene->wasm_context, tool, params);
    if (!answer.ok()) return "error: " + answer.error().message();
    if (!answer->success) return "failed: " + answer->result;
    return answer->data;
  }

  testing::TempDir root_;
  FakeAuthServer server_;
  FakeBrowser browser_;
};

TEST_F(GeneOAuth2, EachFlowSignsInAndTheGenesNextRequestCarriesTheToken) {
  auto gene = Gene("oauth");
  struct Case {
    const char* flow;
    const char* scheme;  // as the request carries it
  };
  // An OpenID Connect answer's "bearer" is kept as sent and put on by the
  // client's transport alone.
  const Case cases[] = {
      {"PKCE", "Bearer"}, {"", "Bearer"}, {"implicit", "Bearer"}, {"OpenIDConnect", "bearer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flow);
    const CallParams params = Params(c.flow);
    const std::size_t opened = browser_.Opened().size();
    const std::string first = Call(gene, kOAuthFetch, params);
    ASSERT_EQ(first.rfind(std::string("200|") + c.scheme + " at-", 0), 0u) << first;
    EXPECT_EQ(browser_.Opened().size(), opened + 1);

    // The next request of the same settings is signed in already, and the
    // host's own trace lines show neither the secret nor the token (the
    // gene's println of its parameters and the body /api echoes are the
    // gene's own).
    auto trace = std::make_shared<DebugObject>();
    EXPECT_EQ(Call(gene, kOAuthFetch, params, WithTextValue(gene->wasm_context, kDebuggerKey, trace)),
              first);
    EXPECT_EQ(browser_.Opened().size(), opened + 1);
    const std::string token = first.substr(first.find(' ') + 1);
    const std::string log = trace->Log();
    EXPECT_NE(log.find("(buildhttprequest) call: setoauth2, clientsecret, \n"), std::string::npos);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("(println)") != std::string::npos ||
          line.find("(executehttprequest) response") != std::string::npos)
        continue;
      EXPECT_EQ(line.find("shh"), std::string::npos) << line;
      EXPECT_EQ(line.find(token), std::string::npos) << line;
    }

    // After a logout the same settings sign in afresh.
    EXPECT_EQ(Call(gene, kOAuthLogout, params), "logged out");
    const std::string again = Call(gene, kOAuthFetch, params);
    EXPECT_EQ(again.rfind(std::string("200|") + c.scheme + " at-", 0), 0u) << again;
    EXPECT_NE(again, first);
    EXPECT_EQ(browser_.Opened().size(), opened + 2);
    EXPECT_EQ(Call(gene, kOAuthLogout, params), "logged out");
  }
}

TEST_F(GeneOAuth2, TwoGenesSigningInAtOnceEachGetTheirOwnToken) {
  // Both sign-ins must be at the authorization server at once to be let through.
  FakeAuthServer::Options options;
  options.hold_authorize_until = 2;
  server_.SetOptions(options);
  auto a = Gene("oauth-a");
  auto b = Gene("oauth-b");
  const CallParams params = Params("pkce");
  auto in_a = std::async(std::launch::async, [&] { return Call(a, kOAuthFetch, params); });
  auto in_b = std::async(std::launch::async, [&] { return Call(b, kOAuthFetch, params); });
  const std::string from_a = in_a.get();
  const std::string from_b = in_b.get();
  EXPECT_EQ(server_.MaxHeld(), 2);
  EXPECT_EQ(from_a.rfind("200|Bearer at-", 0), 0u) << from_a;
  EXPECT_EQ(from_b.rfind("200|Bearer at-", 0), 0u) << from_b;
  EXPECT_NE(from_a, from_b);
  server_.SetOptions({});
  EXPECT_EQ(Call(a, kOAuthFetch, params), from_a);
  EXPECT_EQ(Call(b, kOAuthFetch, params), from_b);
  Call(a, kOAuthLogout, params);
  Call(b, kOAuthLogout, params);
}

TEST_F(GeneOAuth2, AHostileAuthorizationAddressFallsBackToAPlainRequest) {
  auto gene = Gene("oauth");
  const std::size_t events = auditmanager::DefaultEventLog().Queued("genemanager").size();
  EXPECT_EQ(Call(gene, kOAuthFetch, Params("pkce", "file:///etc/passwd")), "200|<none>");
  EXPECT_TRUE(browser_.Opened().empty());
  const auto logged = auditmanager::DefaultEventLog().Queued("genemanager");
  ASSERT_EQ(logged.size(), events + 2);
  EXPECT_EQ(logged[events].message, "[OAuth] [PKCE] Failed to authenticate OAuth2 client");
  EXPECT_EQ(logged[events].metadata.at("error"),
            "AuthenticateWithPKCE: authorization URL must be an http or https address");
  EXPECT_EQ(logged[events + 1].message,
            "[OAuth] Authentication failed, using standard HTTP client");
}

}  // namespace
}  // namespace genemanager
