// The HTTP client against a real server on 127.0.0.1 (plain and TLS).
#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/descriptors.h"
#include "base/json.h"
#include "base/own_listeners.h"
#include "platform/http/testing/http_test_server.h"
#include "platform/websocket/testing/echo_server.h"

namespace platform::http {
namespace {

using testing::ClosedPort;
using testing::QueryEscape;
using testing::TestServer;

std::string Header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "<none>";
}

// A name this host cannot resolve, found so without any query: a label longer than 63 bytes
// cannot be put in one, so the resolver fails before it sends anything.
std::string UnresolvableHost() {
  return std::string(70, 'a') + ".test";
}

base::Json Echoed(const base::Result<ClientResponse>& r) {
  // The text after << is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(r.ok()) << r.error().message();
  // EXPECT_TRUE records a failure but does not leave the function, so this return keeps a failed
  // result from being dereferenced.
  if (!r.ok()) return {};
  return base::ParseJson(r->body).value();
}

// GoogleTest builds a new fixture for each test, so the server's request and connection counts
// start afresh and no idle connection carries over from another test.
class ClientTest : public ::testing::Test {
 protected:
  TestServer server_;
  Client client_;
  base::ContextPtr ctx_ = base::Background();
};

// Each row sends one request to /echo, which answers with JSON telling what the server received,
// so the checks look at the wire rather than at the request object.
TEST_F(ClientTest, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* want_method;
    const char* want_length;
  };
  // An unset body and an empty one must differ: DELETE without a body carries no Content-Length,
  // while PUT with "" carries 0. "a=1&b=2" is 7 bytes long. Lower-case "post" must arrive
  // unchanged.
  const Case cases[] = {
      {"", std::nullopt, "GET", "<none>"},
      {"POST", "a=1&b=2", "POST", "7"},
      {"post", "lower", "post", "5"},
      {"PUT", "", "PUT", "0"},
      {"DELETE", std::nullopt, "DELETE", "<none>"},
  };
  for (const Case& c : cases) {
    ClientRequest req{
        c.method, server_.URL("/echo?x=1"), {{"X-Custom", "v 1"}, {"X-Empty", ""}}, c.body};
    auto r = client_.Do(ctx_, req);
    base::Json echo = Echoed(r);
    EXPECT_EQ(echo["method"], c.want_method);
    EXPECT_EQ(echo["query"], "x=1");
    EXPECT_EQ(echo["body"], c.body.value_or(""));
    EXPECT_EQ(echo["headers"]["x-custom"], "v 1");
    // libcurl reads a header line with nothing after the colon as a wish to drop that header, so
    // an empty value reaches the server only if it is handed over in another form.
    EXPECT_EQ(echo["headers"]["x-empty"], "");
    // libcurl can add "Expect: 100-continue" to uploads by itself; no request here may carry it.
    EXPECT_FALSE(echo["headers"].contains("expect")) << c.method;
    EXPECT_EQ(echo["headers"].value("content-length", std::string("<none>")), c.want_length)
        << c.method;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->status_line, "200 OK");
    EXPECT_EQ(Header(r->headers, "X-Served-By"), "test");
  }
}

TEST_F(ClientTest, ResponseHeadersArriveAsSent) {
  auto r = client_.Do(ctx_, {"GET", server_.URL("/headers")});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Header(r->headers, "ETag"), "\"v1\"");
  EXPECT_EQ(Header(r->headers, "X-Quoted"), "say \"hi\" \\ back");
  // This lookup succeeds only because received names keep the sender's spelling; nothing in the
  // response path changes them to canonical form.
  EXPECT_EQ(Header(r->headers, "x-lower-case"), "yes");
  EXPECT_EQ(CanonicalHeaderName("x-lower-case"), "X-Lower-Case");
  // Only the first letter and letters after a hyphen become upper case, so the T of "ETAG" is
  // lowered as well.
  EXPECT_EQ(CanonicalHeaderName("ETAG"), "Etag");
}

