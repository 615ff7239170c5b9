// Servers on loopback, driven with raw HTTP as MCP clients and browsers would.
#include "mcpservermanager/mcp_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "mcpservermanager/session_ids.h"
#include "platform/http/testing/test_client.h"
#include "platform/mcp/client.h"

namespace mcpservermanager {
namespace {

using base::Json;
using platform::http::Headers;
using platform::http::testing::Fetch;
using platform::http::testing::Stream;
namespace mcp = platform::mcp;

// Each call makes a pool of its own, so no two servers built here share workers. The two threads
// get a stack size of 1 << 21, which is 2,097,152.
mcp::ServerOptions EngineOptions() {
  mcp::ServerOptions o;
  o.pool = std::make_shared<mcp::WorkerPool>(
      mcp::WorkerPoolOptions{.threads = 2, .stack_size = 1 << 21});
  return o;
}

void AddEcho(mcp::Server& engine) {
  engine.AddTool(
      mcp::Tool{.name = "echo"},
      [](const mcp::RequestContext&, const Json& args) -> base::Result<mcp::CallToolResult> {
        mcp::CallToolResult r;
        // A call without "text" is answered with an empty text rather than an error.
        r.content.push_back(mcp::TextContent(args.value("text", "")));
        return r;
      });
}

// A server listening on a free port of 127.0.0.1, served on a background thread.
class Running {
 public:
  // `max_sessions` also puts the sessions' idle measure on the test's clock.
  explicit Running(int type, std::string address = "127.0.0.1:0",
                   std::optional<HeaderMap> headers = std::nullopt,
                   std::optional<std::size_t> max_sessions = std::nullopt) {
    ServerEnvironment env;
    // The session ids live in a cache that runs on the manual clock, so they expire when a test
    // calls Advance and not as real time passes.
    env.cache = &cache;
    env.heartbeat = std::chrono::milliseconds(0);
    mcp::ServerOptions engine = EngineOptions();
    // Without a bound the server keeps the default of 10000 sessions and the engine its own
    // timers. With one, idleness counts from one minute on `clock`: advancing 10 seconds leaves a
    // session in use, advancing two minutes makes it replaceable.
    if (max_sessions) {
      env.max_sessions = *max_sessions;
      env.session_idle = std::chrono::minutes(1);
      engine.timers = &clock;
    }
    auto s = NewServer(type, "test", "v1", std::move(address), std::move(headers),
                       std::move(engine), env);
    EXPECT_TRUE(s.ok());
    server = std::move(*s);
    // The tool is added before the server listens, so the first client already finds it in the
    // tool list.
    AddEcho(server->engine());
    Start();
  }
  // Stop has to come before Wait: ServeListening returns once the server is stopped, so waiting
  // first would block. Both results are dropped, because a server that was stopped ends with an
  // error as a matter of course.
  ~Running() {
    (void)server->Stop();
    (void)Wait();
  }
  // Listening happens on the calling thread, so when this returns the port is known and clients
  // can connect even if the serving thread has not run yet. The lifecycle test calls it a second
  // time, after Stop, Wait and configureHTTPServer.
  void Start() {
    EXPECT_TRUE(server->Listen().ok());
    port = server->ListeningPort();
    // Serves the listener opened above and never configures a fresh one: a Stop from the
    // destructor that comes before this thread runs would otherwise be followed by a new
    // server that nobody stops.
    serving_ = std::async(std::launch::async, [this] { return server->ServeListening(); });
  }
  // get() empties the future, so a second call finds it invalid and returns Ok. That lets a test
  // collect the serving status itself and leave the destructor's own Wait harmless.
  base::Status Wait() { return serving_.valid() ? serving_.get() : base::Ok(); }

  // Declared ahead of the cache and the server, which both refer to it. Members are destroyed in
  // reverse order, so the clock outlives its users; keep this order.
  base::ManualTimers clock;
  cachemanager::ExpiringCache cache{clock};
  std::unique_ptr<MCPServer> server;
  int port = 0;

 private:
  // Comes from std::async, so destroying or overwriting it while the server still serves would
  // block until that ends. Call Stop and Wait before starting again.
  std::future<base::Status> serving_;
};

// An empty session leaves the header out altogether instead of sending it empty, which is how the
// tests make a handshake or a request that belongs to no session.
Headers McpHeaders(const std::string& session = "") {
  Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("Accept", "application/json, text/event-stream");
  if (!session.empty()) h.Add("Mcp-Session-Id", session);
  return h;
}

// The version is a parameter so that a test can ask for an older protocol and recognise it in the
// answer, as the SSE test does.
std::string InitializeBody(const std::string& version = "2025-11-25") {
  return mcp::MakeRequest(1, "initialize",
                          {{"protocolVersion", version},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "curl"}, {"version", "1"}}}})
      .dump();
}

