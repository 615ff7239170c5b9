// The HTTP, parallel HTTP and websocket groups driven from the "net" test gene
// built by asc, against an HTTP(S) server and a websocket echo server on
// 127.0.0.1. Suites named Gene* run on the engine and so with the integration
// tests.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/descriptors.h"
#include "base/json.h"
#include "base/testing/peak_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/host/http_request.h"
#include "genemanager/session/host_memory.h"
#include "genemanager/session/ws_pool.h"
#include "genemanager/testing/temp_dir_test.h"
#include "genemanager/testing/test_gene.h"
#include "platform/http/server.h"
#include "platform/http/testing/http_test_server.h"
#include "platform/websocket/testing/echo_server.h"

namespace genemanager {
namespace {

using platform::http::testing::ClosedPort;
using platform::http::testing::QueryEscape;
using platform::http::testing::TestServer;
using platform::websocket::testing::EchoServer;
using schemas::CallParams;

// Runs a real gene against local servers and compares three views of each call: what the gene
// answered, what the host's trace logged and what the servers saw arrive. The enumerators are the
// tool numbers passed to the gene, so their order must match its own. A tool answers in one string
// that the tests cut at a separator: "|" between the fields of a fetch or batch, a line break
// between websocket steps. The fixture builds a fresh gene and server for each test, while the
// host's memory and descriptor bounds belong to the process, so tests that change them set them
// back.
enum NetTool : std::uint32_t { kFetch, kMulti, kWebSocket, kMultiEdges, kMultiCount };

// Empty fields are kept: "a||" gives "a", "" and "", and an empty text gives one empty field. The
// tests rely on it, since an empty field is often the expected answer.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    // On the last field `at` is npos, and the huge count that results is cut by substr to the rest
    // of the text.
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// What the fetch tool answers, field by field.
struct Fetched {
  // The fields stay text, since the gene sends them so: a failed request shows "0" here, and a
  // call that did not succeed shows its "error: " or "failed: " message.
  std::string status;
  std::string headers_told;
  std::string body;
  std::string asked_header;
  std::string all_headers;
  std::string body_base64;
};

class GeneNet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads the built gene from disk; a missing build fails the test here with its reason, before
    // any call is made.
    auto bytes = testing::ReadBuiltGene("net");
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto gene = testing::MakeTestGene(
        *bytes, {.name = "net", .data_space = "net", .root_dir = root_.path()});
    ASSERT_TRUE(gene.ok()) << gene.error().message();
    gene_ = *gene;
  }

  // The tool's data, or "error: ..." / "failed: ..." for a call that did not succeed.
  std::string Call(NetTool tool, const CallParams& params, base::ContextPtr ctx = nullptr) {
    // Without a context of its own the call runs in the gene's, with no trace and no extra
    // permissions.
    auto answer = NewToolExecuteFunc(gene_)(ctx ? ctx : gene_->wasm_context, tool, params);
    if (!answer.ok()) return "error: " + answer.error().message();
    if (!answer->success) return "failed: " + answer->result;
    return answer->data;
  }

  Fetched Fetch(const CallParams& params, const base::ContextPtr& ctx = nullptr) {
    auto f = Split(Call(kFetch, params, ctx), '|');
    // An error text has no separators and would give one field; padding to six keeps the indexing
    // below valid and leaves the rest empty. A body containing "|" would shift the fields after
    // it, so the pages fetched must not have one.
    f.resize(6);
    return {f[0], f[1], f[2], f[3], f[4], f[5]};
  }

  // A context with a trace and, when given, tool metadata.
  base::ContextPtr Traced(const std::shared_ptr<DebugObject>& trace, ToolMetadata metadata = {}) {
    // The trace is shared with the test, which can read its log and call records after the call
    // has ended.
    auto ctx = WithTextValue(gene_->wasm_context, kDebuggerKey, trace);
    return metadata.empty() ? ctx : WithToolMetadata(ctx, std::move(metadata));
  }

  // Denies just the URLs that match a pattern; others stay allowed by default, as the log text
  // expected in the redirect test shows.
  static ToolMetadata Denying(std::vector<std::string> patterns) {
    return {{"permissions", base::Json{{"url_denylist", patterns}}}};
  }

  // Members are destroyed in reverse order, so the server goes first, then the gene, and the
  // directory it was given last.
  testing::TempDir root_;
  schemas::WASMGenePtr gene_;
  TestServer server_;
};

// A body that is not JSON marks the test failed but returns an empty object, so the checks that
// follow report their own mismatches instead of ending the test.
base::Json Echoed(const Fetched& f) {
  auto json = base::ParseJson(f.body);
  EXPECT_TRUE(json.ok()) << f.body;
  return json.ok() ? *json : base::Json::object();
}