TEST_F(ClientTest, RedirectsAreFollowedByTheRulesOfEachCode) {
  struct Case {
    int code;
    const char* method;
    const char* want_method;
    const char* want_body;
  };
  // 301 and 302 turn a POST into a GET, 303 does so for PUT, and 307 and 308 repeat method and
  // body. The last row shows that a 302 drops the body even when the method was GET already.
  const Case cases[] = {
      {301, "POST", "GET", ""},      {302, "POST", "GET", ""},    {303, "PUT", "GET", ""},
      {307, "POST", "POST", "data"}, {308, "PUT", "PUT", "data"}, {302, "GET", "GET", ""},
  };
  for (const Case& c : cases) {
    // The target is escaped so that it travels as one query value, even when it has a query of its
    // own.
    const std::string url =
        server_.URL("/redirect?code=" + std::to_string(c.code) + "&to=" + QueryEscape("/echo"));
    auto r = client_.Do(ctx_, {c.method, url, {{"Content-Type", "text/plain"}}, "data"});
    base::Json echo = Echoed(r);
    EXPECT_EQ(echo["method"], c.want_method) << c.code;
    EXPECT_EQ(echo["body"], c.want_body) << c.code;
    EXPECT_EQ(r->url, server_.URL("/echo")) << "relative targets resolve against the request";
  }
}

// The final /echo reports the headers of the last hop, so what is checked is what the redirected
// request carried, not what the first one did.
TEST_F(ClientTest, CredentialsStayWithTheirOrigin) {
  const HeaderList secrets = {{"Authorization", "Bearer t"},
                              {"Cookie", "c=1"},
                              {"Proxy-Authorization", "Basic p"},
                              {"X-Other", "kept"}};
  // Same origin: all kept.
  auto same =
      client_.Do(ctx_, {"GET", server_.URL("/redirect?to=" + QueryEscape("/echo")), secrets});
  base::Json echo = Echoed(same);
  EXPECT_EQ(echo["headers"]["authorization"], "Bearer t");
  EXPECT_EQ(echo["headers"]["cookie"], "c=1");

  // 127.0.0.1 to localhost is another origin, though the same server.
  auto other = client_.Do(
      ctx_, {"GET", server_.URL("/redirect?to=" + QueryEscape(server_.URL("/echo", "localhost"))),
             secrets});
  echo = Echoed(other);
  EXPECT_FALSE(echo["headers"].contains("authorization"));
  EXPECT_FALSE(echo["headers"].contains("cookie"));
  EXPECT_FALSE(echo["headers"].contains("proxy-authorization"));
  // Only the credential headers are dropped on the way to another origin; an ordinary header goes
  // along.
  EXPECT_EQ(echo["headers"]["x-other"], "kept");
}

TEST_F(ClientTest, EveryRedirectTargetIsAskedAndCounted) {
  std::vector<std::string> asked;
  RequestOptions options;
  // The callback records each target before deciding, so the list also holds the one it refuses.
  options.allow_redirect = [&](const std::string& url) -> base::Status {
    asked.push_back(url);
    if (url.find("denied") != std::string::npos) return base::Error("blocked by the URL policy");
    return base::Ok();
  };
  const std::string to_denied = server_.URL("/redirect?to=" + QueryEscape("/echo?denied"));
  auto r = client_.Do(ctx_, {"GET", to_denied}, options);
  ASSERT_FALSE(r.ok());
  // The prefix names the URL the caller asked for, not the redirect target that was refused.
  EXPECT_EQ(r.error().message(), "GET " + to_denied + ": blocked by the URL policy");
  // The server sent a relative target, but the callback sees it already resolved to an absolute
  // URL.
  EXPECT_EQ(asked, std::vector<std::string>{server_.URL("/echo?denied")});
  EXPECT_EQ(server_.Requests().size(), 1u) << "the refused target was never asked";

  // A loop of redirects ends after the allowed number.
  options.allow_redirect = {};
  // The callback is cleared above, so only the count can end the next request.
  options.max_redirects = 3;
  // Each hop undoes one level of escaping. The request leads to a /redirect holding the loop URL,
  // then to the loop URL, then to "/redirect?to=%2Fredirect"; that is three redirects followed,
  // and the fourth, to "/redirect", is the one refused.
  const std::string loop = server_.URL("/redirect?to=" + QueryEscape("/redirect?to=%2Fredirect"));
  r = client_.Do(
      ctx_,
      {"GET", server_.URL("/redirect?to=" + QueryEscape("/redirect?to=" + QueryEscape(loop)))},
      options);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().ends_with(": stopped after 3 redirects")) << r.error().message();

  // Not following hands the redirect back.
  options.max_redirects = 0;
  // With a limit of 0 the redirect counts as a successful response, and its Location stays
  // relative as the server sent it.
  r = client_.Do(ctx_, {"GET", to_denied}, options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(Header(r->headers, "Location"), "/echo?denied");
}

