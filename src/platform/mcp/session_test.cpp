// The protocol engine, driven over in-memory pipes as a client process would drive it.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "platform/mcp/client.h"
#include "platform/mcp/http_transport.h"
#include "platform/mcp/server.h"
#include "platform/mcp/stream.h"

namespace platform::mcp {
namespace {

// The schema names one property, "text", and marks nothing as required. Tests that need several
// distinct tools copy this one and overwrite its name, since the name is what a call looks up.
Tool EchoTool() {
  Tool t;
  t.name = "echo";
  t.description = "Echoes its text";
  t.input_schema = {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}};
  return t;
}

// Reports progress 1/3, 2/3 and 3/3 before it returns, so a call that carries a progress token
// puts three notifications ahead of its answer. Tests that read with Next() must count them; tests
// that read with NextAnswer() skip them.
ToolHandler EchoHandler() {
  return [](const RequestContext& rc, const Json& args) -> base::Result<CallToolResult> {
    // The outcome of each report is dropped on purpose: a call without a token must still succeed.
    for (int i = 1; i <= 3; ++i)
      (void)rc.SendProgress(i, 3, "step " + std::to_string(i));
    CallToolResult r;
    // A call without "text" echoes an empty string instead of failing.
    r.content.push_back(TextContent(args.value("text", "")));
    return r;
  };
}

// A tool that runs until its request or task is cancelled.
ToolHandler BlockingHandler(std::promise<void>* started, std::promise<void>* stopped) {
  // The lambda holds plain pointers, so both promises must outlive the handler. A promise can be
  // set just once, so a tool built with non-null promises can serve a single call; null skips that
  // signal.
  return [started, stopped](const RequestContext& rc, const Json&) -> base::Result<CallToolResult> {
    if (started) started->set_value();
    // Blocks the running thread until the request's context ends. "stopped" is set after this
    // line, so a test that waits on it knows the handler really saw the cancellation.
    rc.context()->Wait();
    if (stopped) stopped->set_value();
    // The caller is not expected to see this error: a cancelled request gets no answer, and a
    // cancelled task keeps the status "cancelled".
    return base::Error("stopped");
  };
}

// Tests share these settings and several depend on their values. Tasks and resource subscriptions
// are switched on because the handshake test looks for both among the announced capabilities.
ServerOptions Options() {
  ServerOptions o;
  o.info = {"test-server", "1.0", ""};
  // Kept tiny so that a handful of items already needs cursors: five tools come as pages of 2, 2
  // and 1.
  o.page_size = 2;
  o.capabilities.tasks = true;
  o.capabilities.resources_subscribe = true;
  // Each call builds a new pool, so two servers made from Options() share no worker threads. The
  // stack size works out to 2,097,152.
  o.pool = std::make_shared<WorkerPool>(WorkerPoolOptions{.threads = 4, .stack_size = 1 << 21});
  return o;
}

// A server served over two pipes; the test writes and reads raw lines.
class Wire {
 public:
  // Starts serving in the constructor body, after the pipes and the reader have been initialized,
  // because the new thread uses the pipes at once. The lambda captures this, so a Wire must stay
  // where it was built.
  explicit Wire(ServerOptions options = Options()) : server(std::move(options)) {
    // The async policy matters: a deferred task would not start until get(), and the first Next()
    // would wait for an answer nobody was producing.
    serving_ = std::async(std::launch::async, [this] {
      return ServeStream(server, base::Background(), *in_.reader, *out_.writer);
    });
  }
  // Closing the input comes first, since that is what makes ServeStream return; get() would
  // otherwise wait forever. Waiting here also keeps the server and pipes alive until the thread
  // has finished with them. End of input must count as a successful end, or every test using a
  // Wire fails here.
  ~Wire() {
    (void)in_.writer->Close();
    EXPECT_TRUE(serving_.get().ok());
  }
  // The newline ends the message for the line-based server. A failed ASSERT leaves just this
  // function, not the test that called it.
  void Send(const std::string& line) { ASSERT_TRUE(in_.writer->Write(line + "\n").ok()); }
  void Send(const Json& message) { Send(std::string(message.dump())); }
  // A string literal converts to both std::string and Json, so without this overload sending one
  // would be ambiguous.
  void Send(const char* line) { Send(std::string(line)); }
  // Blocks until the server writes a line. A read error, the end of the stream and a line that is
  // not JSON all come back as null, so the caller's own checks fail instead of an empty value
  // being dereferenced. The double star unwraps the result and then the optional inside it.
  Json Next() {
    auto line = reader_.Next();
    EXPECT_TRUE(line.ok() && line->has_value());
    if (!line.ok() || !line->has_value()) return nullptr;
    auto j = base::ParseJson(**line);
    return j.ok() ? *j : Json(nullptr);
  }
  // The next message that is not a notification.
  Json NextAnswer() {
    // Whatever has a "method" is skipped, which would include a request sent by the server. Null
    // is returned rather than skipped, or a closed stream would loop forever; arrays are returned
    // before contains() looks for a key.
    for (;;) {
      Json m = Next();
      if (m.is_null() || m.is_array() || !m.contains("method")) return m;
    }
  }
  // Runs the whole handshake: request 0, its answer, then the notification that gets no reply. The
  // version must be one the server supports, because the same string has to come back. Items
  // registered before this call cause no change notifications that a test would have to read, so
  // most tests register first.
  void Initialize(const std::string& version = "2025-11-25") {
    Send(MakeRequest(0, "initialize",
                     {{"protocolVersion", version},
                      {"capabilities", Json::object()},
                      {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    Json r = NextAnswer();
    ASSERT_EQ(r["result"]["protocolVersion"], version);
    Send(MakeNotification("notifications/initialized", nullptr));
  }

  // Public so that tests can register items and trigger notifications while the session is being
  // served.
  Server server;

 private:
  Pipe in_ = MakePipe();
  Pipe out_ = MakePipe();
  // Refers to the reader inside out_, so it has to be declared after out_; members are built in
  // declaration order and destroyed in reverse.
  LineReader reader_{*out_.reader};
  std::future<base::Status> serving_;
};

// A supported version is echoed; an unknown one such as 1999-01-01 is answered with 2025-11-25
// instead of an error, leaving the client to decide whether to go on.
TEST(SessionTest, HandshakeNegotiatesTheVersionAndAnnouncesCapabilities) {
  struct Case {
    const char* asked;
    const char* answered;
  };
  for (const Case& c : {Case{"2025-11-25", "2025-11-25"}, Case{"2025-06-18", "2025-06-18"},
                        Case{"2024-11-05", "2024-11-05"}, Case{"1999-01-01", "2025-11-25"}}) {
    // Every case needs its own session, since a session accepts one initialize.
    Wire w;
    w.Send(MakeRequest(1, "initialize",
                       {{"protocolVersion", c.asked},
                        {"capabilities", Json::object()},
                        {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    Json r = w.Next();
    EXPECT_EQ(r["id"], 1);
    EXPECT_EQ(r["result"]["protocolVersion"], c.answered) << c.asked;
    // Compares the whole object, so an extra member in serverInfo would fail as well as a wrong
    // value.
    EXPECT_EQ(r["result"]["serverInfo"], (Json{{"name", "test-server"}, {"version", "1.0"}}));
    const Json& caps = r["result"]["capabilities"];
    EXPECT_EQ(caps["tools"]["listChanged"], true);
    EXPECT_EQ(caps["resources"]["subscribe"], true);
    EXPECT_EQ(caps["tasks"]["requests"]["tools"]["call"], Json::object());
    // A second initialize on the same session is refused.
    w.Send(MakeRequest(2, "initialize", {{"protocolVersion", c.asked}}));
    EXPECT_EQ(w.Next()["error"]["code"], errc::kInvalidRequest);
  }
}

// Three requests to one uninitialized session. tools/list is refused as an invalid request, while
// initialize with empty params gets the invalid-params code: the method is admitted at this stage
// and fails on its content.
TEST(SessionTest, OnlyPingIsServedBeforeInitialize) {
  Wire w;
  w.Send(MakeRequest(1, "ping", nullptr));
  EXPECT_EQ(w.Next(), MakeResult(1, Json::object()));
  w.Send(MakeRequest(2, "tools/list", nullptr));
  EXPECT_EQ(w.Next()["error"]["code"], errc::kInvalidRequest);
  w.Send(MakeRequest(3, "initialize", Json::object()));
  EXPECT_EQ(w.Next()["error"]["code"], errc::kInvalidParams);
}

TEST(SessionTest, MalformedInputIsAnsweredWithJsonRpcErrors) {
  Wire w;
  w.Initialize();
  // The line is kept as raw text because input such as an unclosed brace cannot be expressed as a
  // Json value.
  struct Case {
    std::string line;
    int code;
    Json id;
  };
  // The expected id is null where none can be read, as with unparsable text or an empty batch, and
  // is echoed where the message has one. All cases share one session, so each also shows that the
  // bad line before it did not end the session.
  const Case cases[] = {
      {"{oops", errc::kParseError, nullptr},
      {"[]", errc::kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":5})", errc::kInvalidRequest, 5},
      {R"({"jsonrpc":"2.0","id":6,"method":"no/such"})", errc::kMethodNotFound, 6},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", errc::kInvalidParams, 7},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"cursor":"bad"}})",
       errc::kInvalidParams, 8},
  };
  for (const auto& c : cases) {
    w.Send(c.line);
    Json r = w.Next();
    EXPECT_EQ(r["error"]["code"], c.code) << c.line;
    EXPECT_EQ(r["id"], c.id) << c.line;
  }
}

TEST(SessionTest, BatchesFollowTheNegotiatedRevision) {
  // Three elements but two expected answers: the middle one has no id, so it is a notification.
  const std::string batch =
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},)"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"}])";
  {
    Wire old;
    old.Initialize("2025-03-26");
    old.Send(batch);
    // A set, because the two answers may come in either order. Each is read as a line of its own,
    // not as one array.
    std::set<Json> ids;
    ids.insert(old.Next()["id"]);
    ids.insert(old.Next()["id"]);
    EXPECT_EQ(ids, (std::set<Json>{1, 2}));
    // initialize never travels in a batch, even where batches are allowed.
    old.Send(R"([{"jsonrpc":"2.0","id":3,"method":"initialize","params":{}}])");
    Json r = old.Next();
    EXPECT_EQ(r["id"], 3);
    EXPECT_EQ(r["error"]["code"], errc::kInvalidRequest);
  }
  {
    Wire current;
    current.Initialize("2025-06-18");
    current.Send(batch);
    Json r = current.Next();
    // The refusal concerns the batch as a whole, so it carries neither id 1 nor id 2.
    EXPECT_EQ(r["id"], nullptr);
    EXPECT_EQ(r["error"]["code"], errc::kInvalidRequest);
    EXPECT_NE(r["error"]["message"].get<std::string>().find("2025-06-18"), std::string::npos);
    current.Send(MakeRequest(9, "ping", nullptr));
    EXPECT_EQ(current.Next()["id"], 9);  // nothing of the batch was served
  }
}

// First walks the pages, then changes the lists of the live session. Next() is used in the second
// part so that an unexpected extra notification is read in place of the awaited message and fails
// the test.
TEST(SessionTest, ListingsPageWithCursorsAndFollowChanges) {
  Wire w;
  for (int i = 0; i < 5; ++i) {
    Tool t = EchoTool();
    t.name = "tool" + std::to_string(i);
    w.server.AddTool(t, EchoHandler());
  }
  w.Initialize();
  std::vector<std::string> names;
  // Starts as null, meaning the first page is requested without a cursor.
  Json cursor;
  int id = 10;
  do {
    Json params = Json::object();
    if (!cursor.is_null()) params["cursor"] = cursor;
    // The id is raised before use, so the three pages go out as requests 11, 12 and 13.
    w.Send(MakeRequest(++id, "tools/list", params));
    Json r = w.NextAnswer()["result"];
    EXPECT_LE(r["tools"].size(), 2u);
    for (const auto& t : r["tools"])
      names.push_back(t["name"]);
    // A page without nextCursor is the last one; turning its absence into null is what ends the
    // loop.
    cursor = r.contains("nextCursor") ? r["nextCursor"] : Json(nullptr);
  } while (!cursor.is_null());
  EXPECT_EQ(names, (std::vector<std::string>{"tool0", "tool1", "tool2", "tool3", "tool4"}));

  // A change on the server reaches the initialized session as a notification.
  w.server.DeleteTools({"tool0", "tool1"});
  EXPECT_EQ(w.Next(), MakeNotification("notifications/tools/list_changed", nullptr));
  w.server.AddPrompt(Prompt{"p", "", "", {}, {}}, nullptr);
  EXPECT_EQ(w.Next(), MakeNotification("notifications/prompts/list_changed", nullptr));
  w.server.DeleteTools({"never-there"});  // nothing changed: no notification
  w.Send(MakeRequest(99, "tools/list", nullptr));
  Json r = w.Next();
  EXPECT_EQ(r["id"], 99);
  // With tool0 and tool1 deleted, the first entry left is tool2.
  EXPECT_EQ(r["result"]["tools"][0]["name"], "tool2");
}

TEST(SessionTest, ReplacingAllItemsAnnouncesEachChangedKindOnceAndKeepsTheSession) {
  Wire w;
  w.server.AddTool(EchoTool(), EchoHandler());
  w.server.AddPrompt(Prompt{"p", "", "", {}, {}}, nullptr);
  w.Initialize();

  // The same prompt, one more tool and a first resource: tools and resources changed.
  Server source(Options());
  source.AddTool(EchoTool(), EchoHandler());
  Tool second = EchoTool();
  second.name = "second";
  source.AddTool(second, EchoHandler());
  source.AddPrompt(Prompt{"p", "", "", {}, {}}, nullptr);
  source.AddResource(Resource{"mem://a", "a", "", "", "text/plain", {}}, nullptr);
  w.server.ReplaceItemsWith(source);
  // The order is part of the expectation: tools first, then resources. The unchanged prompt must
  // stay silent, or its notification would turn up in one of these reads.
  EXPECT_EQ(w.Next(), MakeNotification("notifications/tools/list_changed", nullptr));
  EXPECT_EQ(w.Next(), MakeNotification("notifications/resources/list_changed", nullptr));

  // Nothing a client lists changed: no notification; the session answers as before.
  w.server.ReplaceItemsWith(source);
  w.Send(MakeRequest(7, "tools/list", nullptr));
  Json r = w.Next();
  EXPECT_EQ(r["id"], 7);
  ASSERT_EQ(r["result"]["tools"].size(), 2u);
  // The tool "second" was registered on the source alone, so this answer shows that handlers are
  // taken over along with the descriptions.
  w.Send(MakeRequest(8, "tools/call", {{"name", "second"}, {"arguments", {{"text", "hi"}}}}));
  EXPECT_EQ(w.NextAnswer()["result"]["content"][0]["text"], "hi");
}

// A reload puts back what it removes in one change: one notification per kind, and a list
// that follows finds the items.
TEST(SessionTest, AReplaceIsOneChangeWithOneNotification) {
  Wire w;
  w.server.AddTool(EchoTool(), EchoHandler());
  w.server.AddPrompt(Prompt{"p", "", "", {}, {}}, nullptr);
  w.server.AddResource(Resource{"mem://a", "a", "", "", "text/plain", {}}, nullptr);
  ASSERT_TRUE(
      w.server.AddResourceTemplate(ResourceTemplate{"mem://t/{id}", "t", "", "", {}}, nullptr)
          .ok());
  w.Initialize();

  std::vector<ToolItem> tools;
  tools.push_back({EchoTool(), EchoHandler(), {}});
  // The tool put back equals the one removed, yet a notification is expected. ReplaceItemsWith
  // differs here: it stays silent when the lists end up equal.
  w.server.ReplaceTools({EchoTool().name}, std::move(tools));
  EXPECT_EQ(w.Next(), MakeNotification("notifications/tools/list_changed", nullptr));
  std::vector<PromptItem> prompts;
  prompts.push_back({Prompt{"p", "", "", {}, {}}, nullptr});
  w.server.ReplacePrompts({"p"}, std::move(prompts));
  EXPECT_EQ(w.Next(), MakeNotification("notifications/prompts/list_changed", nullptr));
  // Resources and templates travel in one change and share one notification kind, so four
  // additions and removals that succeed are announced once.
  ResourceChange change{.removed_uris = {"mem://a"}, .removed_templates = {"mem://t/{id}"}};
  change.resources.push_back({Resource{"mem://a", "a", "", "", "text/plain", {}}, nullptr});
  change.templates.push_back({ResourceTemplate{"mem://t/{id}", "t", "", "", {}}, nullptr});
  // The brace is never closed, so this template must be refused. The refusal must not hold back
  // the valid entries of the same change.
  change.templates.push_back({ResourceTemplate{"mem://bad/{id", "bad", "", "", {}}, nullptr});
  const auto refused = w.server.ReplaceResources(std::move(change));
  ASSERT_EQ(refused.size(), 1u);
  // rfind with position 0 tests for a prefix: the message must begin with the offending template,
  // so that a caller can tell which entry was refused.
  EXPECT_EQ(refused[0].message().rfind("mem://bad/{id: ", 0), 0u) << refused[0].message();
  EXPECT_EQ(w.Next(), MakeNotification("notifications/resources/list_changed", nullptr));

  // No second notification of any kind came before these answers.
  w.Send(MakeRequest(1, "tools/list", nullptr));
  Json r = w.Next();
  EXPECT_EQ(r["id"], 1);
  EXPECT_EQ(r["result"]["tools"].size(), 1u);
  w.Send(MakeRequest(2, "prompts/list", nullptr));
  r = w.Next();
  EXPECT_EQ(r["id"], 2);
  EXPECT_EQ(r["result"]["prompts"].size(), 1u);
  w.Send(MakeRequest(3, "resources/templates/list", nullptr));
  r = w.Next();
  EXPECT_EQ(r["id"], 3);
  // One template: the valid one is back and the malformed one was not added.
  EXPECT_EQ(r["result"]["resourceTemplates"].size(), 1u);
}

TEST(SessionTest, ToolCallsRunOnThePoolAndReportProgress) {
  Wire w;
  // Written by the handler on another thread, as is metas. The test reads both after the answer to
  // the call has arrived, when the handler is done with them.
  std::thread::id handler_thread;
  std::vector<std::string> metas;
  w.server.AddTool(EchoTool(), [&](const RequestContext& rc, const Json& args) {
    handler_thread = std::this_thread::get_id();
    // The request context must also be reachable from the plain context, for code that is handed
    // nothing but the latter.
    EXPECT_TRUE(RequestContextFrom(rc.context()).has_value());
    // The "-" marks a call without a session_id, so the two successful calls below leave "abc" and
    // then "-".
    metas.push_back(rc.meta().value("session_id", "-"));
    return EchoHandler()(rc, args);
  });
  w.Initialize();
  w.Send(MakeRequest(4, "tools/call",
                     {{"name", "echo"},
                      {"arguments", {{"text", "hi"}}},
                      {"_meta", {{"progressToken", "tok"}, {"session_id", "abc"}}}}));
  // The reports must arrive in order and ahead of the answer, each with the token the caller
  // chose.
  for (int i = 1; i <= 3; ++i) {
    Json n = w.Next();
    EXPECT_EQ(n["method"], "notifications/progress");
    EXPECT_EQ(n["params"]["progressToken"], "tok");
    EXPECT_EQ(n["params"]["progress"], i);
    EXPECT_EQ(n["params"]["total"], 3);
    EXPECT_EQ(n["params"]["message"], "step " + std::to_string(i));
  }
  Json r = w.Next();
  EXPECT_EQ(r["id"], 4);
  EXPECT_EQ(r["result"]["content"][0], TextContent("hi"));
  EXPECT_FALSE(r["result"].contains("isError"));
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  // A default-constructed id belongs to no thread. Without this check, a handler that never ran
  // would pass the comparison above.
  EXPECT_NE(handler_thread, std::thread::id());

  // Without a progress token nothing but the answer comes.
  w.Send(MakeRequest(5, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "x"}}}}));
  EXPECT_EQ(w.Next()["id"], 5);
  EXPECT_EQ(metas, (std::vector<std::string>{"abc", "-"}));
  // An unknown tool is reported as a protocol error, not as a result flagged isError.
  w.Send(MakeRequest(6, "tools/call", {{"name", "nope"}}));
  Json unknown = w.Next();
  EXPECT_EQ(unknown["error"]["code"], errc::kInvalidParams);
  EXPECT_EQ(unknown["error"]["message"], "Unknown tool: nope");
}