TEST_F(GeneNet, RequestsGoOutAsBuiltAndResponsesComeBackThroughExportsAndGetters) {
  // The headers parameter holds one field per line. Names are written in mixed forms on purpose,
  // since the host brings them to canonical form and the echo reports them in lower case.
  auto get = Fetch({{"url", server_.URL("/echo?q=1")},
                    {"headers", "x-custom: one\nAccept: text/plain"},
                    {"want", "content-type"}});
  EXPECT_EQ(get.status, "200");
  base::Json echo = Echoed(get);
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["query"], "q=1");
  EXPECT_EQ(echo["headers"]["x-custom"], "one");
  EXPECT_EQ(echo["headers"]["accept"], "text/plain");
  EXPECT_EQ(get.asked_header, "application/json") << "found under any letter case";
  EXPECT_EQ(get.headers_told, "3") << "Content-Length, Content-Type, X-Served-By";

  // The body has a letter outside ASCII: it is UTF-16 in the gene's string and must reach the
  // server as the same UTF-8 text.
  auto post = Fetch({{"url", server_.URL("/echo")},
                     {"method", "POST"},
                     {"body", "héllo"},
                     {"headers", "Content-Type: text/plain"}});
  echo = Echoed(post);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "héllo");
  EXPECT_EQ(echo["headers"]["content-type"], "text/plain");

  // A byte body of no bytes is still a body.
  auto empty = Fetch({{"url", server_.URL("/echo")}, {"method", "put"}, {"bytes", "true"}});
  // The lower-case method is a valid token, so it goes out unchanged and is not folded to upper
  // case.
  echo = Echoed(empty);
  EXPECT_EQ(echo["method"], "put") << "sent as written";
  EXPECT_EQ(echo["headers"]["content-length"], "0");

  // Values with quotes and a backslash must survive two paths: read singly as they are, and inside
  // the JSON of all headers, where they have to be escaped.
  auto headers = Fetch({{"url", server_.URL("/headers")}, {"want", "etag"}});
  EXPECT_EQ(headers.asked_header, "\"v1\"");
  auto all = base::ParseJson(headers.all_headers);
  ASSERT_TRUE(all.ok()) << headers.all_headers;
  EXPECT_EQ((*all)["Etag"], "\"v1\"") << "canonical names";
  EXPECT_EQ((*all)["X-Quoted"], "say \"hi\" \\ back");
  EXPECT_EQ((*all)["X-Lower-Case"], "yes");
  // Base64 of the seven bytes "headers": two full groups of three and one byte left over, hence
  // the two padding signs.
  EXPECT_EQ(headers.body_base64, "aGVhZGVycw==");
}

TEST_F(GeneNet, ADeniedURLIsAnsweredLocallyAndNeverSent) {
  auto trace = std::make_shared<DebugObject>();
  // With the policy set to deny, every field still looks like an ordinary response, with one
  // header and a body, so a gene needs no special case for a refusal.
  auto f = Fetch({{"url", server_.URL("/echo")}},
                 Traced(trace, {{"permissions", base::Json{{"approval_policy", "deny"}}}}));
  EXPECT_EQ(f.status, "403");
  EXPECT_EQ(f.headers_told, "1");
  EXPECT_EQ(f.body, "HTTP request blocked due to permissions");
  EXPECT_EQ(f.all_headers, R"({"Content-Type":"text/plain"})");
  // The two checks look from both ends: the server received nothing, and the trace has no HTTP
  // call, because nothing was sent.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(trace->HTTPCalls().empty());
  EXPECT_NE(trace->Log().find("(executehttprequest) HTTP request blocked due to permissions: "
                              "@blocked@"),
            std::string::npos)
      << trace->Log();
}

TEST_F(GeneNet, FailuresDeliverStatusZeroAndSayWhatWentWrong) {
  // Each address is chosen to fail without outside help: a port nobody listens on, a host label of
  // 70 characters where DNS allows 63, and a self-signed certificate that no trust store knows.
  const std::string port = std::to_string(ClosedPort());
  const std::string long_label = std::string(70, 'a') + ".test";
  auto cert = platform::websocket::testing::MakeSelfSigned("localhost");
  TestServer tls(platform::http::testing::TLSConfig{cert.cert_pem, cert.key_pem});
  const std::string tls_port = std::to_string(tls.port());
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/", "connection refused by 127.0.0.1:" + port},
      {"http://" + long_label + "/", "could not resolve host " + long_label},
      {tls.URL("/echo", "localhost"),
       "TLS certificate of localhost:" + tls_port + " is not trusted"},
      {"file:///etc/hostname", "unsupported protocol scheme \"file\""},
  };
  for (const Case& c : cases) {
    auto trace = std::make_shared<DebugObject>();
    auto f = Fetch({{"url", c.url}}, Traced(trace));
    // Whatever went wrong, the gene sees the same thing: status 0 and no headers. The cause is for
    // the trace alone.
    EXPECT_EQ(f.status, "0") << c.url;
    EXPECT_EQ(f.headers_told, "0");
    EXPECT_EQ(f.all_headers, "{}");
    const std::string log = trace->Log();
    EXPECT_NE(log.find("(executehttprequest) error: GET " + c.url + ": " + c.error),
              std::string::npos)
        << log;
    // The closing line is logged on failure too, so the log of a failed call still has both ends.
    EXPECT_NE(log.find("(executehttprequest) call end"), std::string::npos);
    // Unlike a blocked request, a failed one is recorded, with status 0 and the same reason as in
    // the log.
    ASSERT_EQ(trace->HTTPCalls().size(), 1u);
    EXPECT_EQ(trace->HTTPCalls()[0].status, 0);
    EXPECT_NE(trace->HTTPCalls()[0].error.find(c.error), std::string::npos);
  }
}