TEST_F(ClientTest, EachFailureSaysWhatWentWrong) {
  const std::string port = std::to_string(ClosedPort());
  const std::string refused = "http://127.0.0.1:" + port + "/";
  const std::string unknown_host = UnresolvableHost();
  struct Case {
    std::string url;
    std::string want;
  };
  // The messages are compared whole, so these rows fix the wording that callers see: "<METHOD>
  // <url>: " followed by the cause. The last two rows fail on the URL itself, without any server
  // being involved.
  const Case cases[] = {
      {refused, "GET " + refused + ": connection refused by 127.0.0.1:" + port},
      {"http://" + unknown_host + "/",
       "GET http://" + unknown_host + "/: could not resolve host " + unknown_host},
      {"file:///etc/passwd", "GET file:///etc/passwd: unsupported protocol scheme \"file\""},
      {"not a url", "GET not a url: invalid URL"},
  };
  for (const Case& c : cases) {
    auto r = client_.Do(ctx_, {"GET", c.url});
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().message(), c.want);
  }
  // A CR LF inside a value would end the header line and start a second header, X-B, so the value
  // has to be refused rather than sent.
  auto bad_header = client_.Do(ctx_, {"GET", server_.URL("/echo"), {{"X-A", "a\r\nX-B: b"}}});
  ASSERT_FALSE(bad_header.ok());
  EXPECT_TRUE(bad_header.error().message().ends_with("invalid header field value for \"X-A\""));
}

TEST(ClientTLS, PeersAreVerifiedAgainstTheTrustedCertificates) {
  // The certificate is its own issuer and is made out to "localhost" alone; the three requests
  // below rest on these two facts.
  auto cert = websocket::testing::MakeSelfSigned("localhost");
  TestServer server(testing::TLSConfig{cert.cert_pem, cert.key_pem});
  const std::string url = server.URL("/echo", "localhost");

  // A client without ca_pem goes by the system's certificates, and this freshly made one is not
  // among them.
  auto untrusted = Client().Do(base::Background(), {"GET", url});
  ASSERT_FALSE(untrusted.ok());
  // Only the start is compared, since the reason that follows "is not trusted: " is left open.
  EXPECT_TRUE(untrusted.error().message().starts_with(
      "GET " + url + ": TLS certificate of localhost:" + std::to_string(server.port()) +
      " is not trusted: "))
      << untrusted.error().message();

  // Giving the server's own certificate as ca_pem makes it the trust anchor, so the same URL now
  // works.
  auto trusted = Client({.ca_pem = cert.cert_pem}).Do(base::Background(), {"POST", url, {}, "hi"});
  ASSERT_TRUE(trusted.ok()) << trusted.error().message();
  EXPECT_EQ(base::ParseJson(trusted->body).value()["body"], "hi");

  // The name must match too.
  auto wrong_name =
      Client({.ca_pem = cert.cert_pem}).Do(base::Background(), {"GET", server.URL("/echo")});
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_NE(wrong_name.error().message().find("TLS"), std::string::npos)
      << wrong_name.error().message();
}

TEST_F(ClientTest, BodiesPastTheBoundFailWithoutBeingKept) {
  RequestOptions options;
  // This is 1048576 bytes, the number the error text must show.
  options.max_response_bytes = 1 << 20;
  // Streamed past the bound, and announced far past it (2 GiB).
  for (const std::string query : {"bytes=3000000", "bytes=10&length=2147483648"}) {
    auto r = client_.Do(ctx_, {"GET", server_.URL("/big?" + query)}, options);
    ASSERT_FALSE(r.ok()) << query;
    EXPECT_TRUE(r.error().message().ends_with(": response body exceeds the limit of 1048576 bytes"))
        << r.error().message();
  }
  // A body of exactly the limit passes: the bound is inclusive.
  auto fits = client_.Do(ctx_, {"GET", server_.URL("/big?bytes=1048576")}, options);
  ASSERT_TRUE(fits.ok()) << fits.error().message();
  EXPECT_EQ(fits->body.size(), 1048576u);
}