// A plain error is sent with the internal-error code, while a ProtocolError keeps the code it was
// made with. Both messages reach the client unchanged, and comparing the whole error object rules
// out additional members.
TEST(SessionTest, HandlerFailuresBecomeErrorsWithTheirCode) {
  Wire w;
  w.server.AddTool(Tool{.name = "fails"},
                   [](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                     return base::Error("disk on fire");
                   });
  w.server.AddTool(Tool{.name = "refuses"},
                   [](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                     return ProtocolError(errc::kInvalidParams, "bad argument x");
                   });
  w.Initialize();
  w.Send(MakeRequest(1, "tools/call", {{"name", "fails"}}));
  EXPECT_EQ(w.Next()["error"], (Json{{"code", errc::kInternalError}, {"message", "disk on fire"}}));
  w.Send(MakeRequest(2, "tools/call", {{"name", "refuses"}}));
  EXPECT_EQ(w.Next()["error"],
            (Json{{"code", errc::kInvalidParams}, {"message", "bad argument x"}}));
}

TEST(SessionTest, ACancelledRequestStopsItsHandlerAndGetsNoAnswer) {
  Wire w;
  std::promise<void> started, stopped;
  w.server.AddTool(Tool{.name = "block"}, BlockingHandler(&started, &stopped));
  w.Initialize();
  w.Send(MakeRequest(7, "tools/call", {{"name", "block"}}));
  // Without this wait the cancellation could arrive before the handler runs, and the test would no
  // longer cover stopping a running one.
  started.get_future().wait();
  w.Send(MakeNotification("notifications/cancelled", {{"requestId", 7}, {"reason", "user"}}));
  stopped.get_future().wait();
  w.Send(MakeRequest(8, "ping", nullptr));
  EXPECT_EQ(w.Next()["id"], 8);  // no answer for 7 came before it
}