// The JSON messages of an event-stream body.
std::vector<Json> Events(const std::string& body) {
  std::vector<Json> out;
  std::size_t pos = 0;
  // Relies on each message standing on one "data: " line that ends in a newline. The search goes
  // on from that newline, so the same characters inside a message do not count as another event.
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    const std::size_t end = body.find('\n', pos);
    // 6 is the length of "data: ". For "data: {}\n" pos is 0 and end is 8, so two characters are
    // taken from index 6, giving "{}".
    out.push_back(Json::parse(body.substr(pos + 6, end - pos - 6)));
    pos = end;
  }
  return out;
}

// Performs the first step of the handshake and returns the session id, or an empty string when the
// answer carries none. The "initialized" notification is not sent; the tests use the session
// straight away.
std::string Initialize(int port) {
  auto r = Fetch(port, "POST", "/mcp", McpHeaders(), InitializeBody());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  return r->headers.Get("Mcp-Session-Id").value_or("");
}

TEST(NewServerTest, TypesAndHeaders) {
  EXPECT_EQ(
      NewServer(999, "x", "v1", "localhost:0", std::nullopt, EngineOptions()).error().message(),
      "unknown MCP server type");
  auto stdio = NewServer(ServerTypeStdIO, "x", "v1", "", std::nullopt, EngineOptions());
  ASSERT_TRUE(stdio.ok());
  EXPECT_FALSE((*stdio)->HasHTTPServer());
  EXPECT_EQ((*stdio)->AccessHeaders(), DefaultAccessHeaders());
  // An empty map counts as no map: the defaults stay in force rather than leaving the server
  // without CORS headers.
  auto empty = NewServer(ServerTypeSSE, "x", "v1", "localhost:0", HeaderMap{}, EngineOptions());
  EXPECT_EQ((*empty)->AccessHeaders(), DefaultAccessHeaders());
  EXPECT_TRUE((*empty)->HasHTTPServer());
  // Own headers replace the defaults instead of being merged with them, and AccessHeaders gives
  // the names back as they were written, here in lower case.
  HeaderMap own = {{"x-custom", "1"}};
  auto custom = NewServer(ServerTypeStreamableHTTP, "x", "v1", "localhost:0", own, EngineOptions());
  EXPECT_EQ((*custom)->AccessHeaders(), own);
  EXPECT_EQ((*custom)->engine().options().info.name, "x");
}

