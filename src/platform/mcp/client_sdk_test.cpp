// The client against servers written with the official TypeScript SDK
// (tests/mcp-servers/ts_server.mjs), over standard streams and over streamable HTTP, plain
// and with the SDK's event store (resumable streams that open with a priming event).
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <set>

#include "platform/http/testing/http_test_server.h"
#include "platform/mcp/client.h"
#include "platform/mcp/testing/sdk_server.h"

namespace platform::mcp {
namespace {

using testing::SdkHttpServer;
using testing::SdkHttpSetUp;
using testing::SdkServerScript;

// Sent with each Initialize in this file. The broken-answer test is the one that calls a tool
// without that handshake.
const Implementation kClientInfo{"sdk-test", "1.0", ""};

// Serves both as the parameter of the ClientSdk tests and as the key of their shared connections.
// The two HTTP kinds differ only in the set-up handed to SdkHttpServer.
enum class Kind { kStdio, kHttp, kHttpResumable };

// One connected, initialized client of a fresh SDK server.
struct Connection {
  // Stays null for kStdio, where the transport starts the process itself. Members are destroyed in
  // reverse order, so the client goes first, while its HTTP server still exists.
  std::unique_ptr<SdkHttpServer> http_server;
  // Null when the transport or Connect failed, which is why each test asserts it before use. A
  // failed Initialize is recorded as a test failure but leaves it set.
  std::unique_ptr<Client> client;
  pid_t pid = -1;

  // A constructor cannot use the ASSERT macros, because they return a value expression. Each step
  // therefore records its failure with EXPECT, and a plain return stops the steps that depend on
  // it.
  explicit Connection(Kind kind) {
    // Result needs a starting value here; both branches below replace it.
    base::Result<std::unique_ptr<ClientTransport>> transport = base::Error("none");
    if (kind == Kind::kStdio) {
      transport = StartProcessTransport({.argv = {"node", SdkServerScript()}});
    } else {
      http_server = std::make_unique<SdkHttpServer>(
          kind == Kind::kHttpResumable ? SdkHttpSetUp::kResumable : SdkHttpSetUp::kPlain);
      EXPECT_FALSE(http_server->url().empty()) << "the HTTP server did not start";
      transport = NewStreamableHttpClientTransport(http_server->url());
    }
    EXPECT_TRUE(transport.ok()) << transport.error().message();
    if (!transport.ok()) return;
    auto connected = Client::Connect(std::move(*transport));
    EXPECT_TRUE(connected.ok()) << connected.error().message();
    if (!connected.ok()) return;
    client = std::move(*connected);
    auto init = client->Initialize(base::Background(), kClientInfo);
    EXPECT_TRUE(init.ok()) << init.error().message();
    // The tool answers with the id of the server process as text, which gives a test the process
    // to signal whichever transport carried the answer.
    auto answer = client->CallTool(base::Background(), "pid", Json::object());
    EXPECT_TRUE(answer.ok());
    if (answer.ok()) pid = std::stoi((*answer)["content"][0]["text"].get<std::string>());
  }
};

// The result must hold a content array with at least one object. An item without a text field
// yields an empty string, so a comparison fails instead of throwing.
std::string FirstText(const Json& result) {
  return result["content"][0].value("text", "");
}

// Starting a server takes most of a second, so the tests of one transport share one; each
// test leaves it as it found it.
class ClientSdk : public ::testing::TestWithParam<Kind> {
 public:
  // The kinds are parameters of one suite, so this runs once, after the last test of the last
  // kind. The clients and servers go here and not during static destruction.
  static void TearDownTestSuite() { shared_.clear(); }

 protected:
  Connection& Shared() {
    // The first lookup for a kind inserts a null pointer, which the next line fills. A connection
    // whose set-up failed is kept as well, so later tests stop at their client check instead of
    // starting another server.
    auto& c = shared_[GetParam()];
    if (!c) c = std::make_unique<Connection>(GetParam());
    return *c;
  }