TEST(SessionTest, PromptsAndResourcesAreServed) {
  Wire w;
  w.server.AddPrompt(
      Prompt{"greet", "", "Greets", {{"name", "who", true}}, {}},
      [](const RequestContext&, const PromptArguments& args) -> base::Result<GetPromptResult> {
        GetPromptResult r;
        r.description = "Greets";
        r.messages.push_back({"user", TextContent("Hello " + args.at("name"))});
        return r;
      });
  // Returns the received variables as text, which lets the test see what the URI matched. The same
  // handler backs both the fixed resource and the template.
  auto read = [](const RequestContext&,
                 const ReadResourceRequest& req) -> base::Result<ReadResourceResult> {
    ReadResourceResult r;
    r.contents.push_back({req.uri, "text/plain", req.arguments.dump(), std::nullopt});
    return r;
  };
  w.server.AddResource(Resource{.uri = "note://fixed", .name = "fixed"}, read);
  ASSERT_TRUE(w.server
                  .AddResourceTemplate(
                      ResourceTemplate{.uri_template = "note://{id}", .name = "note"}, read)
                  .ok());
  w.Initialize();

  w.Send(MakeRequest(1, "prompts/get", {{"name", "greet"}, {"arguments", {{"name", "Ada"}}}}));
  Json p = w.Next()["result"];
  EXPECT_EQ(p["messages"][0]["content"]["text"], "Hello Ada");
  w.Send(MakeRequest(2, "prompts/list", nullptr));
  EXPECT_EQ(w.Next()["result"]["prompts"][0]["arguments"][0],
            (Json{{"name", "name"}, {"description", "who"}, {"required", true}}));

  w.Send(MakeRequest(3, "resources/read", {{"uri", "note://fixed"}}));
  EXPECT_EQ(w.Next()["result"]["contents"][0]["text"], "{}");  // a fixed resource: no variables
  w.Send(MakeRequest(4, "resources/read", {{"uri", "note://42"}}));
  EXPECT_EQ(w.Next()["result"]["contents"][0]["text"], R"({"id":"42"})");
  w.Send(MakeRequest(5, "resources/read", {{"uri", "other://x"}}));
  Json missing = w.Next()["error"];
  // The error data repeats the URI that was asked for, so a client can tell which one had no
  // match.
  EXPECT_EQ(missing["code"], errc::kResourceNotFound);
  EXPECT_EQ(missing["data"]["uri"], "other://x");
  w.Send(MakeRequest(6, "resources/templates/list", nullptr));
  EXPECT_EQ(w.Next()["result"]["resourceTemplates"][0]["uriTemplate"], "note://{id}");

  // Subscribers hear about updates of what they subscribed to, others do not.
  w.Send(MakeRequest(7, "resources/subscribe", {{"uri", "note://fixed"}}));
  EXPECT_EQ(w.Next()["id"], 7);
  // Sent before the subscribed one on purpose: if it were delivered, the next read would get it
  // and fail.
  w.server.NotifyResourceUpdated("note://other");
  w.server.NotifyResourceUpdated("note://fixed");
  EXPECT_EQ(w.Next(),
            MakeNotification("notifications/resources/updated", {{"uri", "note://fixed"}}));
}