TEST_F(ClientTest, ABoundSharedByParallelRequestsFailsThoseThatPassIt) {
  // Four bodies of 300 000 bytes against a shared bound of 1 000 000: three fit.
  std::size_t kept = 0;
  RequestOptions options;
  options.on_keep = [&](std::size_t bytes) -> base::Status {
    // The sum is tested before it is added, so kept never passes the bound. Three bodies make
    // 900000; the fourth may still add pieces up to 1000000 before one is refused, which is why
    // kept is checked with an upper limit and not an exact value.
    if (kept + bytes > 1000000) return base::Error("batch bound reached");
    kept += bytes;
    return base::Ok();
  };
  std::vector<ClientRequest> requests(4, ClientRequest{"GET", server_.URL("/big?bytes=300000")});
  int ok = 0;
  int refused = 0;
  // One request at a time makes the outcome certain. With four in flight the bodies would share
  // the room, about 250000 bytes each, and possibly none would complete. The callbacks run on the
  // calling thread, so the counters need no lock.
  client_.DoAll(ctx_, requests, options, 1, [&](std::size_t, base::Result<ClientResponse> r) {
    if (r.ok()) {
      ++ok;
      EXPECT_EQ(r->body.size(), 300000u);
    } else {
      ++refused;
      EXPECT_TRUE(r.error().message().ends_with(": batch bound reached")) << r.error().message();
    }
  });
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(refused, 1);
  EXPECT_LE(kept, 1000000u);
}

TEST_F(ClientTest, ARequestThatFindsNoDescriptorFailsAndSaysSo) {
  Client fresh;  // keeps no idle connection that could serve the request
  base::testing::SetOutboundDescriptorRoom(0);
  auto r = fresh.Do(ctx_, {"GET", server_.URL("/echo")});
  // The limit is lifted before the first ASSERT, because a failing ASSERT leaves the test at once
  // and would leave the limit in place for the tests that follow.
  base::testing::SetDescriptorBudget(0);
  ASSERT_FALSE(r.ok());
  // The error can be recognised by its identity as well as by its text, so callers need not parse
  // the message.
  EXPECT_TRUE(r.error().Is(base::kNoDescriptorLeft)) << r.error().message();
  EXPECT_NE(r.error().message().find(": no file descriptor left for a connection to 127.0.0.1:"),
            std::string::npos)
      << r.error().message();
  // Taken after the failed request, so the difference below is due to the successful one alone.
  const std::size_t before = base::DescriptorsInUse();
  EXPECT_TRUE(fresh.Do(ctx_, {"GET", server_.URL("/echo")}).ok());
  EXPECT_EQ(base::DescriptorsInUse(), before + 1) << "its connection is kept, and counted";
}

