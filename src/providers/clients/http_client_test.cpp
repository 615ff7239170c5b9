// The adapters' HTTP client against the scripted fake service on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/testing/peak_memory.h"
#include "base/timers.h"
#include "providers/clients/clients.h"
#include "providers/testing/fake_server.h"

namespace clients {
namespace {

namespace fs = std::filesystem;

// Every adapter builds its request here: Content-Type goes first, and a body with bytes
// that are not UTF-8 is still written (as U+FFFD) instead of failing the request.
TEST(JSONPost, HeadersInOrderAndTheBodyAsJSON) {
  // Nothing is sent here, so the port need not answer. The ordered JSON keeps "b" before "a" in
  // the body, and the lone 0xff byte turns into the three bytes ef bf bd.
  auto request = JSONPost("http://127.0.0.1:1/v1", {{"Authorization", "Bearer k"}},
                          base::OrderedJson{{"b", 1}, {"a", "x\xff"}}, "unused");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "http://127.0.0.1:1/v1");
  EXPECT_EQ(request->headers, (platform::http::HeaderList{{"Content-Type", "application/json"},
                                                          {"Authorization", "Bearer k"}}));
  EXPECT_EQ(request->body, "{\"b\":1,\"a\":\"x\xef\xbf\xbd\"}");
}
using providers::testing::FakeServer;
using providers::testing::Reply;
using providers::testing::StreamStep;

// The gzip(1) form of `input`, or of `zero_bytes` zero bytes after it.
std::string Gzip(const std::string& input, std::size_t zero_bytes = 0) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // string literal.
  char dir_template[] = "/tmp/orlune-gzip-XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  // The temporary stream is closed at the end of this statement, so the command below finds the
  // whole input on disk.
  std::ofstream(dir / "in", std::ios::binary) << input;
  // The zeros are piped from head straight into gzip, so a 100 MiB body is never held in this
  // process and cannot disturb the memory measurement. The -n option leaves name and time out of
  // the gzip header, which makes equal input give equal bytes.
  const std::string cmd = "(cat '" + (dir / "in").string() + "'; head -c " +
                          std::to_string(zero_bytes) + " /dev/zero) | gzip -c -n > '" +
                          (dir / "out.gz").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "out.gz", std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  fs::remove_all(dir);
  return out.str();
}

// The returned source refers to the stream, so the stream has to outlive the reader built on it.
ByteSource Body(platform::http::ResponseStream& stream) {
  return [&stream](char* buf, std::size_t size) { return stream.Read(buf, size); };
}

// A port nothing listens on: bound by a server that then went away.
int ClosedProxyPort() {
  // The server is destroyed on return, which frees the port it had been given. If it could not
  // start, port 1 stands in.
  auto gone = FakeServer::Start();
  return gone.ok() ? (*gone)->port() : 1;
}

// Each test gets a fake server of its own, so scripts and recorded requests do not carry over and
// Requests().at(0) is the first request of that test.
class HTTPClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use fake_ without
  // checking it.
  void SetUp() override {
    auto fake = FakeServer::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
  }

  platform::http::ClientRequest Post(const std::string& path) {
    return {"POST", fake_->URL(path), {{"Content-Type", "application/json"}}, "{}"};
  }

  std::unique_ptr<FakeServer> fake_;
  HTTPClient client_ = NewHTTPClient(DefaultClientConfig());
  base::ContextPtr ctx_ = base::Background();
};