TEST(SessionTest, TaskAugmentedCallsRunToTheirEnd) {
  Wire w;
  Tool slow{.name = "slow", .task_support = TaskSupport::kRequired};
  std::promise<void> go;
  // A shared future can be copied, and so can the handler that holds it by value; a plain future
  // would make the lambda move-only.
  auto go_future = go.get_future().share();
  w.server.AddTool(
      slow, [go_future](const RequestContext& rc, const Json&) -> base::Result<CallToolResult> {
        rc.SetTaskStatusMessage("waiting");
        (void)rc.SendProgress(0.5, 1.0, "half");
        // Holds the task in the "working" state until the test sets go, so the queries in between
        // meet an unfinished task.
        go_future.wait();
        CallToolResult r;
        r.content.push_back(TextContent("done"));
        return r;
      });
  w.server.AddTool(EchoTool(), EchoHandler());
  w.Initialize();

  // The mode decides how a tool may be called.
  w.Send(MakeRequest(1, "tools/call", {{"name", "slow"}}));
  EXPECT_EQ(w.Next()["error"]["code"], errc::kMethodNotFound);
  w.Send(MakeRequest(2, "tools/call", {{"name", "echo"}, {"task", Json::object()}}));
  EXPECT_EQ(w.Next()["error"]["code"], errc::kMethodNotFound);

  w.Send(MakeRequest(
      3, "tools/call",
      {{"name", "slow"}, {"task", {{"ttl", 60000}}}, {"_meta", {{"progressToken", 3}}}}));
  // This answer arrives while the handler is still blocked: it describes the task rather than the
  // tool's result. NextAnswer() is needed from here on, since the progress report may come in
  // between.
  Json created = w.NextAnswer()["result"]["task"];
  const std::string task_id = created["taskId"];
  EXPECT_EQ(created["status"], "working");
  EXPECT_EQ(created["ttl"], 60000);

  // tasks/result waits for the end; tasks/get answers meanwhile.
  w.Send(MakeRequest(4, "tasks/result", {{"taskId", task_id}}));
  w.Send(MakeRequest(5, "tasks/list", nullptr));
  Json listed = w.NextAnswer();
  EXPECT_EQ(listed["id"], 5);
  EXPECT_EQ(listed["result"]["tasks"][0]["taskId"], task_id);
  go.set_value();
  Json result = w.NextAnswer();
  EXPECT_EQ(result["id"], 4);
  EXPECT_EQ(result["result"]["content"][0]["text"], "done");
  // The result arrives under the id of tasks/result, so this entry is what ties it to the task.
  EXPECT_EQ(result["result"]["_meta"]["io.modelcontextprotocol/related-task"]["taskId"], task_id);
  w.Send(MakeRequest(6, "tasks/get", {{"taskId", task_id}}));
  Json got = w.NextAnswer()["result"];
  EXPECT_EQ(got["status"], "completed");
  // The message set while the task was running is still there after completion.
  EXPECT_EQ(got["statusMessage"], "waiting");
  // A finished task can no longer be cancelled; the request gets the same code as an unknown task
  // id.
  w.Send(MakeRequest(7, "tasks/cancel", {{"taskId", task_id}}));
  EXPECT_EQ(w.NextAnswer()["error"]["code"], errc::kInvalidParams);
  w.Send(MakeRequest(8, "tasks/get", {{"taskId", "unknown"}}));
  EXPECT_EQ(w.NextAnswer()["error"]["code"], errc::kInvalidParams);
}