 private:
  // Static because gtest builds a new fixture object for each test, while the connections have to
  // outlive it.
  static inline std::map<Kind, std::unique_ptr<Connection>> shared_;
};

TEST_P(ClientSdk, ListsEveryPageWithTaskSupportAndCallsCarryTheirMeta) {
  Connection& c = Shared();
  ASSERT_TRUE(c.client);
  EXPECT_EQ(c.client->protocol_version(), std::string(kLatestProtocolVersion));
  EXPECT_TRUE(c.client->server_supports_task_tool_calls());
  EXPECT_EQ(c.client->server_info()["name"], "ts-test-server");

  auto lists = c.client->RefreshLists(base::Background());
  ASSERT_TRUE(lists.ok()) << lists.error().message();
  std::vector<std::string> names;
  std::map<std::string, std::string> support;
  for (const auto& t : (*lists)->tools) {
    names.push_back(t["name"]);
    // A tool without an execution object, or without taskSupport in it, is recorded as an empty
    // string, which differs from an explicit "forbidden".
    support[t["name"]] = t.value("execution", Json::object()).value("taskSupport", "");
  }
  // 18 tools in pages of three: the last page holds the two task tools.
  EXPECT_EQ(names,
            (std::vector<std::string>{"t01", "t02", "t03", "t04", "t05", "t06", "t07", "echo_meta",
                                      "fails", "pid", "big", "hang", "received", "session",
                                      "close_stream", "forget_session", "stepper", "hang_task"}));
  EXPECT_EQ(support["stepper"], "required");
  EXPECT_EQ(support["hang_task"], "optional");
  EXPECT_EQ(support["t01"], "forbidden");
  // The server offers no prompts or resources: not asked, no error.
  EXPECT_TRUE((*lists)->prompts.empty());
  EXPECT_FALSE((*lists)->prompts_error);

  auto with_meta =
      c.client->CallTool(base::Background(), "echo_meta", Json::object(), {{"session_id", "s1"}});
  ASSERT_TRUE(with_meta.ok()) << with_meta.error().message();
  // Compared as parsed JSON, so spacing does not matter, but an extra key added to the meta on the
  // way would fail the test.
  EXPECT_EQ(base::ParseJson(FirstText(*with_meta)).value(), (Json{{"session_id", "s1"}}));
  auto without =
      c.client->CallTool(base::Background(), "echo_meta", Json::object(), Json::object());
  ASSERT_TRUE(without.ok());
  // The tool echoes the meta it was given, so "null" shows that an empty meta object reaches it as
  // no meta at all.
  EXPECT_EQ(FirstText(*without), "null");

  // A tool that reports its own failure is an answer, not an error.
  auto failed = c.client->CallTool(base::Background(), "fails", Json::object());
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ((*failed)["isError"], true);
}

TEST_P(ClientSdk, TaskToolIsPolledToCompletionWithProgress) {
  Connection& c = Shared();
  ASSERT_TRUE(c.client);
  // Needs no lock: CallTaskAugmentedTool runs the callback on the calling thread, before it
  // returns.
  std::vector<TaskProgressUpdate> updates;
  auto result = c.client->CallTaskAugmentedTool(
      base::Background(), "stepper", {{"label", "job"}}, {{"session_id", "s1"}},
      [&](const TaskProgressUpdate& u) { updates.push_back(u); });
  ASSERT_TRUE(result.ok()) << result.error().message();
  const Json answer = base::ParseJson(FirstText(*result)).value();
  EXPECT_EQ(answer["done"], "job");
  EXPECT_EQ(answer["meta"]["session_id"], "s1");

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& u : updates) {
    EXPECT_EQ(u.tool_name, "stepper");
    EXPECT_EQ(u.task_id, updates.front().task_id);
    got.emplace_back(u.status, u.message);
  }
  // A poll is reported only when status or message changed, so repeated polls of one step add
  // nothing. The last entry appears because the status changed while the message stayed. Each step
  // must last long enough to be polled, and ten seconds without a change would add a "still
  // running" entry.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"working", "task started"},
      {"working", "step 1 of job"},
      {"working", "step 2 of job"},
      // The SDK's store keeps the last message when the result is stored.
      {"completed", "step 2 of job"},
  };
  EXPECT_EQ(got, expected);
}