TEST_F(GeneNet, RedirectsPassThePolicyAndLeaveCredentialsAtTheirOrigin) {
  const std::string to_localhost =
      server_.URL("/redirect?to=" + QueryEscape(server_.URL("/echo", "localhost")));
  auto trace = std::make_shared<DebugObject>();
  // The pattern matches only the target, so the first request is allowed and the refusal has to
  // come from the check on the redirect.
  auto refused = Fetch({{"url", to_localhost}}, Traced(trace, Denying({"^http://localhost"})));
  EXPECT_EQ(refused.status, "0");
  // The one request is the redirect itself; a second would mean that the target had been reached.
  EXPECT_EQ(server_.Requests().size(), 1u) << "the denied target was never contacted";
  EXPECT_NE(trace->Log().find("URL blocked by permission (default allow, in denylist): " +
                              server_.URL("/echo", "localhost")),
            std::string::npos)
      << trace->Log();
  EXPECT_NE(trace->Log().find("redirect to " + server_.URL("/echo", "localhost") +
                              " blocked by the URL policy"),
            std::string::npos);

  trace = std::make_shared<DebugObject>();
  // Two kinds of credentials, since both have to be dropped when the host changes.
  const std::string auth = "Authorization: Bearer secret-token\nCookie: c=1";
  auto other = Fetch({{"url", to_localhost}, {"headers", auth}}, Traced(trace));
  base::Json echo = Echoed(other);
  EXPECT_FALSE(echo["headers"].contains("authorization"));
  EXPECT_FALSE(echo["headers"].contains("cookie"));
  // The gene prints its own parameters; the host's lines leave the value out.
  EXPECT_NE(trace->Log().find("(buildhttprequest) call: setheader, Authorization, \n"),
            std::string::npos)
      << trace->Log();
  // Lines the gene printed itself are passed over; every other line of the log must be free of the
  // token.
  for (const auto& line : Split(trace->Log(), '\n'))
    if (line.find("(println)") == std::string::npos)
      EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;

  // The target decodes to "/echo", a path on the same origin, so here the credentials must go
  // along. Without this half, a client that always dropped them would pass.
  auto same = Fetch({{"url", server_.URL("/redirect?to=%2Fecho")}, {"headers", auth}});
  EXPECT_EQ(Echoed(same)["headers"]["authorization"], "Bearer secret-token");
}

TEST_F(GeneNet, ABodyPastTheBoundOrAServerThatNeverAnswersEndsTheCallCleanly) {
  // One byte more than the bound, 104857601, the smallest body that has to fail.
  const std::string past = std::to_string(host::kGeneHTTPMaxBody + 1);
  // The second query pairs ten bytes with a length of 2147483648 and must give the same error, so
  // the length a response declares is enough to refuse it.
  for (const std::string& query : {"bytes=" + past, std::string("bytes=10&length=2147483648")}) {
    auto trace = std::make_shared<DebugObject>();
    auto f = Fetch({{"url", server_.URL("/big?" + query)}}, Traced(trace));
    EXPECT_EQ(f.status, "0") << query;
    // The part that had already arrived is not handed to the gene: a body past the bound is no
    // body at all.
    EXPECT_EQ(f.body, "");
    EXPECT_NE(trace->Log().find(": response body exceeds the limit of " +
                                std::to_string(host::kGeneHTTPMaxBody) + " bytes"),
              std::string::npos)
        << query;
  }

  auto trace = std::make_shared<DebugObject>();
  // 300 milliseconds is far below the 300 seconds of the host's own limit, so it is the call's
  // deadline that ends the request.
  auto [ctx, stop] = base::WithTimeout(Traced(trace), std::chrono::milliseconds(300));
  const std::string answer = Call(kFetch, {{"url", server_.URL("/hang")}}, ctx);
  stop();
  // The request ends with the deadline; the gene may see its status 0 and answer before the
  // deadline's termination reaches it, or be ended by it.
  EXPECT_TRUE(answer.starts_with("error: ") || answer.starts_with("0|")) << answer;
  EXPECT_NE(trace->Log().find("(executehttprequest) error: GET " + server_.URL("/hang") +
                              ": context deadline exceeded"),
            std::string::npos)
      << trace->Log();

  // The gene and the host are fine afterwards.
  EXPECT_EQ(Fetch({{"url", server_.URL("/echo")}}).status, "200");
}

TEST_F(GeneNet, ABatchRunsTenAtATimeAndIsToldInRequestOrder) {
  std::string urls;
  // Twelve requests are two more than may be in flight, so two have to wait until others finish.
  for (int i = 0; i < 12; ++i)
    urls += (i > 0 ? "\n" : "") + server_.URL("/gate?n=10&total=12&i=" + std::to_string(i));
  auto parts = Split(Call(kMulti, {{"urls", urls}}), '|');
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  // These pairs come from the exports, as number and status. They are in request order however the
  // responses came in, since telling starts only after the whole batch is done.
  EXPECT_EQ(parts[0], "0:200,1:200,2:200,3:200,4:200,5:200,6:200,7:200,8:200,9:200,10:200,11:200");
  EXPECT_EQ(parts[2], "200,200,200,200,200,200,200,200,200,200,200,200");
  // Equality checks both sides at once: ten really run together, and an eleventh is never added.
  EXPECT_EQ(server_.MaxInFlight(), 10);
  auto bodies = Split(parts[1], ',');
  EXPECT_EQ(bodies.size(), 12u);
  for (const auto& body : bodies)
    EXPECT_TRUE(body.starts_with("gate ")) << body;

  // A denied URL among allowed ones: answered locally, the others sent.
  auto trace = std::make_shared<DebugObject>();
  // The third URL points at a closed port: had it been sent, its status would be 0, so the 403
  // below can only be the local answer.
  const std::string mixed = server_.URL("/echo") + "\n" + server_.URL("/status?code=404") +
                            "\nhttp://127.0.0.1:" + std::to_string(ClosedPort()) + "/denied";
  parts = Split(Call(kMulti, {{"urls", mixed}}, Traced(trace, Denying({"denied"}))), '|');
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  EXPECT_EQ(parts[0], "0:200,1:404,2:403");
  EXPECT_NE(parts[1].find("status 404,HTTP request blocked due to permissions"), std::string::npos)
      << parts[1];
  // The two records are those for /echo and for the 404; an error status is still a completed
  // call.
  EXPECT_EQ(trace->HTTPCalls().size(), 2u) << "a blocked request gets no record";
}