// Found by the fuzzer: a lifetime far past the integer range was converted unchecked.
TEST(SessionTest, AnyTaskLifetimeIsTakenWithinBounds) {
  Wire w;
  w.server.AddTool(Tool{.name = "echo", .task_support = TaskSupport::kOptional}, EchoHandler());
  w.Initialize();
  // The upper bound in milliseconds, 86,400,000. Values above it, such as 1e61 or the largest
  // unsigned 64-bit number, are cut down to it. Negative values and NaN give one hour, 3,600,000,
  // and a fraction is truncated, so 2.9 becomes 2.
  const std::int64_t day = 24 * 60 * 60 * 1000;
  struct Case {
    Json ttl;
    std::int64_t want;
  } cases[] = {
      {1e61, day}, {Json(18446744073709551615ull), day}, {-1e61, 60 * 60 * 1000},
      {2.9, 2},    {Json(std::nan("")), 60 * 60 * 1000}, {-5, 60 * 60 * 1000},
  };
  int id = 1;
  for (const auto& c : cases) {
    w.Send(MakeRequest(id++, "tools/call", {{"name", "echo"}, {"task", {{"ttl", c.ttl}}}}));
    EXPECT_EQ(w.NextAnswer()["result"]["task"]["ttl"], c.want) << c.ttl.dump();
  }
  // The six cases used ids 1 to 6, so this ping has id 7; its answer shows the session survived
  // them all.
  w.Send(MakeRequest(id, "ping", nullptr));
  EXPECT_EQ(w.NextAnswer()["id"], id);
}