TEST(StatisticsTest, AveragesWholeMilliseconds) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // 1,700,000,000 seconds after the epoch is 2023-11-14 22:13:20 UTC. The extra 500 ns show that
  // the fraction is written without trailing zeros: .0000005, not .000000500.
  const auto now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) + nanoseconds(500);
  Json s = Json::object();
  RecordRequest(s, milliseconds(10), now);
  EXPECT_EQ(s["total_requests"], 1);
  EXPECT_EQ(s["average_response_ms"], 10.0);
  EXPECT_EQ(s["last_request"], "2023-11-14T22:13:20.0000005Z");
  // The average is carried on from the stored values: (10 * 1 + 20) / 2 = 15.
  RecordRequest(s, milliseconds(20), now);
  EXPECT_EQ(s["average_response_ms"], 15.0);
  Json t = Json::object();
  // One nanosecond short of a millisecond: the time is cut to whole milliseconds, not rounded, so
  // it adds 0 to the average.
  RecordRequest(t, nanoseconds(999'999), now);
  EXPECT_EQ(t["average_response_ms"], 0.0);
  // Set to zeros by whoever starts the server; the counting goes on from there.
  Json z = {{"total_requests", 0}, {"total_errors", 0}, {"average_response_ms", 0.0}};
  // Counting starts from the zeros, and a key that has nothing to do with requests, such as
  // "total_errors", is left as it was.
  RecordRequest(z, milliseconds(4), now);
  EXPECT_EQ(z["total_requests"], 1);
  EXPECT_EQ(z["total_errors"], 0);
}

TEST(StatisticsTest, TalliedRequestsAddUpAsOneByOne) {
  using std::chrono::milliseconds;
  const auto early = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const auto late = early + std::chrono::seconds(1);
  // Two requests averaging 3 ms stand for 6 ms in all. The three below add 7 + 12 + 5 = 24 ms, so
  // both ways must arrive at 30 / 5 = 6.
  Json one_by_one = {{"total_requests", 2}, {"average_response_ms", 3.0}};
  Json tallied = one_by_one;
  RequestTally tally;
  // The latest time comes first on purpose: a tally that simply kept the time of its last Add
  // would end up with `early`.
  for (const auto& [ms, at] : {std::pair{milliseconds(7), late}, std::pair{milliseconds(12), early},
                               std::pair{milliseconds(5), early}}) {
    RecordRequest(one_by_one, ms, at);
    tally.Add(ms, at);
  }
  AddRequests(tallied, tally);
  EXPECT_EQ(tallied["total_requests"], 5);
  // Compared with a tolerance because adding one by one passes through averages such as 13 / 3
  // that a double cannot hold exactly.
  EXPECT_DOUBLE_EQ(tallied["average_response_ms"].get<double>(), 6.0);
  EXPECT_DOUBLE_EQ(one_by_one["average_response_ms"].get<double>(), 6.0);
  // The latest answer, not the last one added.
  EXPECT_EQ(tallied["last_request"], "2023-11-14T22:13:21Z");
  Json untouched = Json::object();
  // An empty tally must not create any keys. Reading the statistics adds whatever is tallied, and
  // a server that has counted nothing should still report no "total_requests".
  AddRequests(untouched, RequestTally{});
  EXPECT_TRUE(untouched.empty());
}

TEST(StatisticsTest, HeaderNamesAreCanonical) {
  // The first letter and each letter after a hyphen become upper case and the rest lower case. The
  // rule is purely mechanical, hence "Etag" below and not the usual "ETag".
  EXPECT_EQ(CanonicalHeaderName("access-control-allow-origin"), "Access-Control-Allow-Origin");
  EXPECT_EQ(CanonicalHeaderName("X-CUSTOM"), "X-Custom");
  EXPECT_EQ(CanonicalHeaderName("etag"), "Etag");
}

TEST(RequestWrapperTest, PreflightGetsCorsHeadersAndIsNotCounted) {
  Running s(ServerTypeStreamableHTTP);
  Headers h;
  h.Add("Origin", "http://localhost:5173");
  // The path belongs to no transport route, yet the answer is 200: the request wrapper deals with
  // a preflight itself, before any routing.
  auto r = Fetch(s.port, "OPTIONS", "/any/path", h);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r->headers.Get("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE");
  EXPECT_EQ(r->headers.Get("Access-Control-Allow-Headers"), "*");
  // The key must be missing, not zero, since it first appears when a request is counted.
  EXPECT_FALSE(s.server->Statistics().contains("total_requests"));
}

// A request is counted once its response has ended, which can be a moment after the client
// has read it: waits (bounded) until `at_least` are counted, then gives the count.
std::int64_t CountedRequests(const MCPServer& server, std::int64_t at_least) {
  // Uses the real steady clock, because the manual clock of Running does not move by itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto stats = server.Statistics();
    // The typed zero covers the time before the first counted request, when the key does not
    // exist, and makes value() return a 64-bit integer.
    const std::int64_t n = stats.value("total_requests", std::int64_t{0});
    // On a timeout the count reached so far is returned, so the caller's comparison fails and
    // shows that number instead of hanging.
    if (n >= at_least || std::chrono::steady_clock::now() > deadline) return n;
    std::this_thread::yield();
  }
}

TEST(RequestWrapperTest, ForeignOriginsAreRefusedLoopbackAndNoneServed) {
  Running s(ServerTypeStreamableHTTP);
  struct Case {
    const char* origin;
    int status;
  };
  // The second origin begins with "localhost" but is another host, so comparing a prefix would let
  // it in. The loopback origins pass with ports that are not the server's own, and the empty
  // string stands for sending no Origin header.
  for (const Case& c :
       {Case{"http://evil.example", 403}, Case{"http://localhost.evil.example:80", 403},
        Case{"http://127.0.0.1:3000", 200}, Case{"http://[::1]:8080", 200}, Case{"", 200}}) {
    Headers h = McpHeaders();
    if (*c.origin) h.Add("Origin", c.origin);
    auto r = Fetch(s.port, "POST", "/mcp", h, InitializeBody());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, c.status) << c.origin;
    // A refused answer carries no CORS headers either, so a browser does not hand it to the page
    // that asked.
    EXPECT_EQ(r->headers.Has("Access-Control-Allow-Origin"), c.status == 200) << c.origin;
    auto pre = Fetch(s.port, "OPTIONS", "/mcp", h);
    EXPECT_EQ(pre->status, c.status) << c.origin;
  }
  // Five POSTs and five preflights were sent. Only the three POSTs answered with 200 count;
  // refusals and preflights do not.
  EXPECT_EQ(CountedRequests(*s.server, 3), 3);
}