TEST_F(GeneNet, ABatchRunsAgainUntilClearedAndNumbersOutOfRangeGetNothing) {
  auto trace = std::make_shared<DebugObject>();
  // The gene builds for number 5 in a batch of one, executes twice and then reads after clearing;
  // the log lines below show which step was refused.
  EXPECT_EQ(Call(kMultiEdges, {{"urls", server_.URL("/echo")}}, Traced(trace)), "0|200|0|0|0");
  // Executing keeps the requests, so the server sees the same one twice.
  EXPECT_EQ(server_.Requests().size(), 2u) << "each execution sends the batch again";
  const std::string log = trace->Log();
  // One line for each refusal, plus the end of the clearing. Number 0 is out of bounds as well
  // once the batch has been cleared.
  for (const char* line : {"(buildMultiHTTPRequest) error: requestID 5 exceeds slice length 1",
                           "(wasmHostMultiGetResponseStatus) error: requestID 5 out of bounds",
                           "(executeMultiHTTPRequest) error: no requests to execute",
                           "(wasmHostMultiGetResponseStatus) error: requestID 0 out of bounds",
                           "(wasmHostMultiClearRequests) call end"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(server_.Requests()[0].method, "GET") << "the refused build changed nothing";
}

TEST_F(GeneNet, BatchesPastTheirCountOrBytesAreRefusedAndTheHostStaysSmall) {
  // A thousand numbers are asked for and 256 given, the limit of a batch; those 256 are all sent
  // and answered.
  EXPECT_EQ(Call(kMultiCount, {{"url", server_.URL("/echo")}, {"count", "1000"}}), "256|256|0");

  // Ten bodies of 100 MiB, ten at a time: held whole they would take 1000 MiB.
  auto trace = std::make_shared<DebugObject>();
  // The readings are taken before the large batch starts, so that growth and leftover are measured
  // against this state and not against zero.
  const std::uint64_t held_before = HostMemory().used();
  const bool measured = base::testing::ResetPeakRSS();
  const std::uint64_t before = base::testing::CurrentRSS();
  // Each body is exactly as long as a single response may be, so no request fails by its own
  // length and only the bound of the batch can stop them.
  auto parts =
      Split(Call(kMultiCount, {{"url", server_.URL("/big?bytes=104857600")}, {"count", "10"}},
                 Traced(trace)),
            '|');
  const std::uint64_t grown = base::testing::PeakRSS() - before;
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  EXPECT_EQ(parts[0], "10");
  // 268435456 divided by 104857600 is 2.56, so two whole bodies fit and a third does not. Fewer
  // may finish, because all ten draw on the same bound while they arrive.
  EXPECT_LE(std::stoi(parts[1]), 2) << "no more than the bound's worth is kept";
  EXPECT_NE(trace->Log().find("the responses of the batch take more than 268435456 bytes"),
            std::string::npos);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The 256 MiB bound, a copy of the last body and the test server's own buffers.
  if (measured) EXPECT_LT(grown >> 20, 700u) << "grew by " << (grown >> 20) << " MiB";
#endif
  EXPECT_EQ(HostMemory().used(), held_before) << "the call gave back what it held";
  // A batch after the failed one works as usual, which shows that the refused bodies left nothing
  // counted against it.
  EXPECT_EQ(Call(kMultiCount, {{"url", server_.URL("/echo")}, {"count", "3"}}), "3|3|0");

  // A single response is held within the host's bound for all calls as well.
  base::MemoryBudget& host = HostMemory();
  const std::uint64_t limit = host.limit();
  // Leaves 1000 bytes free in the whole process while the body needs 100000, so the host's bound
  // is reached long before the limit on a single response.
  host.SetLimit(host.used() + 1000);
  trace = std::make_shared<DebugObject>();
  const Fetched f = Fetch({{"url", server_.URL("/big?bytes=100000")}}, Traced(trace));
  // Restored before anything is checked, because the bound is shared by the process and would make
  // later calls fail.
  host.SetLimit(limit);
  EXPECT_EQ(f.status, "0");
  EXPECT_NE(trace->Log().find("host memory bound reached: HTTP response body needs"),
            std::string::npos)
      << trace->Log();
}

// A stand-in for one of the app's own servers (listed as this process's listener), counting the
// requests that reach it.
class OwnServer {
 public:
  // Port 0 lets the system pick a free port. Any request that gets through raises the counter,
  // whatever its path or method.
  OwnServer()
      : server_({.address = "127.0.0.1:0"},
                [this](platform::http::Request&, const platform::http::ResponseWriterPtr& w) {
                  ++reached_;
                  w->Send(200, "text/plain", "a built-in tool ran");
                }) {
    // Listening comes before serving, so the port is known and connections are accepted by the
    // time the constructor returns; the serving loop then runs on a thread of its own.
    EXPECT_TRUE(server_.Listen().ok());
    serving_ = std::async(std::launch::async, [this] { return server_.Serve(); });
  }
  ~OwnServer() {
    (void)server_.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    (void)serving_.get();
  }
  int port() const { return server_.port(); }
  // Atomic because the server's handler writes it while the test reads it from its own thread.
  int reached() const { return reached_.load(); }

 private:
  // Declared before the server, so it is still alive while the server whose handler counts into it
  // is destroyed.
  std::atomic<int> reached_{0};
  platform::http::Server server_;
  std::future<base::Status> serving_;
};

// The app's own listeners are out of a gene's reach by every name and address form of this host
// and through redirects, over single requests, batches and websockets, whatever the gene's
// policy allows: nothing reaches them, so no tool behind them can run. Other servers on this
// host stay reachable.
TEST_F(GeneNet, TheAppsOwnServersAreOutOfReach) {
  const OwnServer own;
  const std::string port = std::to_string(own.port());
  const std::string refused = "connection to this application's own server refused";
  const std::vector<std::string> hosts = {"127.0.0.1",       "localhost", "[::1]",
                                          "127.1",           "0.0.0.0",   "2130706433",
                                          "[::ffff:7f00:1]", "127.0.0.2"};
  // Collects the same URLs as the single requests, so that the batch further down is tried with
  // every spelling too.
  std::string batch;
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const std::string url = "http://" + host + ":" + port + "/mcp";
    batch += (batch.empty() ? "" : "\n") + url;
    auto trace = std::make_shared<DebugObject>();
    auto f = Fetch({{"url", url}, {"method", "POST"}, {"body", "{}"}}, Traced(trace));
    // The refusal looks like any failed connection to the gene; the log check below makes sure it
    // failed for this reason and not because nothing answered.
    EXPECT_EQ(f.status, "0");
    EXPECT_NE(trace->Log().find(refused), std::string::npos) << trace->Log();
    // The script has two steps, a connect and a query for the error. The first answers with an
    // empty id, the second with the reason.
    auto ws = Split(Call(kWebSocket, {{"steps", "connect ws://" + host + ":" + port + "/\nerror"}}),
                    '\n');
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws[0], "");
    EXPECT_EQ(ws[1], "failed to connect: connect: " + refused);
  }
  auto parts = Split(Call(kMulti, {{"urls", batch}}), '|');
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  // One zero for each of the eight spellings: a refusal does not stop the other requests of the
  // batch.
  EXPECT_EQ(parts[2], "0,0,0,0,0,0,0,0");

  // A redirect from a server that may be reached, and that server itself.
  const std::string own_url = "http://localhost:" + port + "/mcp";
  auto trace = std::make_shared<DebugObject>();
  // Code 307 keeps the method and body of the request, so a POST could be carried to the target if
  // the check covered only the first address.
  auto redirected =
      Fetch({{"url", server_.URL("/redirect?code=307&to=" + QueryEscape(own_url))}}, Traced(trace));
  EXPECT_EQ(redirected.status, "0");
  EXPECT_NE(trace->Log().find(refused), std::string::npos) << trace->Log();
  // The same machine on another port still answers, so it is the listener that is refused and not
  // loopback as a whole.
  EXPECT_EQ(Fetch({{"url", server_.URL("/status?code=204")}}).status, "204");

  // The final word comes from the server: whatever the logs say, no request got to it.
  EXPECT_EQ(own.reached(), 0);
}