TEST(SessionTest, CancellingATaskStopsItsHandler) {
  // Declared before the Wire, so they are destroyed after it and the handler can still set them
  // while the server shuts down.
  std::promise<void> started, stopped;
  Wire w;
  w.server.AddTool(Tool{.name = "block", .task_support = TaskSupport::kOptional},
                   BlockingHandler(&started, &stopped));
  w.Initialize();
  w.Send(MakeRequest(1, "tools/call", {{"name", "block"}, {"task", Json::object()}}));
  const std::string task_id = w.Next()["result"]["task"]["taskId"];
  started.get_future().wait();
  // Asked for before the cancellation, so that this request has to be ended by it: the expected
  // answer is an error, as there is no result to hand out.
  w.Send(MakeRequest(2, "tasks/result", {{"taskId", task_id}}));
  w.Send(MakeRequest(3, "tasks/cancel", {{"taskId", task_id}}));
  // Keyed by id because the answers to requests 2 and 3 may come in either order.
  std::map<Json, Json> answers;
  for (int i = 0; i < 2; ++i) {
    Json a = w.Next();
    answers[a["id"]] = a;
  }
  EXPECT_EQ(answers[3]["result"]["status"], "cancelled");
  EXPECT_EQ(answers[2]["error"]["code"], errc::kInvalidRequest);
  stopped.get_future().wait();
  w.Send(MakeRequest(4, "tasks/get", {{"taskId", task_id}}));
  // The handler has returned an error by now, but that must not turn "cancelled" into another
  // final status.
  EXPECT_EQ(w.Next()["result"]["status"], "cancelled");
}