// A loopback server answers only to loopback names: a page whose name was rebound to
// 127.0.0.1 sends its own name as the Host, with or without an Origin.
TEST(RequestWrapperTest, ForeignHostNamesAreRefusedOnALoopbackBind) {
  Running s(ServerTypeStreamableHTTP);
  struct Case {
    const char* host;
    int status;
  };
  // The name is compared without its port and regardless of case: "LOCALHOST:1" passes although
  // the server listens on another port, while a name that merely starts with "localhost" is
  // refused.
  for (const Case& c : {Case{"evil.example", 403}, Case{"evil.example:42600", 403},
                        Case{"localhost.evil.example", 403}, Case{"localhost", 200},
                        Case{"LOCALHOST:1", 200}, Case{"[::1]:42600", 200}}) {
    Headers h = McpHeaders();
    h.Add("Host", c.host);
    auto r = Fetch(s.port, "POST", "/mcp", h, InitializeBody());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, c.status) << c.host;
    // The body is a valid handshake, so a missing session id shows that the refused request did
    // not open a session.
    EXPECT_EQ(r->headers.Has("Mcp-Session-Id"), c.status == 200) << c.host;
  }
}

// A proxy that relayed a request marks it; MCP clients reach the server directly and never do.
// Whatever route led a relayed request here, it runs nothing, and its preflight is refused too.
TEST(RequestWrapperTest, RequestsAProxyRelayedAreRefusedAndSayWhy) {
  Running s(ServerTypeStreamableHTTP);
  // The values name nothing but loopback or the proxy itself: it is the presence of the header
  // that refuses the request. "forwarded" is sent in lower case to show that the match ignores
  // case and that the message uses the canonical name.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Via", "1.1 tinyproxy (tinyproxy/1.11.1)"},
           {"forwarded", "for=127.0.0.1;host=localhost"},
           {"X-Forwarded-For", "127.0.0.1"}}) {
    SCOPED_TRACE(name);
    Headers h = McpHeaders();
    h.Add(name, value);
    for (const char* method : {"POST", "OPTIONS"}) {
      auto r = Fetch(s.port, method, "/mcp", h, InitializeBody());
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->status, 403) << method;
      EXPECT_EQ(r->body, "Forbidden: requests relayed by a proxy are not served (" +
                             CanonicalHeaderName(name) +
                             " header); connect to the server directly\n");
    }
  }
  // Three headers with two methods make six refused requests. Any of the POSTs, had it got
  // through, would have left a session behind.
  EXPECT_EQ(s.server->engine().SessionCount(), 0u);
  auto direct = Fetch(s.port, "POST", "/mcp", McpHeaders(), InitializeBody());
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->status, 200);
}