// As on many desktops, a proxy of this machine is in the environment and the app runs in a UTF-8
// locale, in which the HTTP library converts international spellings of a host to its name
// before it sends. No spelling of this host reaches the app's own server by that proxy, first or
// after a redirect, nor by a Host header of the gene's; other requests still go by the proxy.
TEST_F(GeneNet, TheAppsOwnServersAreOutOfReachByAProxyUnderAnySpelling) {
  const OwnServer own;
  TestServer proxy;
  // Stays in scope for the whole test, so that all requests below run with the proxy in the
  // environment.
  const platform::http::testing::ProxiedDesktopEnvironment desktop(proxy.URL(""));
  const std::string port = std::to_string(own.port());
  const std::string refused = "connection to this application's own server refused";
  struct Case {
    std::string url;
    std::string headers;
  };
  // A circled letter, full-width letters and full-width digits, which international host name
  // rules map to plain ASCII. The last case has a harmless URL and puts the spelling into its Host
  // header.
  const std::vector<Case> cases = {
      {"http://ⓛocalhost:" + port + "/mcp", ""},
      {"http://ＬＯＣＡＬＨＯＳＴ:" + port + "/mcp", ""},
      {"http://１２７.０.０.１:" + port + "/mcp", ""},
      {server_.URL("/redirect?code=307&to=" +
                   QueryEscape("http://ＬＯＣＡＬＨＯＳＴ:" + port + "/mcp")),
       ""},
      // Refused before any connection; the proxy on loopback would carry it otherwise.
      {"http://192.0.2.1:" + port + "/mcp", "Host: ⓛocalhost:" + port},
  };
  std::string batch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.headers);
    // The case with a Host header is left out, since the batch is sent without headers. That
    // leaves four URLs, and so the four zeros expected below.
    if (c.headers.empty()) batch += (batch.empty() ? "" : "\n") + c.url;
    auto trace = std::make_shared<DebugObject>();
    auto f = Fetch({{"url", c.url}, {"method", "POST"}, {"body", "{}"}, {"headers", c.headers}},
                   Traced(trace));
    EXPECT_EQ(f.status, "0");
    EXPECT_NE(trace->Log().find(refused), std::string::npos) << trace->Log();
  }
  auto parts = Split(Call(kMulti, {{"urls", batch}}), '|');
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  EXPECT_EQ(parts[2], "0,0,0,0");
  // Not even a connection to the proxy is opened: the refusal comes before it, so the proxy never
  // learns the target.
  EXPECT_EQ(proxy.Connections(), 0);

  // The proxy on loopback carries it: nothing dials that address or looks it up.
  const std::string elsewhere = "http://192.0.2.1:" + port + "/elsewhere";
  proxy.SetAnswer(elsewhere, 200, "from the proxy");
  // Proves that the proxy is in use. Without it, the zero connections above could also mean that
  // the environment had no effect.
  const Fetched f = Fetch({{"url", elsewhere}});
  EXPECT_EQ(f.status, "200");
  EXPECT_EQ(f.body, "from the proxy");

  EXPECT_EQ(own.reached(), 0);
}