// A proxy on this machine passes on whatever it is sent, to this process's own servers too. The
// library sends a host in the form it converts it to, so every spelling of this host counts.
TEST_F(ClientTest, RequestsForThisHostNeverGoByAProxy) {
  TestServer proxy;
  const testing::ProxiedDesktopEnvironment desktop(proxy.URL(""));
  // Only the port of server_ is registered as one of this process's listeners; the proxy and the
  // other server are left unregistered so that they stay reachable.
  const base::OwnListener own(server_.port());
  TestServer other;
  const Client for_genes({.keep_off_own_listeners = true});
  const std::string port = std::to_string(server_.port());
  const std::string refused(base::kOwnListenerRefused);
  const std::string unknown_host = UnresolvableHost();
  struct Case {
    std::string url;
    std::string host_header;  // none when empty
    std::string error;
  };
  const std::vector<Case> cases = {
      {server_.URL("/echo", "127.0.0.1"), "", refused},
      {server_.URL("/echo", "localhost"), "", refused},
      {server_.URL("/echo", "127.0.0.2"), "", refused},
      {server_.URL("/echo", "ⓛocalhost"), "", refused},
      {server_.URL("/echo", "ＬＯＣＡＬＨＯＳＴ"), "", refused},
      {server_.URL("/echo", "１２７.０.０.１"), "", refused},
      {"https://ＬＯＣＡＬＨＯＳＴ:" + port + "/echo", "", refused},
      {other.URL("/redirect?code=307&to=" + QueryEscape(server_.URL("/echo", "ⓛocalhost"))), "",
       refused},
      // The proxy here would resolve it its own way; this host cannot.
      {"http://" + unknown_host + ":" + port + "/echo", "",
       "could not resolve host " + unknown_host},
      // A proxy may route by the Host header. No address here is dialed: the request is refused
      // before any connection, and the proxy on loopback would carry it otherwise.
      {"http://192.0.2.1:" + port + "/echo", "localhost:" + port, refused},
      {"http://192.0.2.1:" + port + "/echo", "ⓛocalhost:" + port, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.host_header);
    ClientRequest request{"GET", c.url};
    if (!c.host_header.empty()) request.headers.emplace_back("Host", c.host_header);
    auto r = for_genes.Do(ctx_, request);
    EXPECT_FALSE(r.ok()) << r->status << " " << r->body;
    // The error is checked only on a failure, since the EXPECT above lets the loop go on with a
    // success.
    if (!r.ok())
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
  // The guard goes by listener, not by address: a loopback server that is not registered is still
  // reached.
  EXPECT_TRUE(for_genes.Do(ctx_, {"GET", other.URL("/echo")}).ok()) << "another local server";
  // Neither the refused requests nor the one to the other local server may have touched the proxy,
  // not even to connect.
  EXPECT_EQ(proxy.Connections(), 0);
  EXPECT_TRUE(server_.Requests().empty());

  // The proxy is in force for everything else, an address elsewhere spelt in full width too;
  // the proxy on loopback carries these, so nothing dials that address or looks it up.
  const std::string elsewhere = "http://192.0.2.1:" + port + "/via";
  // The answer is keyed by the absolute URL because a client sends a plain http request to a proxy
  // with the whole URL in its request line.
  proxy.SetAnswer(elsewhere, 200, "from the proxy");
  // Both spellings must reach the proxy as the same URL, or the second would not find the answer
  // set above.
  for (const std::string& url : {elsewhere, "http://１９２.０.２.１:" + port + "/via"}) {
    auto r = for_genes.Do(ctx_, {"GET", url});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, "from the proxy");
  }
  EXPECT_EQ(proxy.Requests().size(), 2u);
  // Every client goes direct to this machine: a proxy elsewhere could not reach its loopback.
  const std::size_t seen = other.Requests().size();
  // The last host is the IPv6-mapped form of 127.0.0.1. These clients lack the guard, so going
  // direct does not depend on keep_off_own_listeners.
  for (const char* host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
    auto r = Client().Do(ctx_, {"GET", other.URL("/echo", host)});
    EXPECT_TRUE(r.ok()) << host << ": " << r.error().message();
  }
  EXPECT_EQ(other.Requests().size(), seen + 3);
  EXPECT_EQ(proxy.Requests().size(), 2u);

  // A variable set empty is passed over for the next one (all_proxy here), by the library and
  // so by the guard.
  ::setenv("http_proxy", "", 1);
  // The proxy has served requests by now, so the check compares with this count instead of with
  // zero.
  const int connections = proxy.Connections();
  auto r = for_genes.Do(ctx_, {"GET", server_.URL("/echo", "ⓛocalhost")});
  EXPECT_FALSE(r.ok()) << r->status << " " << r->body;
  EXPECT_EQ(proxy.Connections(), connections);
  EXPECT_TRUE(server_.Requests().empty());
}