TEST(StreamableHttpTest, ASessionFromHandshakeToDelete) {
  Running s(ServerTypeStreamableHTTP);
  std::vector<std::string> ended;
  std::mutex mu;
  // The hook is registered apart from any server and holds references to `ended` and `mu`, so it
  // must be removed before they go out of scope. It may run on a server thread, hence the lock.
  const auto hook = AddSessionEndedHook([&](const std::string& id) {
    std::lock_guard lock(mu);
    ended.push_back(id);
  });

  auto init = Fetch(s.port, "POST", "/mcp", McpHeaders(), InitializeBody());
  ASSERT_TRUE(init.ok());
  EXPECT_EQ(init->headers.Get("Content-Type"), "text/event-stream");
  const std::string id = init->headers.Get("Mcp-Session-Id").value_or("");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(Events(init->body).at(0)["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(s.server->engine().SessionCount(), 1u);

  auto note = Fetch(s.port, "POST", "/mcp", McpHeaders(id),
                    mcp::MakeNotification("notifications/initialized", nullptr).dump());
  // A notification has no answer, so it is acknowledged with 202 and not with an event stream.
  EXPECT_EQ(note->status, 202);

  // The session's own stream carries what belongs to no request.
  Headers get;
  get.Add("Accept", "text/event-stream");
  get.Add("Mcp-Session-Id", id);
  auto stream = Stream::Open(s.port, "GET", "/mcp", get);
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ((*stream)->status(), 200);
  // A session has one standing stream at a time; a second GET is turned away while the first is
  // open.
  auto second = Fetch(s.port, "GET", "/mcp", get);
  EXPECT_EQ(second->status, 409);
  // The tool is never called, so it needs no handler. Adding it is just a way to make the engine
  // send a list-changed notification, which must arrive on the GET stream.
  s.server->engine().AddTool(mcp::Tool{.name = "late"}, nullptr);
  EXPECT_TRUE((*stream)->ReadUntil("notifications/tools/list_changed"));

  auto call =
      Fetch(s.port, "POST", "/mcp", McpHeaders(id),
            mcp::MakeRequest(2, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}})
                .dump());
  EXPECT_EQ(Events(call->body).at(0)["result"]["content"][0]["text"], "hi");

  auto del = Fetch(s.port, "DELETE", "/mcp", McpHeaders(id));
  EXPECT_EQ(del->status, 200);
  (*stream)->ReadToEnd();  // ending the session ends its stream
  {
    std::lock_guard lock(mu);
    // Exactly one entry: the hook is told once about the session, and that has happened by the
    // time the stream has ended.
    EXPECT_EQ(ended, std::vector<std::string>{id});
  }
  EXPECT_EQ(s.server->engine().SessionCount(), 0u);
  auto after =
      Fetch(s.port, "POST", "/mcp", McpHeaders(id), mcp::MakeRequest(3, "ping", nullptr).dump());
  // An id that was given but is no longer known is 404; it is not treated like a request that
  // brings no id, which would be served.
  EXPECT_EQ(after->status, 404);
  EXPECT_EQ(Fetch(s.port, "DELETE", "/mcp", McpHeaders(id))->status, 404);
  RemoveSessionEndedHook(hook);
}