// No proxy variable at all, and a forwarder on this machine, as desktops and developer tools run
// one, that goes where a request's headers say. A gene that addresses it directly can lead it to
// the app's own server by no header, first or after a redirect, alone, in a batch or in a
// websocket handshake, nor ask it for a tunnel; what it asks for elsewhere it still gets.
TEST_F(GeneNet, AForwarderOfThisMachineIsNeverSteeredToTheAppsOwnServer) {
  const OwnServer own;
  // An ordinary test server in the part of the forwarder: it goes nowhere itself, and its
  // connection count tells whether a request was let out.
  TestServer forwarder;
  const std::string port = std::to_string(own.port());
  const std::string refused = "connection to this application's own server refused";
  const std::string at_forwarder = forwarder.URL("/mcp");
  // The method defaults to POST so that only the CONNECT case has to name one.
  struct Case {
    std::string url;
    std::string headers;
    std::string method = "POST";
  };
  // The URL names the forwarder each time, and that address is allowed. What has to be refused is
  // the rest of the request: Host in two spellings, a forwarding header, and CONNECT, the method
  // that asks for a tunnel. The last case brings its Host header along through a redirect.
  const std::vector<Case> cases = {
      {at_forwarder, "Host: localhost:" + port},
      {at_forwarder, "Host: ⓛocalhost:" + port},
      {at_forwarder, "X-Forwarded-Host: 127.0.0.1:" + port},
      {at_forwarder, "", "CONNECT"},
      {server_.URL("/redirect?code=307&to=" + QueryEscape(at_forwarder)),
       "Host: 127.0.0.1:" + std::to_string(server_.port())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url + " " + c.headers);
    auto trace = std::make_shared<DebugObject>();
    auto f = Fetch({{"url", c.url}, {"method", c.method}, {"body", "{}"}, {"headers", c.headers}},
                   Traced(trace));
    EXPECT_EQ(f.status, "0");
    EXPECT_NE(trace->Log().find(refused), std::string::npos) << trace->Log();
  }
  // The headers go to both requests of the batch, this time with the IPv6 form of loopback, and
  // each has to be refused by itself.
  auto parts = Split(Call(kMulti, {{"urls", at_forwarder + "\n" + at_forwarder},
                                   {"headers", "Host: [::1]:" + port}}),
                     '|');
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  EXPECT_EQ(parts[2], "0,0");
  // The header step stages Host for connecth, so a handshake is checked like a plain request.
  // Three steps give three lines; the reason is in the last.
  auto ws = Split(
      Call(kWebSocket, {{"steps", "header Host localhost:" + port + "\nconnecth ws://127.0.0.1:" +
                                      std::to_string(forwarder.port()) + "/mcp\nerror"}}),
      '\n');
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_EQ(ws[1], "");
  EXPECT_TRUE(ws[2].starts_with("failed to connect: websocket handshake: " + refused)) << ws[2];
  // Counted over every attempt above, single, redirected, in a batch and by websocket: none came
  // as far as opening a connection.
  EXPECT_EQ(forwarder.Connections(), 0);

  // A host elsewhere is the forwarder's to reach: it answers for it itself, so nothing dials or
  // looks up that address.
  forwarder.SetAnswer("/outside", 200, "answered by the forwarder");
  const Fetched f = Fetch({{"url", forwarder.URL("/outside")},
                           {"method", "POST"},
                           {"headers", "Host: 192.0.2.1:" + port}});
  EXPECT_EQ(f.status, "200");
  EXPECT_EQ(f.body, "answered by the forwarder");
  // The same allowed target once more through the batch, whose requests have to keep a Host header
  // that names another machine.
  parts = Split(Call(kMulti, {{"urls", forwarder.URL("/outside")}, {"headers", "Host: 192.0.2.1"}}),
                '|');
  ASSERT_EQ(parts.size(), 3u) << parts[0];
  EXPECT_EQ(parts[2], "200");
  // One request came from the fetch and one from the batch; all those refused before left no trace
  // here. The second shows that the gene's Host header arrived unchanged.
  ASSERT_EQ(forwarder.Requests().size(), 2u);
  EXPECT_EQ(forwarder.Requests()[1].headers["host"], "192.0.2.1");

  EXPECT_EQ(own.reached(), 0);
}