TEST_F(HTTPClientTest, AGzipBodyArrivesDecoded) {
  // The long run of one letter makes the compressed form far shorter than the text, so a body
  // passed on undecoded, or cut to the compressed length, could not compare equal.
  const std::string json =
      R"({"choices":[{"message":{"content":")" + std::string(5000, 'a') + R"("}}]})";
  fake_->Script(
      "POST /v1/chat/completions",
      {{200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, Gzip(json)}});
  auto r = client_.Do(ctx_, Post("/v1/chat/completions"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, json);
  // Post sets no Accept-Encoding, so the header seen by the server was added by the client.
  const std::string asked = fake_->Requests().at(0).Header("Accept-Encoding").value_or("");
  EXPECT_NE(asked.find("gzip"), std::string::npos) << asked;
}

TEST_F(HTTPClientTest, ConfiguredHeadersGoWhereTheRequestLacksThem) {
  // The three added names cover the three outcomes: authorization is already in the request,
  // x-request-source is missing from it, and X-Blank is there but empty.
  ClientConfig config = DefaultClientConfig();
  config.headers["authorization"] = "Bearer configured";
  config.headers["x-request-source"] = "orlune";
  config.headers["X-Blank"] = "filled";
  HTTPClient client = NewHTTPClient(config);
  EXPECT_TRUE(client.AddsHeaders());
  fake_->Script("/echo", {{200, {}, "ok"}});
  platform::http::ClientRequest req = Post("/echo");
  // The names differ in case from the configured ones, so a comparison by exact name would send
  // each of them twice.
  req.headers.emplace_back("AUTHORIZATION", "Bearer adapter");
  req.headers.emplace_back("accept", "text/event-stream");
  req.headers.emplace_back("x-blank", "");
  ASSERT_TRUE(client.Do(ctx_, req).ok());

  const auto sent = fake_->Requests().at(0);
  // Compares canonical names, so a second copy of a header counts even if it was sent in another
  // case.
  auto count = [&](std::string_view name) {
    int n = 0;
    for (const auto& [k, v] : sent.headers)
      n += platform::http::CanonicalHeaderName(k) == platform::http::CanonicalHeaderName(name);
    return n;
  };
  EXPECT_EQ(sent.Header("Authorization"), "Bearer adapter") << "never replaced";
  EXPECT_EQ(count("Authorization"), 1);
  EXPECT_EQ(sent.Header("Accept"), "text/event-stream");
  EXPECT_EQ(count("Accept"), 1);
  EXPECT_EQ(sent.Header("X-Blank"), "filled") << "an empty value gives way";
  EXPECT_EQ(count("X-Blank"), 1);
  // Searches by value, because the spelling of the name as sent is what is being checked.
  for (const auto& [k, v] : sent.headers) {
    if (v == "orlune") {
      EXPECT_EQ(k, "X-Request-Source") << "added under its canonical name";
    }
  }

  // Without headers nothing is added.
  ClientConfig bare = DefaultClientConfig();
  // The defaults carry an Accept header, so the list has to be cleared to get a client that adds
  // nothing.
  bare.headers.clear();
  HTTPClient plain = NewHTTPClient(bare);
  EXPECT_FALSE(plain.AddsHeaders());
  ASSERT_TRUE(plain.Do(ctx_, {"GET", fake_->URL("/echo")}).ok());
  EXPECT_FALSE(fake_->Requests().at(1).Header("Accept").has_value());
}

TEST_F(HTTPClientTest, RedirectsComeBackAsTheyAre) {
  // Had the client followed the redirect, a second request would have been recorded, and it might
  // have carried the key.
  fake_->Script("/v1/chat", {{302, {{"Location", fake_->URL("/elsewhere")}}, "moved"}});
  platform::http::ClientRequest req = Post("/v1/chat");
  req.headers.emplace_back("Authorization", "Bearer key");
  auto r = client_.Do(ctx_, req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(fake_->Requests().size(), 1u) << "the key never went to the redirect target";
}

TEST_F(HTTPClientTest, ATrickledStreamArrivesEventByEvent) {
  // Steps without a gate go out at once, while a gated one waits until the test releases its name.
  // A client that waited for more data before handing on an event would hang at the first read.
  StreamStep first{.data = "{\"n\":1}"};
  StreamStep comment{.raw = ": keep-alive\n\n"};
  StreamStep second{.gate = "second", .event = "delta", .data = "{\"n\":2}"};
  StreamStep third{.gate = "third", .data = "[DONE]"};
  fake_->Script("/stream", {{200, {}, "", std::vector{first, comment, second, third}}});
  auto stream = client_.Open(ctx_, Post("/stream"));
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EXPECT_EQ((*stream)->head().status, 200);
  EventStreamReader reader(Body(**stream), 4096);
  // Each event is read while the server still holds back the next.
  EXPECT_EQ(reader.ReadEvent().value(), "data: {\"n\":1}\n");
  fake_->Release("second");
  // The keep-alive comment between the two events yields no event of its own, and the "event:
  // delta" line is not part of the returned text, which holds the data line only.
  EXPECT_EQ(reader.ReadEvent().value(), "data: {\"n\":2}\n");
  fake_->Release("third");
  EXPECT_EQ(ParseSSEvent(reader.ReadEvent().value()).value().data, "[DONE]");
  // "[DONE]" is an ordinary event to the reader; the end of the stream shows up as ErrEOF on the
  // read after it.
  auto end = reader.ReadEvent();
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(end.error().Is(ErrEOF)) << end.error().message();
}

TEST_F(HTTPClientTest, ACutConnectionFailsTheStream) {
  fake_->Script("/stream",
                {{200, {}, "", std::vector{StreamStep{.data = "1"}, StreamStep{.drop = true}}}});
  auto stream = client_.Open(ctx_, Post("/stream"));
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EventStreamReader reader(Body(**stream), 4096);
  EXPECT_EQ(reader.ReadEvent().value(), "data: 1\n");
  // A dropped connection must not look like ErrEOF, or an answer cut in the middle would pass for
  // a complete one.
  auto cut = reader.ReadEvent();
  ASSERT_FALSE(cut.ok());
  EXPECT_FALSE(cut.error().Is(ErrEOF)) << cut.error().message();
  // Transport errors begin with the method and URL, so the log tells which request failed.
  EXPECT_TRUE(cut.error().message().starts_with("POST " + fake_->URL("/stream") + ": "))
      << cut.error().message();
}

TEST_F(HTTPClientTest, CancellingTheContextEndsAStalledRead) {
  fake_->Script("/stream",
                {{200, {}, "", std::vector{StreamStep{.data = "1"}, StreamStep{.stall = true}}}});
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto stream = client_.Open(ctx, Post("/stream"));
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EventStreamReader reader(Body(**stream), 4096);
  EXPECT_EQ(reader.ReadEvent().value(), "data: 1\n");
  // Cancelling happens on a second thread because this one is blocked in ReadEvent. Either may
  // come first: the read ends the same way if the context is already cancelled when it starts.
  std::thread canceller(cancel);
  auto stalled = reader.ReadEvent();
  // Joined before the assertions, since a failing ASSERT leaves the function and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().message(), "POST " + fake_->URL("/stream") + ": context canceled");
}

TEST_F(HTTPClientTest, AnIdleWindowOnManualTimersEndsASilentStream) {
  fake_->Script("/stream",
                {{200, {}, "", std::vector{StreamStep{.data = "1"}, StreamStep{.stall = true}}}});
  // Manual time moves only through Advance, so the 120 s window is tested without waiting. The
  // timers have to be in the context before the idle context is made from it.
  base::ManualTimers timers;
  auto [idle, cancel] =
      base::NewIdleContext(base::WithTimers(ctx_, timers), std::chrono::seconds(120));
  auto stream = client_.Open(idle, Post("/stream"));
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EventStreamReader reader(Body(**stream), 4096);
  EXPECT_EQ(reader.ReadEvent().value(), "data: 1\n");
  // One second short of the window the context must still be alive. No manual time has passed
  // before this, so the window ends at 120 s whether or not the first event started it anew.
  timers.Advance(std::chrono::seconds(119));
  EXPECT_FALSE(idle->Done());
  // The last second passes on another thread, so that the read can be blocked when the window runs
  // out.
  std::thread clock([&timers] { timers.Advance(std::chrono::seconds(1)); });
  auto silent = reader.ReadEvent();
  clock.join();
  ASSERT_FALSE(silent.ok());
  // The read reports the idle timeout itself as its cause, which lets callers tell a silent
  // service from a cancelled request.
  EXPECT_TRUE(silent.error().Is(base::kIdleTimeout)) << silent.error().message();
  EXPECT_TRUE(base::IsIdleTimeout(idle));
  cancel();
}

TEST_F(HTTPClientTest, HugeBodiesFailWithMemoryBounded) {
  constexpr std::size_t k100MiB = 100u << 20;
  // 100 MiB that travel as a tenth of a MiB: only the decoded size counts.
  fake_->Script("/whole", {{200, {{"Content-Encoding", "gzip"}}, Gzip("", k100MiB)}});
  // The second body is a single data line of 40 MiB that has no line end, so it never completes an
  // event and the reader has to give up on its own bound.
  fake_->Script("/events", {{200,
                             {{"Content-Type", "text/event-stream"}, {"Content-Encoding", "gzip"}},
                             Gzip("data: ", 40u << 20)}});
  // The peak has to be reset before the requests; otherwise an earlier test's peak would count.
  // Where it cannot be reset, the check of the growth is left out.
  const bool measured = base::testing::ResetPeakRSS();
  const std::uint64_t before = base::testing::CurrentRSS();
  auto whole = client_.Do(ctx_, {"GET", fake_->URL("/whole")});
  // The limit of 67108864 bytes is 64 MiB, and it is exceeded after decoding even though the body
  // sent is far smaller.
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().message(),
            "GET " + fake_->URL("/whole") + ": response body exceeds the limit of 67108864 bytes");

  auto stream = client_.Open(ctx_, {"GET", fake_->URL("/events")});
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EventStreamReader reader(Body(**stream), 4096);
  auto event = reader.ReadEvent();
  ASSERT_FALSE(event.ok());
  // An event that is too long counts as a failure of the provider, not as the end of the stream.
  EXPECT_TRUE(event.error().Is(ErrProviderNotAvailable)) << event.error().message();

#if !defined(__SANITIZE_ADDRESS__)
  // Shifting by 20 turns bytes into MiB. The limit of 90 leaves 26 MiB above the 64 MiB bound for
  // buffers and the allocator, and still fails if all 100 MiB were held.
  if (measured) {
    // The bound (64 MiB) and some room, well below the 100 MiB a whole body would hold.
    const std::uint64_t grown_mib = (base::testing::PeakRSS() - before) >> 20;
    EXPECT_LT(grown_mib, 90u);
  }
#endif
}

TEST_F(HTTPClientTest, TheProxyOfTheEnvironmentIsIgnored) {
  fake_->Script("/echo", {{200, {}, "ok"}});
  const std::string proxy = "http://127.0.0.1:" + std::to_string(ClosedProxyPort()) + "/";
  // An exception list from the surrounding environment could exempt the target and make the second
  // client go direct, so both spellings are removed.
  for (const char* name : {"no_proxy", "NO_PROXY"})
    unsetenv(name);
  // The client from the fixture must still reach the fake server with this set, while a client
  // with default options is expected to fail.
  setenv("http_proxy", proxy.c_str(), 1);
  auto direct = client_.Do(ctx_, {"GET", fake_->URL("/echo")});
  // A client that honours the variable goes to the proxy that is not there. Its target is an
  // address elsewhere, which it neither dials nor looks up: for one of this machine it would go
  // direct, as a proxy could not reach it.
  const std::string elsewhere = "http://192.0.2.1:" + std::to_string(ClosedProxyPort()) + "/echo";
  auto proxied = platform::http::Client().Do(ctx_, {"GET", elsewhere});
  // Unset before the assertions, because a failing ASSERT returns at once and would leave the
  // variable to the tests that follow in this process.
  unsetenv("http_proxy");
  ASSERT_TRUE(direct.ok()) << direct.error().message();
  EXPECT_EQ(direct->body, "ok");
  EXPECT_FALSE(proxied.ok());
}

TEST_F(HTTPClientTest, ErrorBodiesAreQuotedUpToTheBound) {
  // 100 KiB is more than the bound, so both ways of quoting have to cut it.
  const std::string big(100 << 10, 'e');
  fake_->Script("/fail", {{500, {{"Content-Type", "text/plain"}}, big}});
  auto stream = client_.Open(ctx_, Post("/fail"));
  // An error status is no failure of Open: the stream opens normally, and the caller has to look
  // at head().status before reading events.
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EXPECT_EQ((*stream)->head().status, 500);
  auto quoted = ReadQuotedBody(**stream);
  ASSERT_TRUE(quoted.ok()) << quoted.error().message();
  EXPECT_EQ(*quoted, big.substr(0, kMaxQuotedBodyBytes));
  EXPECT_EQ(QuotedBody(big).size(), kMaxQuotedBodyBytes);
  EXPECT_EQ(QuotedBody("short"), "short");
}

TEST_F(HTTPClientTest, AScriptInJsonGivesItsRepliesInTurn) {
  // Two replies to one route are given in order, the first a plain response and the second a
  // stream. A route may name a method or only a path.
  auto script = base::ParseJson(R"({"routes": {
    "POST /v1/chat/completions": [
      {"status": 429, "headers": {"Retry-After": "7"}, "body": {"error": {"message": "slow"}}},
      {"events": [{"event": "delta", "data": {"n": 1}}, {"delay": "1ms", "raw": ": hi\n\n"},
                  {"data": "[DONE]"}]}],
    "/v1/models": [{"body_base64": "eyJkYXRhIjpbXX0="}]}})");
  ASSERT_TRUE(script.ok());
  ASSERT_TRUE(fake_->ScriptJson(*script).ok());

  auto limited = client_.Do(ctx_, Post("/v1/chat/completions"));
  ASSERT_TRUE(limited.ok()) << limited.error().message();
  EXPECT_EQ(limited->status, 429);
  // The scripted "7" arrives as a real header and is read as 7 s, which ties the parser to a
  // response from the network.
  EXPECT_EQ(ParseRetryAfterHeader(&*limited), std::chrono::seconds(7));
  // A body written as JSON in the script is sent in compact form, without the spaces it has above.
  EXPECT_EQ(limited->body, R"({"error":{"message":"slow"}})");
  for (int turn = 0; turn < 2; ++turn) {  // the last reply comes again
    auto stream = client_.Open(ctx_, Post("/v1/chat/completions"));
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    EventStreamReader reader(Body(**stream), 4096);
    // The scripted comment after this event is passed over, so the next read gives "[DONE]".
    EXPECT_EQ(reader.ReadEvent().value(), "data: {\"n\":1}\n");
    EXPECT_EQ(reader.ReadEvent().value(), "data: [DONE]\n");
  }
  auto models = client_.Do(ctx_, {"GET", fake_->URL("/v1/models")});
  ASSERT_TRUE(models.ok());
  EXPECT_EQ(models->body, R"({"data":[]})");
  // A path without a script gets a 404 from the server, which is still a successful call for the
  // client.
  auto unknown = client_.Do(ctx_, {"GET", fake_->URL("/v1/other")});
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->status, 404);

  const auto requests = fake_->Requests();
  // One limited call, two streams, one model list and one unknown path make five, recorded in the
  // order they were sent; index 3 is therefore the model list.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[3].path, "/v1/models");

  // Bad scripts are refused when loaded, here an unreadable delay and routes given as a list, so a
  // mistake does not surface later as a strange reply.
  EXPECT_FALSE(
      fake_
          ->ScriptJson(
              base::ParseJson(R"({"routes": {"/x": [{"events": [{"delay": "soon"}]}]}})").value())
          .ok());
  EXPECT_FALSE(fake_->ScriptJson(base::ParseJson(R"({"routes": []})").value()).ok());
}