TEST_P(ClientSdk, EndingTheCallerSendsExactlyOneTaskCancel) {
  Connection& c = Shared();
  ASSERT_TRUE(c.client);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::string task_id;
  // Two polls first, so that a cancel sent per poll would show.
  auto result = c.client->CallTaskAugmentedTool(ctx, "stepper", {{"label", "job"}}, nullptr,
                                                [&, cancel = cancel](const TaskProgressUpdate& u) {
                                                  task_id = u.task_id;
                                                  // The context ends inside the progress report. The
                                                  // client then reaches its sleep, finds the context
                                                  // done, sends the cancel and returns the context's
                                                  // error without another poll.
                                                  if (u.message == "step 2 of job") cancel();
                                                });
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(base::kCanceled)) << result.error().message();
  ASSERT_FALSE(task_id.empty());

  // The cancel is sent before the call above returns, but its answer is not waited for. Asking the
  // server what it received is how the test sees it.
  auto received = c.client->CallTool(base::Background(), "received", Json::object());
  ASSERT_TRUE(received.ok());
  const Json cancels = base::ParseJson(FirstText(*received)).value()["cancels"];
  // Compares the whole table of task ids and counts: one cancel for this task and no entry for
  // another. A test that cancels some other task on the shared server would break this.
  EXPECT_EQ(cancels, (Json{{task_id, 1}}));
}

TEST_P(ClientSdk, AServerKilledMidCallFailsThatCallOnly) {
  // This test kills its server, so it starts one of its own and leaves the shared one to show that
  // other clients are not affected.
  Connection doomed(GetParam());
  Connection& other = Shared();
  ASSERT_TRUE(doomed.client && other.client);
  std::promise<void> started;
  // A progress notification proves that the tool is already running, so the kill lands in the
  // middle of the call. The progressToken sent below is what lets the server report progress.
  doomed.client->SetNotificationHandler([&](const Message& m) {
    if (m.method == "notifications/progress") started.set_value();
  });
  // CallTool blocks until the call ends, so it runs on another thread while this one waits for the
  // start and kills the process.
  auto call = std::async(std::launch::async, [&] {
    return doomed.client->CallTool(base::Background(), "hang", Json::object(),
                                   {{"progressToken", "p1"}});
  });
  started.get_future().wait();
  ASSERT_EQ(kill(doomed.pid, SIGKILL), 0);
  auto result = call.get();
  ASSERT_FALSE(result.ok());
  if (GetParam() == Kind::kStdio) {
    // The same text that client_stream.cpp gives when input ends between messages. For HTTP only
    // the failure is checked, not its wording.
    EXPECT_EQ(result.error().message(), "the server closed the connection");
  }
  // The other server's client is untouched.
  auto fine = other.client->CallTool(base::Background(), "t01", Json::object());
  ASSERT_TRUE(fine.ok()) << fine.error().message();
  EXPECT_EQ(FirstText(*fine), "t01");
  // And the dead one fails at once from now on.
  EXPECT_FALSE(doomed.client->CallTool(base::Background(), "t01", Json::object()).ok());
}

// Over HTTP, a stream that the server closes before the answer fails its call with that
// cause; only a server that can resume the stream (an event store) closes it.
TEST_P(ClientSdk, AStreamClosedBeforeItsAnswerFailsTheCallWithThatCause) {
  Connection& c = Shared();
  ASSERT_TRUE(c.client);
  // A long deadline: the call must end by the stream's end, not by its context.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto result = c.client->CallTool(ctx, "close_stream", Json::object());
  // Comes after the result is in hand, so it cannot be what ended the call.
  cancel();
  if (GetParam() != Kind::kHttpResumable) {
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(FirstText(*result), "answered after the stream was closed");
    return;
  }
  ASSERT_FALSE(result.ok());
  // The exact text separates this ending from a passed deadline, which would also make the result
  // an error.
  EXPECT_EQ(result.error().message(),
            "the server closed the event stream without answering tools/call");
  // The session goes on.
  auto next = c.client->CallTool(base::Background(), "t01", Json::object());
  ASSERT_TRUE(next.ok()) << next.error().message();
}