class GeneNetWebSocket : public GeneNet {
 protected:
  // Takes one step per line and gives one answer per line, so out[i] belongs to step i, counted
  // from 0. Steps without a result still yield an empty line.
  std::vector<std::string> Steps(const std::string& steps, const base::ContextPtr& ctx = nullptr) {
    return Split(Call(kWebSocket, {{"steps", steps}}, ctx), '\n');
  }
  // The session id is what makes connections outlive a call; without it they end with the call
  // that opened them.
  base::ContextPtr InSession(const std::string& session) {
    return WithToolMetadata(gene_->wasm_context, {{"session_id", session}});
  }

  EchoServer echo_;
};

TEST_F(GeneNetWebSocket, ConnectsPastTheDescriptorBudgetFailAndTheNextCallIsServed) {
  // Room for three against five connects, so the fourth and fifth have to fail while the first
  // three stay open.
  base::testing::SetOutboundDescriptorRoom(3);
  std::string steps;
  for (int i = 0; i < 5; ++i)
    steps += "connect " + echo_.URL() + "\n";
  steps += "error";
  const auto out = Steps(steps);
  ASSERT_EQ(out.size(), 6u);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(out[static_cast<std::size_t>(i)].starts_with("ws_")) << out[i];
  EXPECT_EQ(out[3], "") << "no connection";
  EXPECT_EQ(out[4], "");
  // The error step reports the last failure in words, so running out of descriptors can be told
  // from a server that refuses.
  EXPECT_NE(out[5].find("no file descriptor left"), std::string::npos) << out[5];
  // The call's connections went with it: the next call has its descriptors.
  EXPECT_EQ(Fetch({{"url", server_.URL("/echo")}}).status, "200");
  base::testing::SetDescriptorBudget(0);
}

TEST_F(GeneNetWebSocket, AMessageOfACallPastTheHostsMemoryBoundFailsItsReceiveAlone) {
  base::MemoryBudget& host = HostMemory();
  const std::uint64_t limit = host.limit();
  const std::uint64_t held_before = host.used();
  // Other calls hold all but 100 000 bytes of the bound.
  host.SetLimit(host.used() + 100000);
  // The first message of 50000 bytes fits into the 100000 left, the second of 200000 does not.
  // Both go over one connection, so the only thing that differs is the size.
  const auto out = Steps("connect " + echo_.URL() + "\nsend flood 1 50000\nrecv 5000\n" +
                         "send flood 1 200000\nrecv 5000\nerror\nstate");
  // Set back before the first assertion, which could end the test and leave the small bound to the
  // tests after it.
  host.SetLimit(limit);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_TRUE(out[2].starts_with(R"({"type":2,"data":")")) << "what fits is read";
  EXPECT_EQ(out[4], "");
  EXPECT_TRUE(
      out[5].starts_with("receive failed: host memory bound reached: websocket message needs "))
      << out[5];
  EXPECT_EQ(out[6], "3") << "the connection cannot be read past the message";
  EXPECT_EQ(host.used(), held_before) << "the call gave back what it held";
}

TEST_F(GeneNetWebSocket, TextAndBinaryEchoAndCloseCodesWithReasons) {
  // Eleven steps, so eleven answers. State follows the usual websocket numbers, in which 1 is open
  // and 3 is closed.
  auto out = Steps("connect " + echo_.URL() +
                   "\nsend hello\nrecv 5000\nsendbin aGk=\nrecv 5000\nping\nstate\nerror"
                   "\nclose 4000 bye\nstate\nerror");
  ASSERT_EQ(out.size(), 11u);
  EXPECT_TRUE(out[0].starts_with("ws_")) << out[0];
  EXPECT_EQ(out[1], "1");
  // Type 1 is a text message and type 2 a binary one, as in the websocket protocol's own frame
  // codes.
  EXPECT_EQ(out[2], R"({"type":1,"data":"hello","binary":false})");
  EXPECT_EQ(out[4], R"({"type":2,"data":"aGk=","binary":true})") << "the text's bytes, not decoded";
  EXPECT_EQ(out[5], "1");
  EXPECT_EQ(out[6], "1");
  EXPECT_EQ(out[7], "");
  EXPECT_EQ(out[8], "1");
  EXPECT_EQ(out[9], "3");
  // The close frame reaches the server on another thread, so the test waits for it instead of
  // reading the events at once. Codes from 4000 on are free for applications, and the code and
  // reason must arrive as given.
  ASSERT_TRUE(echo_.WaitFor([](const auto& e) { return !e.closes.empty(); }));
  EXPECT_EQ(echo_.events().closes[0].code, 4000);
  EXPECT_EQ(echo_.events().closes[0].reason, "bye");

  // The server closing: normally, then with another code.
  out = Steps("connect " + echo_.URL() + "\nsend close 1000 done\nrecv 5000\nerror\nsend x\nerror");
  EXPECT_EQ(out[2], "");
  EXPECT_EQ(out[3], "connection closed by server");
  EXPECT_EQ(out[4], "0");
  EXPECT_EQ(out[5], "connection not open");
  // Code 4001 is not a normal end, so the message says unexpected although the server closed in
  // good order; the connection counts as closed either way.
  out = Steps("connect " + echo_.URL() + "\nsend close 4001 odd\nrecv 5000\nerror\nstate");
  EXPECT_TRUE(out[3].starts_with("connection closed unexpectedly: ")) << out[3];
  EXPECT_EQ(out[4], "3");
}

TEST_F(GeneNetWebSocket, RefusedConnectionsSayWhy) {
  // Refused by the policy before connecting, and the message differs from those of the network
  // failures below.
  auto out = Steps("connect " + echo_.URL() + "\nerror",
                   WithToolMetadata(gene_->wasm_context,
                                    {{"permissions", base::Json{{"approval_policy", "deny"}}}}));
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], "WebSocket connection blocked by permission policy: " + echo_.URL());
  // Here the server answers, but with 403 instead of an upgrade, so the message can give the HTTP
  // status. With a closed port there is no status to give.
  out = Steps("connect " + echo_.URL("/forbidden") + "\nerror");
  EXPECT_TRUE(out[1].starts_with("failed to connect (HTTP 403): ")) << out[1];
  out = Steps("connect ws://127.0.0.1:" + std::to_string(ClosedPort()) + "/\nerror");
  EXPECT_TRUE(out[1].starts_with("failed to connect: ")) << out[1];
  // Covers all three attempts: none of them became a websocket on the server.
  EXPECT_EQ(echo_.events().upgrades, 0);
}