TEST(StreamableHttpTest, RequestsThatCannotBeServedGetHttpErrors) {
  Running s(ServerTypeStreamableHTTP);
  // A live session keeps the cases apart: those that use it differ from a good request in one
  // respect, so the status can be traced to that.
  const std::string id = Initialize(s.port);
  Headers text = McpHeaders(id);
  // Set and not Add, because McpHeaders has already put a Content-Type there.
  text.Set("Content-Type", "text/plain");
  Headers old = McpHeaders(id);
  old.Add("MCP-Protocol-Version", "1999-01-01");
  Headers html = McpHeaders(id);
  html.Set("Accept", "text/html");
  struct Case {
    const char* what;
    std::string method;
    Headers headers;
    std::string body;
    int status;
  };
  const std::string ping = mcp::MakeRequest(5, "ping", nullptr).dump();
  // A missing session and an unknown one are told apart: a GET without an id is a bad request
  // (400), while a POST with an id the server does not know is 404. The handshake is sent without
  // a session, so its 400 comes from being wrapped in an array.
  const Case cases[] = {
      {"wrong content type", "POST", text, ping, 415},
      {"unknown version", "POST", old, ping, 400},
      {"nothing acceptable", "POST", html, ping, 406},
      {"not JSON", "POST", McpHeaders(id), "{", 400},
      {"batched initialize", "POST", McpHeaders(), "[" + InitializeBody() + "]", 400},
      {"unknown session", "POST", McpHeaders("nope"), ping, 404},
      {"stream without session", "GET", McpHeaders(), "", 400},
      {"put", "PUT", McpHeaders(id), "", 405},
  };
  for (const auto& c : cases) {
    auto r = Fetch(s.port, c.method, "/mcp", c.headers, c.body);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
}

TEST(StreamableHttpTest, RequestsWithoutSessionAreServedAloneAndBatchesFollowTheVersion) {
  Running s(ServerTypeStreamableHTTP);
  // The id manager lets a request without a session id through; it is served by itself.
  auto lone = Fetch(s.port, "POST", "/mcp", McpHeaders(),
                    mcp::MakeRequest(1, "tools/list", nullptr).dump());
  ASSERT_EQ(lone->status, 200);
  EXPECT_EQ(Events(lone->body).at(0)["result"]["tools"][0]["name"], "echo");
  EXPECT_EQ(s.server->engine().SessionCount(), 0u);

  const std::string batch = "[" + mcp::MakeRequest(1, "ping", nullptr).dump() + "," +
                            mcp::MakeRequest(2, "tools/list", nullptr).dump() + "]";
  Headers old = McpHeaders();
  // The version header decides how an array is read: 2025-03-26 allows batches, so both requests
  // are answered, each in an event of its own.
  old.Add("MCP-Protocol-Version", "2025-03-26");
  auto allowed = Fetch(s.port, "POST", "/mcp", old, batch);
  EXPECT_EQ(Events(allowed->body).size(), 2u);
  Headers current = McpHeaders();
  current.Add("MCP-Protocol-Version", "2025-11-25");
  auto refused = Fetch(s.port, "POST", "/mcp", current, batch);
  auto events = Events(refused->body);
  // The refusal is one error for the whole array, not one for each request in it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"]["code"], mcp::errc::kInvalidRequest);
}

TEST(StreamableHttpTest, SessionsExpireWithTheirCacheEntry) {
  Running s(ServerTypeStreamableHTTP);
  const std::string id = Initialize(s.port);
  // Moves the manual clock past the lifetime of the session's cache entry without any real
  // waiting.
  s.clock.Advance(std::chrono::hours(25));
  auto r =
      Fetch(s.port, "POST", "/mcp", McpHeaders(id), mcp::MakeRequest(2, "ping", nullptr).dump());
  EXPECT_EQ(r->status, 404);
  // The engine's session must go together with the cache entry; otherwise expired sessions would
  // stay in memory.
  EXPECT_EQ(s.server->engine().SessionCount(), 0u);
}

// Returns 0 when no HTTP answer came, which matches no expected status. A ping also counts as
// using the session, and the session-bound test relies on that.
int Ping(int port, const std::string& session) {
  auto r =
      Fetch(port, "POST", "/mcp", McpHeaders(session), mcp::MakeRequest(7, "ping", nullptr).dump());
  return r.ok() ? r->status : 0;
}

// One client's handshakes past the bound end no session that another client uses or keeps
// a stream open on: they are refused until a session has been idle for its window, and
// then only such a session gives way, the one idle longest first.
TEST(SessionBoundTest, NewSessionsNeverPushOutOnesInUse) {
  Running s(ServerTypeStreamableHTTP, "127.0.0.1:0", std::nullopt, /*max_sessions=*/3);
  const std::string pinging = Initialize(s.port);
  const std::string streaming = Initialize(s.port);
  // Makes `idle` the youngest of the three, so it cannot be chosen later merely for being the
  // oldest.
  s.clock.Advance(std::chrono::seconds(10));
  const std::string idle = Initialize(s.port);
  Headers get = McpHeaders(streaming);
  get.Set("Accept", "text/event-stream");
  auto stream = Stream::Open(s.port, "GET", "/mcp", get);
  ASSERT_TRUE(stream.ok());
  ASSERT_EQ((*stream)->status(), 200);

  const auto handshake = [&] {
    return Fetch(s.port, "POST", "/mcp", McpHeaders(), InitializeBody());
  };
  auto refused = handshake();
  ASSERT_TRUE(refused.ok());
  // At 10 seconds no session has reached the one-minute window, so the bound of three holds and
  // the newcomer is refused. The error comes as a plain JSON body, not as an event.
  EXPECT_EQ(refused->status, 503);
  EXPECT_FALSE(refused->headers.Has("Mcp-Session-Id"));
  const Json error = Json::parse(refused->body);
  EXPECT_EQ(error["error"]["code"], -32000);
  EXPECT_EQ(error["error"]["message"], "Service Unavailable: too many sessions");

  s.clock.Advance(std::chrono::minutes(2));
  // Renews this session after the two minutes, leaving `idle` as the one candidate: `streaming`
  // has made no request meanwhile either, but its open stream protects it.
  EXPECT_EQ(Ping(s.port, pinging), 200);
  auto replaced = handshake();
  EXPECT_EQ(replaced->status, 200);
  EXPECT_EQ(Ping(s.port, idle), 404) << "the one idle session gave way";
  // The session just made is fresh, `pinging` was just used and `streaming` still has its stream,
  // so a further handshake finds no place.
  EXPECT_EQ(handshake()->status, 503) << "nothing else may give way";
  EXPECT_EQ(Ping(s.port, pinging), 200);
  EXPECT_EQ(Ping(s.port, streaming), 200);
  EXPECT_EQ(s.server->engine().SessionCount(), 3u);
}

// Deeply nested JSON would overflow the stack of whatever walks it; it is refused as a
// parse error wherever it sits, and the server goes on serving.
TEST(StreamableHttpTest, DeeplyNestedRequestsAreParseErrors) {
  Running s(ServerTypeStreamableHTTP);
  const std::string session = Initialize(s.port);
  // The brackets match, so the text is well-formed JSON and its depth of 150,000 is the one reason
  // to refuse it.
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  // The nesting sits in the request id, in the metadata and in a tool argument, since these are
  // places where different code might walk it.
  const std::string bodies[] = {
      R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":)" + deep + "}}",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":)" +
          deep + "}}}",
  };
  for (const auto& body : bodies) {
    // The empty id sends the body without a session, so both ways into the server are tried.
    for (const std::string& id : {std::string(), session}) {
      auto r = Fetch(s.port, "POST", "/mcp", McpHeaders(id), body);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->status, 400);
      EXPECT_EQ(Json::parse(r->body)["error"]["code"], -32700);
    }
  }
  EXPECT_EQ(Ping(s.port, session), 200);
}