// A 404 for the session starts a new session, once per request.
TEST_P(ClientSdk, AForgottenSessionIsStartedAgainOnce) {
  if (GetParam() == Kind::kStdio) GTEST_SKIP() << "sessions are HTTP's";
  Connection& c = Shared();
  ASSERT_TRUE(c.client);
  // Folds success and failure into one string, so the threads below can return it and a failed
  // call still shows its cause.
  auto session = [&]() -> std::string {
    auto r = c.client->CallTool(base::Background(), "session", Json::object());
    return r.ok() ? FirstText(*r) : "error: " + r.error().message();
  };
  // The times argument sets how many requests in a row find their session gone. With 1 the
  // repeated request succeeds; with 2 the repeat is refused too. An ASSERT in here leaves only the
  // lambda, not the test.
  auto forget = [&](int times, int refuse_new = 0) {
    ASSERT_TRUE(c.client
                    ->CallTool(base::Background(), "forget_session",
                               {{"times", times}, {"refuse_new", refuse_new}})
                    .ok());
  };
  const std::string first = session();
  ASSERT_FALSE(first.empty());

  forget(1);
  const std::string second = session();
  // Searching backwards from position 0 can match only at the very start, so any result other than
  // 0 means the text does not begin with "error".
  EXPECT_NE(second.rfind("error", 0), 0u) << second;
  EXPECT_NE(second, first);

  // The new session is forgotten too: the call fails with the status, and the next starts over.
  forget(2);
  auto refused = c.client->CallTool(base::Background(), "t01", Json::object());
  ASSERT_FALSE(refused.ok());
  // The detail is null when the error carries no HttpRefusal, so it is checked before the status
  // is read.
  const HttpRefusal* refusal = refused.error().Detail<HttpRefusal>();
  ASSERT_NE(refusal, nullptr) << refused.error().message();
  EXPECT_EQ(refusal->status, 404);
  EXPECT_EQ(refused.error().message(),
            R"(the server answered HTTP 404 Not Found: {"jsonrpc":"2.0","error":{"code":-32001,)"
            R"("message":"Session not found"},"id":null})");
  const std::string third = session();
  EXPECT_NE(third.rfind("error", 0), 0u) << third;
  EXPECT_NE(third, second);

  // A server that refuses the new session fails the call with both causes.
  forget(1, 1);
  // The outer cause, the lost session, comes first and the refusal of the new session follows it.
  EXPECT_EQ(session(),
            "error: the server no longer knows the session (HTTP 404): the server answered HTTP "
            "503 Service Unavailable: <html><body>Service Unavailable</body></html>");

  // Calls that find the session gone together start one new session between them.
  forget(1);
  std::vector<std::future<std::string>> calls;
  // With std::launch::async each call gets its own thread. A deferred call would run only in
  // get(), one after another, and the calls would never overlap.
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, session));
  // Equal ids collapse in a set, so a size of 1 means that all four calls ran in the same session.
  std::set<std::string> sessions;
  for (auto& call : calls)
    sessions.insert(call.get());
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_NE(sessions.begin()->rfind("error", 0), 0u) << *sessions.begin();
  EXPECT_NE(*sessions.begin(), third);
  EXPECT_NE(sessions.begin()->find('-'), std::string::npos) << *sessions.begin();
}

// A desktop's proxy cannot reach this machine's loopback: a server here is reached directly,
// under an address or under localhost, whatever the proxy variables name.
TEST(ClientHttp, AServerOnThisMachineIsReachedDirectlyWithAProxySet) {
  SdkHttpServer server;
  ASSERT_FALSE(server.url().empty());
  http::testing::TestServer proxy;
  const http::testing::ProxiedDesktopEnvironment desktop(proxy.URL(""));
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto transport = NewStreamableHttpClientTransport("http://" + host + ":" + port);
    ASSERT_TRUE(transport.ok()) << transport.error().message();
    auto client = Client::Connect(std::move(*transport));
    ASSERT_TRUE(client.ok()) << client.error().message();
    auto init = (*client)->Initialize(base::Background(), kClientInfo);
    ASSERT_TRUE(init.ok()) << init.error().message();
    auto answer = (*client)->CallTool(base::Background(), "pid", Json::object());
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    // The matching process id proves that this very server answered, not something else listening
    // on the way.
    EXPECT_EQ(FirstText(*answer), std::to_string(server.pid()));
  }
  // Checked after both hosts, so a single connection to the proxy for either of them fails the
  // test.
  EXPECT_EQ(proxy.Connections(), 0);
}