TEST(SessionTest, HooksSeeRequestsAndMayRefuseThem) {
  ServerOptions o = Options();
  // The hooks capture this vector and the mutex by reference, so both come before the Wire. The
  // lock is needed because hooks run while the server is serving on another thread.
  std::vector<std::string> seen;
  std::mutex mu;
  o.hooks.before_any = [&](const std::string&, const Message& m) {
    std::lock_guard lock(mu);
    seen.push_back("any:" + m.method);
  };
  o.hooks.after_initialize = [&](const std::string&, const Message&, const Json&) {
    std::lock_guard lock(mu);
    seen.push_back("initialized");
  };
  o.hooks.on_request_initialization = [](const std::string&, const Message& m) -> base::Status {
    if (m.method == "prompts/list") return base::Error("not today");
    return base::Ok();
  };
  Wire w(std::move(o));
  w.Initialize();
  w.Send(MakeRequest(1, "prompts/list", nullptr));
  EXPECT_EQ(w.Next()["error"]["message"], "not today");
  std::lock_guard lock(mu);
  // prompts/list is recorded although it was refused, so before_any sees requests that another
  // hook turns down. The notifications/initialized message sent by the handshake leaves no entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"any:initialize", "initialized", "any:prompts/list"}));
}

TEST(ClientTest, TalksToTheServerOverPipes) {
  Server server(Options());
  server.AddTool(EchoTool(), EchoHandler());
  // Together with "echo" this makes four tools, more than one page holds, so ListTools has to
  // follow the cursor to return them all.
  for (int i = 0; i < 3; ++i)
    server.AddTool(Tool{.name = "t" + std::to_string(i)}, EchoHandler());
  // Pipe a carries lines from client to server, pipe b those from server to client.
  Pipe a = MakePipe(), b = MakePipe();
  auto [ctx, stop] = base::WithCancel(base::Background());
  auto serving = std::async(std::launch::async, [&, ctx = ctx] {
    return ServeStream(server, ctx, *a.reader, *b.writer);
  });
  {
    // Declared before the client, whose reading thread writes them until it is gone.
    std::vector<Json> notes;
    std::mutex mu;
    Client client(b.reader, a.writer);
    client.SetNotificationHandler([&](const Message& m) {
      std::lock_guard lock(mu);
      notes.push_back(m.params);
    });
    auto init = client.Initialize({"c", "1", ""});
    ASSERT_TRUE(init.ok()) << init.error().message();
    auto tools = client.ListTools(base::Background());
    ASSERT_TRUE(tools.ok());
    EXPECT_EQ(tools->size(), 4u);  // three pages of two
    auto call =
        client.CallTool(base::Background(), "echo", {{"text", "ping"}}, {{"progressToken", 1}});
    ASSERT_TRUE(call.ok());
    EXPECT_EQ((*call)["content"][0]["text"], "ping");
    {
      std::lock_guard lock(mu);
      // All three reports are in by now because the server sends them ahead of the answer. The
      // check has to stay before the AddTool call below, whose list change is a notification too.
      EXPECT_EQ(notes.size(), 3u);
    }
    auto bad = client.CallTool(base::Background(), "none", Json::object());
    ASSERT_FALSE(bad.ok());
    // The client appends the numeric code to the server's message; -32602 is JSON-RPC's code for
    // invalid params.
    EXPECT_EQ(bad.error().message(), "Unknown tool: none (code -32602)");
    // A request id in use is refused.
    std::promise<void> started;
    server.AddTool(Tool{.name = "block"}, BlockingHandler(&started, nullptr));
    auto [call_ctx, cancel_call] = base::WithCancel(base::Background());
    // RequestWithId blocks until the call ends, so it needs its own thread while this one tries to
    // reuse the id.
    auto blocked = std::async(std::launch::async, [&, c = call_ctx] {
      return client.RequestWithId(c, 1000, "tools/call", {{"name", "block"}});
    });
    // Once the handler has started, id 1000 is certain to be in use.
    started.get_future().wait();
    EXPECT_FALSE(client.RequestWithId(base::Background(), 1000, "ping", nullptr).ok());
    cancel_call();
    auto ended = blocked.get();
    ASSERT_FALSE(ended.ok());
    EXPECT_TRUE(ended.error().Is(base::kCanceled));
  }
  stop();
  auto served = serving.get();
  // Both outcomes are fine, depending on whether the stream ended by itself or through the
  // cancelled context.
  EXPECT_TRUE(served.ok() || served.error().Is(base::kCanceled));
  EXPECT_EQ(server.SessionCount(), 0u);
}