// With no proxy variable at all, a forwarder on this machine (as desktops and developer tools
// run) that is addressed directly goes where the request's headers say. None of them may lead it
// to another server of this machine, on the first request or after a redirect.
TEST_F(ClientTest, HeadersNeverSteerAForwarderOfThisMachineToAnotherServerHere) {
  TestServer forwarder;
  TestServer other;
  // Only server_ counts as an own listener; a refusal below is therefore due to the headers or
  // method, as the forwarder's own address is allowed.
  const base::OwnListener own(server_.port());
  const Client for_genes({.keep_off_own_listeners = true});
  const std::string port = std::to_string(server_.port());
  const std::string at_forwarder = forwarder.URL("/mcp");
  struct Case {
    std::string url;
    HeaderList headers;
    std::string method = "POST";
  };
  const std::vector<Case> cases = {
      {at_forwarder, {{"Host", "localhost:" + port}}},
      {at_forwarder, {{"host", "LOCALHOST:" + port}}},
      {at_forwarder, {{"Host", "127.0.0.1:" + port}}},
      {at_forwarder, {{"Host", "[::1]:" + port}}},
      {at_forwarder, {{"Host", "2130706433:" + port}}},
      {at_forwarder, {{"Host", "ⓛocalhost:" + port}}},
      {at_forwarder, {{"Host", "localhost."}}},
      // Exactly the target's host, spelling included: "localhost" may lead to ::1, where another
      // server may listen on the same port.
      {at_forwarder, {{"Host", "localhost:" + std::to_string(forwarder.port())}}},
      // A forwarder resolves a name this host cannot its own way.
      {at_forwarder, {{"Host", UnresolvableHost() + ":" + port}}},
      // Not a plain host[:port]: a forwarder may read the part after "#@" or "," as its target.
      {at_forwarder, {{"Host", "127.0.0.1:" + std::to_string(forwarder.port()) + "#@localhost"}}},
      {at_forwarder, {{"Host", ""}}},
      {at_forwarder, {{"X-Forwarded-Host", "localhost:" + port}}},
      {at_forwarder, {{"Forwarded", "for=192.0.2.7;host=\"localhost:" + port + "\";proto=http"}}},
      {at_forwarder, {}, "CONNECT"},
      {at_forwarder, {}, "connect"},
      // A redirect keeps the gene's Host; where it leads is asked again at the next hop.
      {other.URL("/redirect?code=307&to=" + QueryEscape(at_forwarder)),
       {{"Host", "127.0.0.1:" + std::to_string(other.port())}}},
  };
  for (const Case& c : cases) {
    // Rows without headers need the check here, because headers[0] of an empty list is undefined.
    SCOPED_TRACE(c.method + " " + c.url + " " +
                 (c.headers.empty() ? "" : c.headers[0].first + ": " + c.headers[0].second));
    auto r = for_genes.Do(ctx_, {c.method, c.url, c.headers, "{}"});
    ASSERT_FALSE(r.ok()) << r->status << " " << r->body;
    EXPECT_NE(r.error().message().find(base::kOwnListenerRefused), std::string::npos)
        << r.error().message();
  }
  std::vector<ClientRequest> batch;
  for (const Case& c : cases)
    batch.push_back({c.method, c.url, c.headers, "{}"});
  int sent = 0;
  // The same rows run again, up to four in flight, so the refusal is shown to hold for each
  // transfer of a batch and not only for single requests.
  for_genes.DoAll(ctx_, batch, {}, 4,
                  [&](std::size_t, base::Result<ClientResponse> r) { sent += r.ok() ? 1 : 0; });
  EXPECT_EQ(sent, 0);
  // The refusal must come before connecting, so the forwarder sees no connection at all, not
  // merely no request.
  EXPECT_EQ(forwarder.Connections(), 0);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(other.Requests().size(), 2u)
      << "the redirect's first hop, once alone, once in the batch";

  // Headers that name the forwarder itself, or a host elsewhere, are the forwarder's business:
  // it answers for the outside host itself, so nothing dials or looks up that address.
  forwarder.SetAnswer("/outside", 200, "answered by the forwarder");
  for (const std::string& host : {"192.0.2.1:" + port, std::string("192.0.2.1"),
                                  "127.0.0.1:" + std::to_string(forwarder.port())}) {
    // Three hosts under two header names give the six requests counted below.
    for (const char* name : {"Host", "X-Forwarded-Host"}) {
      SCOPED_TRACE(std::string(name) + ": " + host);
      auto r = for_genes.Do(ctx_, {"POST", forwarder.URL("/outside"), {{name, host}}, "{}"});
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->body, "answered by the forwarder");
    }
  }
  EXPECT_EQ(forwarder.Requests().size(), 6u);
  // The first request had Host set to the outside address, and it must arrive as given, not
  // replaced by the host of the URL.
  EXPECT_EQ(forwarder.Requests()[0].headers["host"], "192.0.2.1:" + port);
}

TEST_F(ClientTest, AStreamedBodyGoesToTheCallbackOnly) {
  RequestOptions options;
  int heads = 0;
  std::size_t streamed = 0;
  options.on_head = [&](const ResponseHead& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    return base::Ok();
  };
  // The pieces may have any size, so only their sum is compared with the 200000 bytes asked for.
  options.on_data = [&](std::string_view data) {
    streamed += data.size();
    return base::Ok();
  };
  auto r = client_.Do(ctx_, {"GET", server_.URL("/big?bytes=200000")}, options);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(streamed, 200000u);
  // Streamed data is not kept, so the body of a successful result stays empty.
  EXPECT_TRUE(r->body.empty());

  // An error from the callback ends the exchange, and its text becomes the cause in the request's
  // own error.
  options.on_data = [](std::string_view) -> base::Status { return base::Error("enough"); };
  r = client_.Do(ctx_, {"GET", server_.URL("/big?bytes=200000")}, options);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().ends_with(": enough"));
}