TEST_F(GeneNetWebSocket, StagedHeadersGoWithTheHandshakeAndPerCallConnectionsEndWithTheCall) {
  // The two header steps name the same field in different letter case, and the later value has to
  // win. Nothing has been sent before the first receive, so its 50 milliseconds must run out.
  auto out = Steps("header x-token abc\nheader X-TOKEN def\nconnect " + echo_.URL() +
                   "\nconnecth " + echo_.URL() + "\nrecv 50\nerror\nsend still\nrecv 5000");
  EXPECT_EQ(out[5], "receive failed: websocket read deadline exceeded");
  EXPECT_EQ(out[7], R"({"type":1,"data":"still","binary":false})") << "usable after a time-out";
  // Seen from the server's last handshake, which is that of connecth, the step that uses the
  // staged headers.
  EXPECT_EQ(echo_.events().last_headers["X-Token"], "def");
  // Neither connection was closed by the gene: the end of the call closed both.
  ASSERT_TRUE(echo_.WaitFor([](const auto& e) { return e.closes.size() == 2; }));
  for (const auto& close : echo_.events().closes) {
    // A connection that the host ends for the gene still closes properly, with the normal code and
    // a reason that says who did it.
    EXPECT_EQ(close.code, 1000);
    EXPECT_EQ(close.reason, "gene execution ended");
  }
}

TEST_F(GeneNetWebSocket, APooledConnectionServesLaterCallsOfItsSessionUntilTheSessionEnds) {
  const auto session = InSession("net-session-1");
  // Sends without receiving, so the echo is still unread when this call ends and has to wait for
  // the next one.
  auto first = Steps("connect " + echo_.URL() + "\nsend across calls", session);
  const std::string id = first[0];
  // The prefix differs from the "ws_" of a connection that belongs to one call, so an id shows
  // which kind it is.
  ASSERT_TRUE(id.starts_with("wsp_")) << id;
  EXPECT_EQ(first[1], "1");

  // A new call takes up the connection by its id alone. Its first receive gets the message sent in
  // the earlier call, its second the one sent just now.
  auto second = Steps("use " + id + "\nrecv 5000\nsend again\nrecv 5000\nstate", session);
  EXPECT_EQ(second[1], R"({"type":1,"data":"across calls","binary":false})");
  EXPECT_EQ(second[3], R"({"type":1,"data":"again","binary":false})");
  EXPECT_EQ(second[4], "1");
  EXPECT_TRUE(echo_.events().closes.empty()) << "the end of a call leaves it open";

  // Another session cannot reach it.
  auto stranger = Steps("use " + id + "\nstate\nsend x\nerror", InSession("net-session-2"));
  // The id is right but the session is not, so the state reads as closed and a send finds nothing,
  // though the connection is open for its owner.
  EXPECT_EQ(stranger[1], "3");
  EXPECT_EQ(stranger[3], "pooled connection not found or closed");

  // Ending the session is what closes a pooled connection. The server sees a normal close with a
  // reason of its own, unlike the one at the end of a call.
  SessionWSPool().EvictSession("net-session-1");
  ASSERT_TRUE(echo_.WaitFor([](const auto& e) { return !e.closes.empty(); }));
  EXPECT_EQ(echo_.events().closes[0].code, 1000);
  EXPECT_EQ(echo_.events().closes[0].reason, "session pool cleanup");
  // The owner now gets the same answers as the other session did, so an id that has ended and one
  // that belongs to someone else look alike.
  auto after = Steps("use " + id + "\nstate\nsend x\nerror", session);
  EXPECT_EQ(after[1], "3");
  EXPECT_EQ(after[3], "pooled connection not found or closed");
}

}  // namespace
}  // namespace genemanager