// Turns the current thread's id into text that fits a tool result. The ids have no direct
// conversion to a number, hence the hash; the same thread gives the same text each time.
std::string ThreadText() {
  return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

ToolHandler ThreadHandler() {
  return [](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
    CallToolResult r;
    r.content.push_back(TextContent(ThreadText()));
    return r;
  };
}

// Over in-memory pipes the server reads each line on the thread that wrote it: a handler that
// may run on any thread runs on the waiting caller's own, calls of several callers run at once,
// and the caller's context ends the call; other handlers keep to the pool.
TEST(ClientTest, OverPipesHandlersThatMayRunAnywhereRunOnTheCallersThread) {
  Server server(Options());
  server.AddTool(Tool{.name = "here"}, ThreadHandler(), HandlerTraits{.any_thread = true});
  server.AddTool(Tool{.name = "pool"}, ThreadHandler());
  // Each "meet" call waits until the other has arrived as well. If calls ran one after another,
  // the first would never return and the test would hang instead of failing.
  std::latch both(2);
  server.AddTool(
      Tool{.name = "meet"},
      [&both](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
        both.arrive_and_wait();
        return CallToolResult{};
      },
      HandlerTraits{.any_thread = true});
  std::promise<void> started;
  server.AddTool(Tool{.name = "block"}, BlockingHandler(&started, nullptr),
                 HandlerTraits{.any_thread = true});
  Pipe a = MakePipe(), b = MakePipe();
  auto [ctx, stop] = base::WithCancel(base::Background());
  auto serving = std::async(std::launch::async, [&, ctx = ctx] {
    // The last argument declares the other end to be in this process.
    return ServeStream(server, ctx, *a.reader, *b.writer, nullptr, Peer::kInProcess);
  });
  {
    Client client(b.reader, a.writer);
    ASSERT_TRUE(client.Initialize({"c", "1", ""}).ok());
    // A failed call yields its error message, so a failing comparison shows the cause.
    const auto text = [](const base::Result<Json>& r) {
      return r.ok() ? (*r)["content"][0]["text"].get<std::string>() : r.error().message();
    };
    EXPECT_EQ(text(client.CallTool(base::Background(), "here", Json::object())), ThreadText());
    EXPECT_NE(text(client.CallTool(base::Background(), "pool", Json::object())), ThreadText());

    auto other = std::async(std::launch::async, [&] {
      return client.CallTool(base::Background(), "meet", Json::object());
    });
    // Runs on the test's thread while the other call runs on the async one, so the two callers can
    // meet at the latch.
    EXPECT_TRUE(client.CallTool(base::Background(), "meet", Json::object()).ok());
    EXPECT_TRUE(other.get().ok());

    auto [call_ctx, cancel_call] = base::WithCancel(base::Background());
    auto blocked = std::async(std::launch::async, [&, c = call_ctx] {
      return client.CallTool(c, "block", Json::object());
    });
    started.get_future().wait();
    // The handler is blocked on the thread that is inside CallTool, so the cancellation has to
    // come from a different one, here the test's.
    cancel_call();
    auto ended = blocked.get();
    ASSERT_FALSE(ended.ok());
    EXPECT_TRUE(ended.error().Is(base::kCanceled)) << ended.error().message();
    // The session goes on.
    EXPECT_EQ(text(client.CallTool(base::Background(), "here", Json::object())), ThreadText());
  }
  stop();
  auto served = serving.get();
  EXPECT_TRUE(served.ok() || served.error().Is(base::kCanceled));
}

TEST(ClientTest, StreamSessionsNameTheirPeer) {
  Server server(Options());
  server.AddTool(
      Tool{.name = "peer"},
      [](const RequestContext& rc, const Json&) -> base::Result<CallToolResult> {
        CallToolResult r;
        r.content.push_back(TextContent(rc.peer() == Peer::kInProcess ? "in-process" : "remote"));
        return r;
      });
  // One server handles both kinds of peer in turn, each over fresh pipes, so the peer belongs to
  // the session and not to the server.
  for (Peer peer : {Peer::kRemote, Peer::kInProcess}) {
    Pipe a = MakePipe(), b = MakePipe();
    auto [ctx, stop] = base::WithCancel(base::Background());
    auto serving = std::async(std::launch::async, [&, ctx = ctx] {
      // The first form leaves the peer out, which checks that a stream counts as remote by
      // default.
      return peer == Peer::kRemote ? ServeStream(server, ctx, *a.reader, *b.writer)
                                   : ServeStream(server, ctx, *a.reader, *b.writer, nullptr, peer);
    });
    {
      Client client(b.reader, a.writer);
      ASSERT_TRUE(client.Initialize({"c", "1", ""}).ok());
      auto call = client.CallTool(base::Background(), "peer", Json::object());
      ASSERT_TRUE(call.ok());
      EXPECT_EQ((*call)["content"][0]["text"], peer == Peer::kInProcess ? "in-process" : "remote");
    }
    // The serving thread uses this round's pipes by reference, so it is stopped and waited for
    // before they go out of scope.
    stop();
    (void)serving.get();
  }
}

// Stopping an HTTP listener ends its clients' sessions, not the session of a part of this
// process linked to the same engine through pipes.
TEST(ClientTest, ClosingTheHttpTransportLeavesInProcessSessionsAlone) {
  // Shared with the transport, which is given the same engine that the pipes below are linked to.
  auto server = std::make_shared<Server>(Options());
  server->AddTool(Tool{.name = "echo"}, EchoHandler());
  StreamableHttpTransport transport(server, StreamableHttpOptions{});
  (void)server->OpenSession("remote-1");
  Pipe a = MakePipe(), b = MakePipe();
  auto [ctx, stop] = base::WithCancel(base::Background());
  auto serving = std::async(std::launch::async, [&, ctx = ctx] {
    return ServeStream(*server, ctx, *a.reader, *b.writer, nullptr, Peer::kInProcess);
  });
  {
    Client client(b.reader, a.writer);
    ASSERT_TRUE(client.Initialize({"c", "1", ""}).ok());
    // Closed while both sessions are open: "remote-1", opened directly on the server without
    // naming a peer, must be gone afterwards, while the client on the pipes can still make calls.
    transport.Close();
    EXPECT_FALSE(server->FindSession("remote-1"));
    auto call = client.CallTool(base::Background(), "echo", {{"text", "still here"}});
    ASSERT_TRUE(call.ok()) << call.error().message();
    EXPECT_EQ((*call)["content"][0]["text"], "still here");
  }
  stop();
  (void)serving.get();
}

}  // namespace
}  // namespace platform::mcp