TEST_F(ClientTest, AServerThatNeverAnswersEndsWithTheContextOrTheTimeLimit) {
  const std::string url = server_.URL("/hang");
  // The three parts differ in what ends the wait: the context's deadline, the request's own time
  // limit, and a cancel from another thread. Each must give its own message.
  auto [deadline_ctx, stop] = base::WithTimeout(ctx_, std::chrono::milliseconds(200));
  auto r = client_.Do(deadline_ctx, {"GET", url});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "GET " + url + ": context deadline exceeded");
  EXPECT_TRUE(r.error().Is(base::kDeadlineExceeded));
  stop();

  RequestOptions options;
  // The fixture's context replaces the one with a deadline, so this limit is what ends the
  // request.
  options.timeout = std::chrono::milliseconds(200);
  r = client_.Do(ctx_, {"GET", url}, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "GET " + url + ": timed out after 200ms");

  auto [cancel_ctx, cancel] = base::WithCancel(ctx_);
  // The thread holds its own copy of cancel through the init-capture.
  std::thread canceller([&, cancel = cancel] {
    // Two requests have hung on this server already, so the third is the one to cancel. Waiting
    // for its arrival makes the cancel hit a request in flight instead of one not yet sent.
    server_.WaitFor([](const auto& requests) { return requests.size() == 3; });
    cancel();
  });
  r = client_.Do(cancel_ctx, {"GET", url});
  // The join comes before the ASSERT: leaving the test with a joinable std::thread would terminate
  // the process.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "GET " + url + ": context canceled");
}

TEST_F(ClientTest, ParallelRequestsRunAtMostNAtOnceAndStartInOrder) {
  std::vector<ClientRequest> requests;
  for (int i = 0; i < 12; ++i)
    requests.push_back({"GET", server_.URL("/gate?n=10&total=12&i=" + std::to_string(i))});
  std::vector<std::size_t> started;
  // -1 marks a request that never reported success, and indexing by i makes the check independent
  // of the order in which requests finish.
  std::vector<int> status(12, -1);
  client_.DoAll(
      ctx_, requests, {}, 10,
      [&](std::size_t i, base::Result<ClientResponse> r) {
        // An ASSERT inside the callback leaves only the callback; the entry then stays -1 and the
        // comparison after the batch fails too.
        ASSERT_TRUE(r.ok()) << r.error().message();
        status[i] = r->status;
      },
      [&](std::size_t i) { started.push_back(i); });
  EXPECT_EQ(status, std::vector<int>(12, 200));
  // Up to ten requests start at once, and the last two follow as places become free, still in
  // index order.
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(server_.MaxInFlight(), 10);
}

TEST_F(ClientTest, ConnectionsAreKeptForTheNextRequest) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(client_.Do(ctx_, {"GET", server_.URL("/echo")}).ok());
  // Each finished request hands its connection back to the client, so three requests in turn need
  // only one.
  EXPECT_EQ(server_.Connections(), 1);
}

}  // namespace
}  // namespace platform::http

namespace platform::http {
namespace {

using testing::TestServer;

// Collects the body in reads of at most `piece` bytes until a read gives 0. On a failure it
// records the error and returns what has arrived, so the caller's comparison fails as well.
std::string ReadAll(ResponseStream& stream, std::size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto n = stream.Read(buf.data(), buf.size());
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n.ok() || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

class OpenTest : public ::testing::Test {
 protected:
  TestServer server_;
  Client client_;
  base::ContextPtr ctx_ = base::Background();
};

TEST_F(OpenTest, TheHeadComesFirstAndTheBodyAsItIsRead) {
  RequestOptions options;
  options.max_response_bytes = kUnboundedResponse;
  // Read in small pieces, so the transfer pauses and resumes many times.
  auto stream = client_.Open(ctx_, {"GET", server_.URL("/big?bytes=3000000")}, options);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EXPECT_EQ((*stream)->head().status, 200);
  // At 1000 bytes a read, 3000000 bytes take at least 3000 reads.
  const std::string body = ReadAll(**stream, 1000);
  EXPECT_EQ(body, std::string(3000000, 'x'));
  // A read after the end must give 0 again rather than an error. The temporary string lives until
  // the end of this statement, long enough to serve as the buffer.
  auto again = (*stream)->Read(std::string(10, '\0').data(), 10);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);

  // Any status opens a stream; its body is the error text to read. A body
  // read to its end leaves the connection for the next request.
  for (int i = 0; i < 2; ++i) {
    auto missing = client_.Open(ctx_, {"GET", server_.URL("/status?code=404")});
    ASSERT_TRUE(missing.ok()) << missing.error().message();
    EXPECT_EQ((*missing)->head().status, 404);
    // Reading to the end matters beyond the text: closing a stream early would drop the connection
    // and change the count below.
    EXPECT_EQ(ReadAll(**missing, 64), "status 404");
  }
  EXPECT_EQ(server_.Connections(), 2) << "the big body ended its connection, the others share one";
}

TEST_F(OpenTest, FailuresBeforeAndDuringTheBodyNameTheRequest) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/";
  // Without a response head there is no stream, so the failure comes from Open itself.
  auto r = client_.Open(ctx_, {"GET", refused});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("GET " + refused + ": connection refused"))
      << r.error().message();

