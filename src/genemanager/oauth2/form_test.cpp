// The text forms of a sign-in: the addresses it listens on and hands to the
// browser, its form encoding, PKCE values and the printed error answers.
#include "genemanager/oauth2/form.h"

#include <gtest/gtest.h>

#include "genemanager/oauth2/oauth2.h"

namespace genemanager::oauth2 {
namespace {

// Each row holds a callback URL and the one text expected from it, so accepted and rejected
// addresses share a table. The error rows pin the exact wording, including the escaped control
// byte.
TEST(OAuth2Form, CallbackURLsGiveALoopbackAddressOrTheSignInsTexts) {
  struct Case {
    const char* url;
    const char* want;  // the address, or the error text
  };
  const Case cases[] = {
      {"http://localhost:8765/my/own/path", "127.0.0.1:8765"},
      {"HTTP://127.0.0.1:9/cb", "127.0.0.1:9"},
      {"https://localhost:8765/cb", "unsupported callback URL scheme: https"},
      {"localhost:8765", "unsupported callback URL scheme: localhost"},
      {"http:///callback", "callback URL must include a host"},
      {"http://localhost/callback", "callback URL must include a port"},
      {"http://localhost:87x5/",
       "invalid callback URL: parse \"http://localhost:87x5/\": invalid "
       "port \":87x5\" after host"},
      {"http://local\x01host:1/",
       "invalid callback URL: parse \"http://local\\u0001host:1/\": "
       "net/url: invalid control character in URL"},
      {"://x", "invalid callback URL: parse \"://x\": missing protocol scheme"},
      // The redirect carries the code: nothing but this machine may take it.
      {"http://0.0.0.0:8765/",
       "failed to listen: listen tcp 0.0.0.0:8765: not the loopback "
       "address 127.0.0.1"},
      {"http://example.com:80/",
       "failed to listen: listen tcp example.com:80: not the loopback "
       "address 127.0.0.1"},
  };
  for (const auto& c : cases) {
    auto got = LoopbackAddress(c.url);
    // Success and failure are folded into one string here; a URL that is wrongly accepted shows
    // its address in place of the expected error.
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.url;
  }
}

TEST(OAuth2Form, OnlyHttpAndHttpsAddressesGoToTheBrowser) {
  for (const char* ok : {"http://127.0.0.1:1/authorize", "HTTPS://accounts.example/o?x=1"})
    EXPECT_TRUE(IsBrowserAddress(ok)) << ok;
  // The list covers a missing scheme, foreign schemes, option-like text, empty hosts, and a space
  // or newline inside an otherwise valid address.
  for (const char* bad :
       {"", "?client_id=x", "file:///etc/passwd", "--help", "-e http://x", "javascript:alert(1)",
        "http://", "http:///x", "http://@x", "http://x y", "http://x\n", "ftp://x", "httpx://x"})
    EXPECT_FALSE(IsBrowserAddress(bad)) << bad;
  // The launcher is expected to refuse a file address by itself, for callers that have not asked
  // IsBrowserAddress.
  EXPECT_FALSE(OpenBrowserWithXdgOpen("file:///etc/passwd").ok());
}

TEST(OAuth2Form, FormsAreSortedAndEscaped) {
  // The input is out of order to show the sort. The letter é is two bytes in UTF-8 and so becomes
  // two escapes, and an empty value still keeps its "=".
  EXPECT_EQ(EncodeForm({{"b", "a b"}, {"a", "x+&=/é"}, {"c", ""}}),
            "a=x%2B%26%3D%2F%C3%A9&b=a+b&c=");
}

TEST(OAuth2Form, PKCEMatchesTheRFC7636Example) {
  EXPECT_EQ(codeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = newCodeVerifier();
  auto b = newCodeVerifier();
  // Stops the test before a failed result is dereferenced below.
  ASSERT_TRUE(a.ok() && b.ok());
  // 32 random bytes make 44 base64 characters, one of them padding, so 43 remain.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

TEST(OAuth2Form, ErrorAnswersPrintAsMapsWithoutTheirTokens) {
  auto answer = base::ParseJson(
      R"({"error":"invalid_grant","n":2,"f":1.5,"none":null,"ok":false,)"
      R"("nested":{"b":[1,"x"],"a":{}},"access_token":"at-secret","refresh_token":"rt"})");
  ASSERT_TRUE(answer.ok());
  // Covers each kind of value Print tells apart. Keys come out sorted rather than in input order,
  // and an empty object prints as "map[]".
  EXPECT_EQ(PrintedAnswer(*answer),
            "map[access_token:[redacted] error:invalid_grant f:1.5 n:2 nested:map[a:map[] b:[1 "
            "x]] none:<nil> ok:false refresh_token:[redacted]]");
}

}  // namespace
}  // namespace genemanager::oauth2