TEST(ClientHttp, RefusalsByStatusComeOutWithTheStatusAndTheBodysFirstLine) {
  SdkHttpServer server;
  ASSERT_FALSE(server.url().empty());
  struct Case {
    int status;
    const char* message;
  };
  const Case cases[] = {
      {401, R"(the server answered HTTP 401 Unauthorized: {"error":"invalid_token",)"
            R"("error_description":"The access token expired"})"},
      {403, "the server answered HTTP 403 Forbidden: refused  [31mwith [0m 403"},
      {404, "the server answered HTTP 404 Not Found: refused with 404"},
      {429, "the server answered HTTP 429 Too Many Requests: Too many requests"},
      {503,
       "the server answered HTTP 503 Service Unavailable: "
       "<html><body>Service Unavailable</body></html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Uses the origin, not the MCP url, because the path picks the reply: /status/429 is expected
    // to be refused with 429.
    auto transport =
        NewStreamableHttpClientTransport(server.origin() + "/status/" + std::to_string(c.status));
    ASSERT_TRUE(transport.ok());
    auto client = Client::Connect(std::move(*transport));
    ASSERT_TRUE(client.ok());
    // Transport and Connect succeed even for a refusing address; the refusal shows only with the
    // first request.
    auto init = (*client)->Initialize(base::Background(), kClientInfo);
    ASSERT_FALSE(init.ok());
    EXPECT_TRUE(init.error().Is(kHttpRefused));
    ASSERT_NE(init.error().Detail<HttpRefusal>(), nullptr);
    EXPECT_EQ(init.error().Detail<HttpRefusal>()->status, c.status);
    EXPECT_EQ(init.error().message(), c.message);
  }
}

TEST(ClientHttp, BrokenAnswersFailTheCallWithTheCauseAndSilenceOnlyAsLongAsTheContext) {
  SdkHttpServer server;
  ASSERT_FALSE(server.url().empty());
  const std::string base = server.origin();
  struct Case {
    const char* mode;
    const char* error;
  };
  // Each text is searched for within the message, so a cause may follow it. For "cut-short" only
  // the request method at the start is fixed, since the rest describes the broken transfer.
  const Case cases[] = {
      {"malformed-json", "the server sent malformed JSON"},
      {"malformed-event", "the server sent malformed JSON"},
      {"cut-short", "POST "},
      {"no-answer", "the server closed the event stream without answering tools/call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto transport = NewStreamableHttpClientTransport(base + "/broken/" + c.mode);
    ASSERT_TRUE(transport.ok());
    auto client = Client::Connect(std::move(*transport));
    ASSERT_TRUE(client.ok());
    // Called without Initialize, so tools/call is the first request to meet the broken reply, and
    // the "no-answer" text names it.
    auto result = (*client)->CallTool(base::Background(), "t01", Json::object());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message().find(c.error), std::string::npos)
        << result.error().message();
  }

  auto transport = NewStreamableHttpClientTransport(base + "/broken/silent");
  ASSERT_TRUE(transport.ok());
  auto client = Client::Connect(std::move(*transport));
  ASSERT_TRUE(client.ok());
  // The silent server never ends the call, so the 300 ms deadline has to, and the error must say
  // so.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(300));
  auto result = (*client)->CallTool(ctx, "t01", Json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(base::kDeadlineExceeded)) << result.error().message();
  cancel();

  EXPECT_FALSE(NewStreamableHttpClientTransport("localhost:42600/mcp").ok());
  EXPECT_FALSE(NewStreamableHttpClientTransport("ftp://127.0.0.1/mcp").ok());
}

// Runs each TEST_P once per kind. The names returned below become suffixes, as in
// Transports/ClientSdk.TaskToolIsPolledToCompletionWithProgress/Stdio, so they must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Transports, ClientSdk,
                         ::testing::Values(Kind::kStdio, Kind::kHttp, Kind::kHttpResumable),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           switch (info.param) {
                             case Kind::kStdio:
                               return "Stdio";
                             case Kind::kHttp:
                               return "StreamableHttp";
                             case Kind::kHttpResumable:
                               return "StreamableHttpResumable";
                           }
                           return "";
                         });

}  // namespace
}  // namespace platform::mcp