TEST(WithConfigTimeout, EndsAfterTheConfiguredTimeoutOrTheDefault) {
  struct Case {
    const char* name;
    std::optional<ClientConfig> config;
    std::chrono::seconds want;
  };
  // Only the timeout is set in this config, as WithConfigTimeout looks at nothing else.
  ClientConfig five;
  five.timeout = std::chrono::seconds(5);
  const std::vector<Case> cases = {
      {"no config", std::nullopt, std::chrono::seconds(300)},
      {"config without timeout", ClientConfig{}, std::chrono::seconds(300)},
      {"defaults", DefaultClientConfig(), std::chrono::seconds(300)},
      {"own timeout", five, std::chrono::seconds(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh timers, so its clock starts at zero and no timer of the case before is
    // left on it.
    base::ManualTimers timers;
    auto [ctx, cancel] = WithConfigTimeout(base::WithTimers(base::Background(), timers), c.config);
    // Stopping one nanosecond short and then adding it pins the exact moment: for the 5 s case the
    // context is alive at 4.999999999 s and done at 5 s.
    timers.Advance(c.want - std::chrono::nanoseconds(1));
    EXPECT_FALSE(ctx->Done());
    timers.Advance(std::chrono::nanoseconds(1));
    ASSERT_TRUE(ctx->Done());
    // The cause has to be the deadline and not a cancellation, so that callers can report a
    // timeout as one.
    EXPECT_TRUE(ctx->Err()->Is(base::kDeadlineExceeded));
    cancel();
  }
}

}  // namespace
}  // namespace clients