// A client that goes away before its answer ends the call it was waiting for.
TEST(StreamableHttpTest, AClientThatGoesAwayEndsItsCall) {
  Running s(ServerTypeStreamableHTTP);
  std::promise<void> started, stopped;
  s.server->engine().AddTool(
      mcp::Tool{.name = "block"},
      [&](const mcp::RequestContext& rc, const Json&) -> base::Result<mcp::CallToolResult> {
        started.set_value();
        // Blocks until the call's context is cancelled, so `stopped` is reached only if the lost
        // connection is passed on to the tool.
        rc.context()->Wait();
        stopped.set_value();
        return base::Error("stopped");
      });
  const std::string session = Initialize(s.port);
  // Opened as a stream because Fetch would wait for an answer that does not come while the tool
  // blocks.
  auto call = Stream::Open(
      s.port, "POST", "/mcp", McpHeaders(session),
      mcp::MakeRequest(3, "tools/call", {{"name", "block"}, {"arguments", Json::object()}}).dump());
  ASSERT_TRUE(call.ok());
  // The connection is closed only once the tool is running; closing earlier could end the request
  // before there is a call to cancel.
  started.get_future().wait();
  (*call)->Close();
  stopped.get_future().wait();
  // Losing the connection ends the call, not the session it belonged to.
  EXPECT_EQ(Ping(s.port, session), 200);
}

TEST(StreamableHttpTest, JsonAnswersWhenTheClientTakesNoStream) {
  Running s(ServerTypeStreamableHTTP);
  const std::string id = Initialize(s.port);
  Headers h = McpHeaders(id);
  // The server is in its default event-stream mode; the narrower Accept header alone turns this
  // answer into a single JSON body.
  h.Set("Accept", "application/json");
  auto r = Fetch(
      s.port, "POST", "/mcp", h,
      mcp::MakeRequest(7, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "j"}}}}).dump());
  EXPECT_EQ(r->headers.Get("Content-Type"), "application/json");
  Json body = Json::parse(r->body);
  EXPECT_EQ(body["id"], 7);
  EXPECT_EQ(body["result"]["content"][0]["text"], "j");
}