  // The bound holds for a streamed body as it arrives.
  RequestOptions options;
  options.max_response_bytes = 100000;
  const std::string big = server_.URL("/big?bytes=300000");
  auto stream = client_.Open(ctx_, {"GET", big}, options);
  // The head arrives before the bound is reached, so Open succeeds and the failure shows only in a
  // later Read.
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  std::string buf(4096, '\0');
  // Starts as a success of 0 bytes merely so that the variable exists outside the loop; the loop's
  // condition assigns it before reading it.
  base::Result<std::size_t> n = std::size_t{0};
  std::size_t total = 0;
  // The loop ends on a failure as well as at the end of the body; the check after it tells the two
  // apart.
  while ((n = (*stream)->Read(buf.data(), buf.size())).ok() && *n > 0)
    total += *n;
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(),
            "GET " + big + ": response body exceeds the limit of 100000 bytes");
  // Bytes delivered before the failure may not pass the bound either.
  EXPECT_LE(total, 100000u);
}

TEST_F(OpenTest, AWaitForTheHeadEndsWithTheContext) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  std::thread canceller([&, cancel = cancel] {
    // This fixture's server has had no other request, so one arrival means the request is waiting
    // for its head.
    server_.WaitFor([](const auto& requests) { return requests.size() == 1; });
    cancel();
  });
  const std::string url = server_.URL("/hang");
  auto r = client_.Open(ctx, {"GET", url});
  // Joined before any ASSERT can leave the test, as a joinable thread must not be destroyed.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "GET " + url + ": context canceled");
}

TEST_F(OpenTest, FormsGoOutAsMultipartBodies) {
  ClientRequest req{"", server_.URL("/echo")};
  // The explicit length of 9 keeps the NUL byte inside the file data, which a plain literal would
  // end at. The second part has a filename but no type, the third a type but no filename, so the
  // defaults of both can be told apart in the body.
  req.form = {{"model", "whisper-1"},
              {"file", std::string("RIFF\0\x01wav", 9), "talk.wav"},
              {"meta", "{}", "", "application/json"}};
  auto r = client_.Do(ctx_, req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  base::Json echo = base::ParseJson(r->body).value();
  // The method was left empty, and a form turns that into POST instead of GET.
  EXPECT_EQ(echo["method"], "POST");
  const std::string type = echo["headers"]["content-type"];
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  const std::string body = echo["body"];
  // The boundary is taken from the header because its value is not known beforehand; in the body
  // each delimiter is "--" plus that value, and the last one has a further "--" behind it.
  const std::string boundary = "--" + type.substr(type.find('=') + 1);
  const std::string want =
      boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"talk.wav\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string("RIFF\0\x01wav", 9) + "\r\n" + boundary +
      "\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: application/json\r\n\r\n"
      "{}\r\n" +
      boundary + "--\r\n";
  EXPECT_EQ(body, want);

  // The form is still set, so the request now has both and must be refused.
  req.body = "both";
  r = client_.Do(ctx_, req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().ends_with(": a request has a body or a form, not both"));
}

TEST(ClientConnections, EachClientKeepsItsOwn) {
  TestServer server;
  // With these limits a client's pool keeps 5 request slots, each with a cache of 100 / 5 = 20
  // connections. Both clients get equal options, so only their separate pools can explain a second
  // connection.
  const ClientOptions limits{.max_idle_connections = 100, .max_idle_connections_per_host = 5};
  Client a(limits);
  Client b(limits);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(a.Do(base::Background(), {"GET", server.URL("/echo")}).ok());
  EXPECT_EQ(server.Connections(), 1);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(b.Do(base::Background(), {"GET", server.URL("/echo")}).ok());
  EXPECT_EQ(server.Connections(), 2) << "the second client opens its own";
}

}  // namespace
}  // namespace platform::http