TEST(SseTest, StreamAnnouncesTheEndpointAndCarriesAnswers) {
  Running s(ServerTypeSSE);
  Headers accept;
  accept.Add("Accept", "text/event-stream");
  auto stream = Stream::Open(s.port, "GET", "/mcp/sse", accept);
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE((*stream)->ReadUntil("\n\n"));
  const std::string body = (*stream)->body();
  // The endpoint is relative: resolved against /mcp/sse it becomes /mcp/message, so it stays right
  // when the router sits under another path.
  ASSERT_EQ(body.rfind("event: endpoint\ndata: message?sessionId=", 0), 0u) << body;
  const std::string endpoint =
      body.substr(body.find("data: ") + 6, body.find("\n\n") - body.find("data: ") - 6);
  auto posted =
      Fetch(s.port, "POST", "/mcp/" + endpoint, McpHeaders(), InitializeBody("2024-11-05"));
  // The POST is merely acknowledged; the answer to it comes over the open stream, where the next
  // line looks for the protocol version.
  EXPECT_EQ(posted->status, 202);
  ASSERT_TRUE((*stream)->ReadUntil("2024-11-05"));
  EXPECT_EQ(
      Fetch(s.port, "POST", "/mcp/message?sessionId=nope", McpHeaders(), InitializeBody())->status,
      404);
  EXPECT_EQ(Fetch(s.port, "POST", "/mcp/message", McpHeaders(), InitializeBody())->status, 400);
  EXPECT_EQ(s.server->engine().SessionCount(), 1u);

  // A session ends with its stream, and what the rest of the system keeps for it goes then.
  std::mutex mu;
  std::vector<std::string> ended;
  const auto hook = AddSessionEndedHook([&](const std::string& id) {
    std::lock_guard lock(mu);
    ended.push_back(id);
  });
  (*stream)->Close();
  const std::string id = endpoint.substr(endpoint.find('=') + 1);
  const auto told = [&] {
    std::lock_guard lock(mu);
    return !ended.empty();
  };
  // The server notices the closed connection in its own time, so this polls for up to 1000 * 10
  // ms, about ten seconds, and then lets the checks below decide.
  for (int i = 0; i < 1000 && !told(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.server->engine().SessionCount(), 0u);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(ended, std::vector<std::string>{id});
  }
  RemoveSessionEndedHook(hook);
}

TEST(LifecycleTest, StopThenStartServesAgainOnTheSameAddress) {
  // Find a free port, then give the server that fixed address.
  int port;
  {
    // The probe stops and waits at the end of this block, which frees its port before the next
    // server binds it.
    Running probe(ServerTypeStreamableHTTP);
    port = probe.port;
  }
  Running s(ServerTypeStreamableHTTP, "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(s.server->IsRunning() || s.port == port);
  // The listener answers from Listen on; Start marks it running a moment later. A second
  // Start then returns at once (started any earlier, it could be the one that serves, and
  // the first would return instead).
  Initialize(port);
  while (!s.server->IsRunning())
    std::this_thread::yield();
  auto again = std::async(std::launch::async, [&] { return s.server->Start(); });
  // Ok marks the early return of a server that already runs; a Start that had served would end
  // with "http: Server closed".
  EXPECT_TRUE(again.get().ok());

  ASSERT_TRUE(s.server->Stop().ok());
  // Collects the status of the first run and empties the future, so that Start can be used again
  // below.
  auto ended = s.Wait();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "http: Server closed");
  EXPECT_FALSE(s.server->IsRunning());
  EXPECT_FALSE(s.server->HasHTTPServer());
  EXPECT_TRUE(s.server->Stop().ok());  // nothing to stop

  // A successful Stop dropped the router and the HTTP server, so they have to be made anew before
  // there is anything to listen with. The engine and its tools are kept.
  s.server->configureHTTPServer();
  s.Start();
  EXPECT_EQ(s.port, port);
  EXPECT_FALSE(Initialize(port).empty());
}

TEST(LifecycleTest, StdioServersServeTheirStreams) {
  auto s = NewServer(ServerTypeStdIO, "pipe", "v1", "", std::nullopt, EngineOptions());
  ASSERT_TRUE(s.ok());
  // Two one-way pipes, crossed: the server reads `in` and writes `out`, while the client reads
  // `out` and writes `in`.
  auto in = mcp::MakePipe(), out = mcp::MakePipe();
  (*s)->SetStreams(in.reader, out.writer);
  // Start blocks until the server is stopped, so it needs its own thread. The streams are set
  // first, since otherwise it would take standard input and output.
  auto serving = std::async(std::launch::async, [&] { return (*s)->Start(); });
  mcp::Client client(out.reader, in.writer);
  auto init = client.Initialize({"c", "1", ""});
  ASSERT_TRUE(init.ok());
  EXPECT_EQ((*init)["serverInfo"]["name"], "pipe");
  EXPECT_TRUE((*s)->IsRunning());
  EXPECT_TRUE((*s)->Stop().ok());
  auto status = serving.get();
  // Stopping a stream server may end its run cleanly or as cancelled; both are a normal end,
  // unlike the "Server closed" error of the HTTP types.
  EXPECT_TRUE(status.ok() || status.error().Is(base::kCanceled));
  EXPECT_FALSE((*s)->IsRunning());
}

}  // namespace
}  // namespace mcpservermanager
