// The client against our own protocol engine over in-memory pipes, and against a peer that
// the test scripts line by line to misbehave or to run a task on a clock it moves by hand.
#include "platform/mcp/client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "platform/mcp/server.h"
#include "platform/mcp/stream.h"

namespace platform::mcp {
namespace {

using namespace std::chrono_literals;

// Runs the client end to end against a real server first, then message by message with the test
// body playing the server. In the scripted tests the client call blocks on a std::async thread
// while the test body reads the request and answers it under the request's own id. Reading a
// request first proves that the call is in flight, so whatever the test does next (break the
// stream, move the clock, cancel) meets a waiting call. Task polling adds a timer wrapper that
// reports how long the client means to wait, which lets minutes of polling pass without real time.
// The last two tests start real processes and run on the system clock.
const Implementation kClientInfo{"client-test", "1.0", ""};

// Our server on one side of two pipes, a connected and initialized client on the other.
class Linked {
 public:
  // The pipes are declared last but exist before this body runs, since all members are initialized
  // first. Serving must start before Initialize, which blocks until the server has answered. The
  // client writes into up_ and reads from down_; the server does the reverse.
  explicit Linked(ServerOptions options) : server(std::move(options)) {
    serving_ = std::async(std::launch::async, [this] {
      return ServeStream(server, base::Background(), *up_.reader, *down_.writer);
    });
    client = std::make_unique<Client>(down_.reader, up_.writer);
    auto init = client->Initialize(kClientInfo);
    EXPECT_TRUE(init.ok()) << init.error().message();
  }
  // The client goes first, because its end of the pipes is what keeps ServeStream reading. Waiting
  // for serving_ before that would block, and the wait must be over before the server and the
  // pipes used by that thread are destroyed.
  ~Linked() {
    client.reset();
    (void)serving_.get();
  }

  Server server;
  std::unique_ptr<Client> client;

 private:
  Pipe up_ = MakePipe();
  Pipe down_ = MakePipe();
  std::future<base::Status> serving_;
};

// Requests the server received, by method, through its hooks.
struct Seen {
  // The hook runs on the server's threads while the test reads, so all access to the containers
  // below goes through this lock.
  std::mutex mu;
  std::multiset<std::string> methods;
  std::vector<Json> ids;
  std::vector<Json> cancelled_tasks;

  void Record(const Message& m) {
    std::lock_guard lock(mu);
    methods.insert(m.method);
    ids.push_back(m.id);
    // Keeps one entry per cancel request, duplicates included, so that a test can prove a task was
    // cancelled exactly once. A request without a taskId is recorded as null.
    if (m.method == "tasks/cancel") cancelled_tasks.push_back(m.params.value("taskId", Json()));
  }
  std::size_t Count(const std::string& method) {
    std::lock_guard lock(mu);
    return methods.count(method);
  }
};

// Builds server options whose small pages force listings to follow cursors: five tools at two a
// page take three requests. The hook keeps the bare `seen` pointer, so a Seen must be declared
// before the Linked that uses it and thus outlive the server. A null `seen` installs no hook.
ServerOptions Options(Seen* seen) {
  ServerOptions o;
  o.info = {"own-server", "1.0", ""};
  o.page_size = 2;
  o.capabilities.tasks = true;
  o.tasks.poll_interval_ms = 100;
  o.pool = std::make_shared<WorkerPool>(WorkerPoolOptions{.threads = 4, .stack_size = 1 << 21});
  if (seen) o.hooks.before_any = [seen](const std::string&, const Message& m) { seen->Record(m); };
  return o;
}

// Without `support` the tool's task_support stays unset, which is distinct from setting it to
// kForbidden.
Tool NamedTool(std::string name, std::optional<TaskSupport> support = std::nullopt) {
  Tool t;
  t.name = std::move(name);
  t.task_support = support;
  return t;
}

CallToolResult Text(std::string text) {
  CallToolResult r;
  r.content.push_back(TextContent(std::move(text)));
  return r;
}

// Expects at least one content item; an item without a text field gives an empty string.
std::string FirstText(const Json& result) {
  return result["content"][0].value("text", "");
}

TEST(ClientOwnServer, ListsEveryPageAndRefreshesWithoutHoldingCalls) {
  Linked link(Options(nullptr));
  // A promise can be set only once, so "block" may be called a single time in this test.
  std::promise<void> started;
  std::promise<void> release;
  // The shared future is what the handler blocks on until the test sets `release`, which keeps the
  // call open for as long as the test needs.
  auto released = release.get_future().share();
  link.server.AddTool(NamedTool("block"),
                      [&](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                        started.set_value();
                        released.wait();
                        return Text("unblocked");
                      });
  for (const char* name : {"a", "b", "c", "d"})
    link.server.AddTool(NamedTool(name),
                        [name](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                          return Text(name);
                        });

  auto call = std::async(std::launch::async,
                         [&] { return link.client->CallTool(base::Background(), "block", {}); });
  // Without this wait the refresh could finish before the call had reached the handler, and the
  // test would show nothing about the two running side by side.
  started.get_future().wait();
  // The call is running on the server: a refresh must finish beside it, not wait for it.
  auto lists = link.client->RefreshLists(base::Background());
  ASSERT_TRUE(lists.ok()) << lists.error().message();
  std::vector<std::string> names;
  for (const auto& t : (*lists)->tools)
    names.push_back(t["name"]);
  // The pages arrive as block and a, then b and c, then d; joined they must keep the order in
  // which the tools were added.
  EXPECT_EQ(names, (std::vector<std::string>{"block", "a", "b", "c", "d"}));
  // The lists a refresh returns are also the ones the client keeps for later readers.
  EXPECT_EQ(link.client->lists(), *lists);

  link.server.AddTool(
      NamedTool("e"),
      [](const RequestContext&, const Json&) -> base::Result<CallToolResult> { return Text("e"); });
  // Taken after "e" was added but before the refresh, so it is expected to hold the old five
  // tools.
  auto before = link.client->lists();
  ASSERT_TRUE(link.client->RefreshLists(base::Background()).ok());
  EXPECT_EQ(link.client->lists()->tools.size(), 6u);
  // A list once handed out does not change under its reader.
  EXPECT_EQ(before->tools.size(), 5u);

  // Only now may the handler return; call.get() below would otherwise wait for good.
  release.set_value();
  auto answered = call.get();
  ASSERT_TRUE(answered.ok()) << answered.error().message();
  EXPECT_EQ(FirstText(*answered), "unblocked");
  EXPECT_EQ(link.client->protocol_version(), std::string(kLatestProtocolVersion));
  EXPECT_TRUE(link.client->server_supports_task_tool_calls());
}

TEST(ClientOwnServer, ParallelCallsAndTasksGetDistinctIdsAndTheirOwnAnswers) {
  Seen seen;
  Linked link(Options(&seen));
  // Returns its argument, so an answer delivered to the wrong caller shows up as a wrong number.
  link.server.AddTool(NamedTool("echo"),
                      [](const RequestContext&, const Json& args) -> base::Result<CallToolResult> {
                        return Text(args.value("v", ""));
                      });
  link.server.AddTool(
      NamedTool("task_echo", TaskSupport::kRequired),
      [](const RequestContext& rc, const Json& args) -> base::Result<CallToolResult> {
        // Adding the session_id from the request's meta shows that the metadata given to the
        // client reaches the handler that runs the task.
        return Text(args.value("v", "") + "@" + rc.meta().value("session_id", ""));
      });
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 24; ++i) {
    // `i` is captured by value because the loop changes it while earlier calls are still running.
    calls.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      const std::string v = std::to_string(i);
      // Multiples of three go out as tasks, eight of the 24, and the rest as plain calls. Number 3
      // must come back as "3@s1" and number 4 as "4".
      auto r = i % 3 == 0 ? link.client->CallTaskAugmentedTool(base::Background(), "task_echo",
                                                               {{"v", v}}, {{"session_id", "s1"}})
                          : link.client->CallTool(base::Background(), "echo", {{"v", v}});
      // An error is returned as its text, so that a failed call explains itself in the comparison
      // below.
      return r.ok() ? FirstText(*r) : r.error().message();
    }));
  }
  for (int i = 0; i < 24; ++i) {
    const std::string v = std::to_string(i);
    EXPECT_EQ(calls[i].get(), i % 3 == 0 ? v + "@s1" : v);
  }
  std::lock_guard lock(seen.mu);
  std::set<std::string> distinct;
  // Messages with a null id, such as notifications, are skipped. Comparing the dumped form keeps
  // the number 1 and the string "1" apart.
  for (const auto& id : seen.ids)
    if (!id.is_null()) EXPECT_TRUE(distinct.insert(id.dump()).second) << "id reused: " << id;
}

TEST(ClientOwnServer, TaskReportsProgressAndEndingTheCallerCancelsItOnce) {
  Seen seen;
  Linked link(Options(&seen));
  std::promise<void> stopped;
  link.server.AddTool(NamedTool("long", TaskSupport::kOptional),
                      [&](const RequestContext& rc, const Json&) -> base::Result<CallToolResult> {
                        rc.SetTaskStatusMessage("halfway");
                        // Blocks until the task's context ends, so the handler can finish only if
                        // the client's cancel gets through to it.
                        rc.context()->Wait();
                        stopped.set_value();
                        return base::Error("stopped");
                      });
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Needs no lock here, because the test reads it only after the call has returned.
  std::vector<TaskProgressUpdate> updates;
  auto result = link.client->CallTaskAugmentedTool(
      ctx, "long", Json::object(), nullptr, [&, cancel = cancel](const TaskProgressUpdate& u) {
        updates.push_back(u);
        // Cancels from inside the progress callback, so the caller's context ends while the client
        // is still handling that update.
        if (u.message == "halfway") cancel();
      });
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(base::kCanceled)) << result.error().message();
  // Returns only once the handler's own context has ended: the cancel stopped the work on the
  // server as well as the wait in the client.
  stopped.get_future().wait();
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates.front().message, "task started");
  EXPECT_EQ(updates.front().status, "working");
  EXPECT_EQ(updates.front().tool_name, "long");
  // With "halfway" still last, no update was reported after the caller had cancelled.
  EXPECT_EQ(updates.back().message, "halfway");
  // Nothing else is sent after the cancel, so a ping's answer means the server has it all.
  ASSERT_TRUE(link.client->Ping(base::Background()).ok());
  std::lock_guard lock(seen.mu);
  ASSERT_EQ(seen.cancelled_tasks.size(), 1u);
  EXPECT_EQ(seen.cancelled_tasks[0], updates.front().task_id);
}

TEST(ClientOwnServer, TaskFailureAndRefusalAreErrors) {
  Linked link(Options(nullptr));
  link.server.AddTool(NamedTool("broken", TaskSupport::kRequired),
                      [](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                        return base::Error("disk on fire");
                      });
  link.server.AddTool(NamedTool("plain", TaskSupport::kForbidden),
                      [](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                        return Text("plain");
                      });
  auto failed = link.client->CallTaskAugmentedTool(base::Background(), "broken", {}, nullptr);
  ASSERT_FALSE(failed.ok());
  // The handler's error text follows the prefix "task failed: "; a failure without a message gives
  // the bare "task failed", as a polling test below expects.
  EXPECT_EQ(failed.error().message(), "task failed: disk on fire");
  auto refused = link.client->CallTaskAugmentedTool(base::Background(), "plain", {}, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("does not support task-augmented execution"),
            std::string::npos)
      << refused.error().message();
}

// --- A peer scripted by the test ---------------------------------------------------------

// Timers on a hand-moved clock that tell the test when the client starts waiting.
class WatchedTimers final : public base::Timers {
 public:
  base::TimePoint Now() const override { return inner_.Now(); }
  // The timer is registered before the wait is announced. In the other order the test could wake
  // in NextWait and move the clock while there was no timer to fire yet. The lock is not held
  // during inner_.Schedule or Advance, so a timer's function may itself schedule.
  Id Schedule(base::TimePoint at, std::function<void()> fn) override {
    const Id id = inner_.Schedule(at, std::move(fn));
    std::lock_guard lock(mu_);
    // Stored as a length rather than a point in time, so tests can compare it with the interval
    // they expect.
    waits_.push_back(at - inner_.Now());
    cv_.notify_all();
    return id;
  }
  void Cancel(Id id) override { inner_.Cancel(id); }
  // Waits until the client schedules its next wait and returns its length.
  base::Nanos NextWait() {
    std::unique_lock lock(mu_);
    // Counting the waits already taken, rather than relying on the notification alone, means that
    // one scheduled before this call is not missed.
    cv_.wait(lock, [&] { return taken_ < waits_.size(); });
    return waits_[taken_++];
  }
  void Advance(base::Nanos by) { inner_.Advance(by); }

 private:
  base::ManualTimers inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Nanos> waits_;
  std::size_t taken_ = 0;
};

// Holds a client and the far ends of its pipes. No handshake takes place, so the first line read
// is the request of the first call the test makes.
class ScriptedPeer {
 public:
  ScriptedPeer() : lines_(*up_.reader) {
    client = std::make_unique<Client>(down_.reader, up_.writer);
  }

  // The next message the client sent.
  Json Next() {
    // Blocks until a whole line has come. End of stream, a read error and a line that is not JSON
    // all give null, which then fails the test's check of the method.
    auto line = lines_.Next();
    if (!line.ok() || !line->has_value()) return nullptr;
    auto parsed = base::ParseJson(**line);
    return parsed.ok() ? *parsed : Json(nullptr);
  }
  // Returns void because ASSERT_TRUE can only be used in such a function; a failure ends this
  // helper, not the test that called it.
  void Write(std::string_view raw) { ASSERT_TRUE(down_.writer->Write(raw).ok()); }
  void Answer(const Json& request, Json result) {
    // Copies the id from the request, since the client matches answers to calls by id, and ends
    // with the newline that marks a complete message.
    Write(MakeResult(request["id"], std::move(result)).dump() + "\n");
  }
  void CloseOutput() { (void)down_.writer->Close(); }

  Pipe up_ = MakePipe();
  Pipe down_ = MakePipe();
  // Reads from up_, so it must stay declared after it.
  LineReader lines_;
  std::unique_ptr<Client> client;
};

TEST(ClientScriptedPeer, BrokenPeersFailTheWaitingCallAndEveryLaterOneWithTheCause) {
  struct Case {
    const char* name;
    std::string bytes;  // what the peer sends instead of an answer
    bool then_close;
    const char* error;
  };
  // The malformed line leaves the pipe open, so the line alone has to end the connection. The
  // cut-short case has no newline, so only the close reveals that the message is incomplete.
  const Case cases[] = {
      {"malformed", "{\"jsonrpc\": \"2.0\", \"id\": 1, oops\n", false,
       "the server sent malformed JSON"},
      {"cut short", "{\"jsonrpc\":\"2.0\",\"id\":1,\"res", true,
       "the server closed the connection in the middle of a message"},
      {"closed", "", true, "the server closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    auto call = std::async(std::launch::async, [&] {
      return peer.client->CallTool(base::Background(), "x", Json::object());
    });
    // Reading the request first makes sure that a call is waiting when the connection breaks.
    Json request = peer.Next();
    EXPECT_EQ(request["method"], "tools/call");
    peer.Write(c.bytes);
    if (c.then_close) peer.CloseOutput();
    auto result = call.get();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message().find(c.error), std::string::npos)
        << result.error().message();
    auto later = peer.client->CallTool(base::Background(), "x", Json::object());
    ASSERT_FALSE(later.ok());
    // The later call gets no answer from the peer at all; the same text shows that the client
    // remembered why the connection ended.
    EXPECT_EQ(later.error().message(), result.error().message());
  }
}

TEST(ClientScriptedPeer, APeerThatNeverAnswersHoldsACallOnlyAsLongAsItsContext) {
  ScriptedPeer peer;
  base::ManualTimers clock;
  // The timeout runs on the manual clock carried by the parent context, so the 30 s pass only
  // through Advance.
  auto [ctx, cancel] = base::WithTimeout(base::WithTimers(base::Background(), clock), 30s);
  auto call = std::async(std::launch::async, [&, ctx = ctx] {
    return peer.client->CallTool(ctx, "x", Json::object());
  });
  Json request = peer.Next();
  clock.Advance(30s);
  auto result = call.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(base::kDeadlineExceeded)) << result.error().message();
  // The server hears that the request is off, and a late answer is dropped.
  Json notice = peer.Next();
  EXPECT_EQ(notice["method"], "notifications/cancelled");
  EXPECT_EQ(notice["params"]["requestId"], request["id"]);
  // The late answer is written ahead of the ping's, so the client has to get past it before the
  // ping can succeed.
  peer.Answer(request, {{"content", Json::array()}});
  auto next = std::async(std::launch::async, [&] { return peer.client->Ping(base::Background()); });
  peer.Answer(peer.Next(), Json::object());
  EXPECT_TRUE(next.get().ok());
  cancel();
}

TEST(ClientScriptedPeer, HandshakeRefusesARevisionWeDoNotSpeak) {
  ScriptedPeer peer;
  auto init = std::async(std::launch::async, [&] { return peer.client->Initialize(kClientInfo); });
  Json request = peer.Next();
  EXPECT_EQ(request["params"]["protocolVersion"], std::string(kLatestProtocolVersion));
  peer.Answer(request, {{"protocolVersion", "1999-01-01"}, {"capabilities", Json::object()}});
  auto result = init.get();
  ASSERT_FALSE(result.ok());
  // The error must name the revision the server offered.
  EXPECT_NE(result.error().message().find("1999-01-01"), std::string::npos);
}

TEST(ClientScriptedPeer, ListingFollowsCursorsAndStopsAtARepeatedOne) {
  ScriptedPeer peer;
  auto listing =
      std::async(std::launch::async, [&] { return peer.client->ListTools(base::Background()); });
  Json first = peer.Next();
  // The first request has no cursor at all, rather than an empty one.
  EXPECT_FALSE(first["params"].contains("cursor"));
  // The extra braces make "tools" an array holding one object; with one pair fewer it would be the
  // object itself.
  peer.Answer(first, {{"tools", {{{"name", "a"}}}}, {"nextCursor", "c1"}});
  Json second = peer.Next();
  EXPECT_EQ(second["params"]["cursor"], "c1");
  // Repeats the cursor that led to this page. Following it would ask for the same page without
  // end, so the whole listing fails, although two pages had arrived.
  peer.Answer(second, {{"tools", {{{"name", "b"}}}}, {"nextCursor", "c1"}});
  auto result = listing.get();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message().find("repeated the cursor"), std::string::npos);
}

// One task run against the scripted peer on a hand-moved clock.
class ScriptedTask {
 public:
  // Returns once the creation request has been answered, so the next message the peer reads is the
  // first status query. A null `meta` is passed on as it is.
  explicit ScriptedTask(Json created_task, Json meta = nullptr) {
    auto [ctx, cancel] = base::WithCancel(base::WithTimers(base::Background(), timers));
    // Stored before the thread starts, because the call reads ctx_ through `this`.
    ctx_ = ctx;
    cancel_ = cancel;
    call_ = std::async(std::launch::async, [this, meta] {
      return peer.client->CallTaskAugmentedTool(ctx_, "job", {{"n", 1}}, meta,
                                                [this](const TaskProgressUpdate& u) {
                                                  std::lock_guard lock(mu_);
                                                  updates_.push_back(u);
                                                });
    });
    create = peer.Next();
    peer.Answer(create, {{"task", std::move(created_task)}});
  }
  // Answers the next status query.
  void Status(Json task) {
    // Blocks until the client polls. The first query comes straight after creation, before any
    // wait, so tests answer one Status before their first NextWait.
    Json get = peer.Next();
    ASSERT_EQ(get["method"], "tasks/get");
    ASSERT_EQ(get["params"]["taskId"], "T");
    peer.Answer(get, std::move(task));
  }
  // Can be called once only, since get() empties the future.
  base::Result<Json> Finish() { return call_.get(); }
  std::vector<TaskProgressUpdate> updates() {
    std::lock_guard lock(mu_);
    return updates_;
  }
  void Cancel() { cancel_(); }

  // Declared before the peer, so the clock outlives the client that schedules on it.
  WatchedTimers timers;
  ScriptedPeer peer;
  Json create;

 private:
  base::ContextPtr ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::vector<TaskProgressUpdate> updates_;
  // Declared last and so destroyed first: the future of a std::async call waits for its thread,
  // which still uses the peer, the lock and the updates.
  std::future<base::Result<Json>> call_;
};

// An empty message or a null interval leaves its field out, but an empty status is still sent as
// "". The fixed id "T" is the one ScriptedTask::Status checks for.
Json TaskJson(std::string status, std::string message = "", Json poll = nullptr) {
  Json t = {{"taskId", "T"}, {"status", std::move(status)}};
  if (!message.empty()) t["statusMessage"] = std::move(message);
  if (!poll.is_null()) t["pollInterval"] = std::move(poll);
  return t;
}

TEST(ClientTaskPolling, PollIntervalIsTheServersKeptBetweenBounds) {
  // Asked for 50 ms the client waits 100 ms, and for 60000 ms it waits 5 s, while 250 lies between
  // the bounds and is kept. Zero, negative and absent values give 500 ms. The value 1e300 fits no
  // integer type, so it has to be capped without overflowing.
  const std::pair<Json, base::Nanos> cases[] = {{50, 100ms}, {60000, 5s},      {0, 500ms},
                                                {-5, 500ms}, {nullptr, 500ms}, {250, 250ms},
                                                {1e300, 5s}};
  for (const auto& [asked, expected] : cases) {
    SCOPED_TRACE(asked.dump());
    ScriptedTask task(TaskJson("working", "", asked));
    // This answer carries no interval, so the one given at creation must stay in force.
    task.Status(TaskJson("working"));
    EXPECT_EQ(task.timers.NextWait(), expected);
    task.timers.Advance(expected);
    task.Status(TaskJson("completed"));
    // A completed status does not hold the tool's result; the client fetches that with a request
    // of its own.
    Json fetch = task.peer.Next();
    EXPECT_EQ(fetch["method"], "tasks/result");
    task.peer.Answer(fetch, {{"content", {TextContent("done")}}});
    auto result = task.Finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(FirstText(*result), "done");
  }
}

TEST(ClientTaskPolling, ReportsChangesAtOnceAndStillRunningEveryTenQuietSeconds) {
  // 5000 ms is exactly the upper bound, so it is used unchanged. The empty status at creation is
  // reported as "working".
  ScriptedTask task(TaskJson("", "", 5000), Json{{"session_id", "s1"}});
  EXPECT_EQ(task.create["params"]["_meta"], (Json{{"session_id", "s1"}}));
  EXPECT_EQ(task.create["params"]["task"], Json::object());
  // Polls 5 s apart: the status appears at 5 s and stays until 25 s, the message changes
  // at 30 s and the task fails at 35 s.
  task.Status(TaskJson(""));
  // These polls fall at 5, 10, 15, 20 and 25 s. Those at 10 and 20 s report nothing, as only five
  // seconds have passed since the last update.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(task.timers.NextWait(), 5s);
    task.timers.Advance(5s);
    task.Status(TaskJson("working"));
  }
  ASSERT_EQ(task.timers.NextWait(), 5s);
  task.timers.Advance(5s);
  task.Status(TaskJson("working", "half"));
  ASSERT_EQ(task.timers.NextWait(), 5s);
  task.timers.Advance(5s);
  task.Status(TaskJson("failed"));
  // The call ends on the failed status alone; the peer answers no request for a result.
  auto result = task.Finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "task failed");

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& u : task.updates())
    got.emplace_back(u.status, u.message);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"working", "task started"},   // creation, with neither status nor message
      {"working", "still running"},  // 5 s: "" to "working" is a change, without a message
      {"working", "still running"},  // 15 s: ten quiet seconds
      {"working", "still running"},  // 25 s: ten more
      {"working", "half"},           // 30 s: the message changed
      {"failed", ""},                // 35 s: final, without a message
  };
  EXPECT_EQ(got, expected);
}

TEST(ClientTaskPolling, CancellingTheCallerDuringTheWaitSendsOneTaskCancel) {
  ScriptedTask task(TaskJson("working", "", 1000));
  task.Status(TaskJson("working"));
  ASSERT_EQ(task.timers.NextWait(), 1s);
  // The clock stands still, so only the cancelled context can wake the client from its one-second
  // wait.
  task.Cancel();
  // Returns before the peer has read or answered the cancel request, so the caller is not held up
  // by the server.
  auto result = task.Finish();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(base::kCanceled));
  Json cancel = task.peer.Next();
  EXPECT_EQ(cancel["method"], "tasks/cancel");
  EXPECT_EQ(cancel["params"]["taskId"], "T");
  // Nothing follows it: the next line is whatever the client sends next.
  auto ping =
      std::async(std::launch::async, [&] { return task.peer.client->Ping(base::Background()); });
  Json next = task.peer.Next();
  EXPECT_EQ(next["method"], "ping");
  task.peer.Answer(next, Json::object());
  EXPECT_TRUE(ping.get().ok());
}

TEST(ClientTaskPolling, CreationAnswersThatAreNoTaskAreErrors) {
  struct Case {
    Json answer;
    const char* error;
  };
  // A task without an id has an error of its own, while an id of the wrong type and an answer
  // without a task both count as unparsable.
  const Case cases[] = {
      {{{"task", {{"status", "working"}}}}, "task tool job returned no task id"},
      {{{"task", {{"taskId", 7}}}}, "failed to parse task creation result for job"},
      {{{"something", 1}}, "failed to parse task creation result for job"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    ScriptedPeer peer;
    auto call = std::async(std::launch::async, [&] {
      return peer.client->CallTaskAugmentedTool(base::Background(), "job", {}, nullptr);
    });
    peer.Answer(peer.Next(), c.answer);
    auto result = call.get();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message().find(c.error), std::string::npos)
        << result.error().message();
  }
}

TEST(ClientProcess, ClosingEndsTheServersWholeProcessGroup) {
  // The "server" starts a helper of its own and tells us its id on standard error.
  std::promise<int> helper;
  bool told = false;
  // The shell prints the id of its background sleep and then waits, so the group has two members.
  // Ending the shell alone would leave the sleep running.
  auto transport = StartProcessTransport({.argv = {"sh", "-c", "sleep 1000 & echo $! >&2; wait"},
                                          .on_stderr = [&](std::string_view line) {
                                            // Only the first line is the id. Setting the promise
                                            // again on a later line would throw.
                                            if (!std::exchange(told, true))
                                              helper.set_value(std::stoi(std::string(line)));
                                          }});
  ASSERT_TRUE(transport.ok()) << transport.error().message();
  auto client = Client::Connect(std::move(*transport));
  ASSERT_TRUE(client.ok());
  const int pid = helper.get_future().get();
  // Opened while the helper still runs, so the descriptor keeps referring to that very process
  // even if its id is reused after it ends.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  (*client)->Close();
  // Readable once the helper has ended; a helper left behind would hang the test here.
  pollfd p{pidfd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, -1), 1);
  close(pidfd);
  auto after = (*client)->Ping(base::Background());
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message(), "client closed");

  // A program that cannot be started is reported here, not by the first call made over the
  // transport.
  EXPECT_FALSE(StartProcessTransport({.argv = {"/nonexistent/server"}}).ok());
}

TEST(ClientProcess, AServerThatDoesNotReadHoldsASenderOnlyAsLongAsItsContext) {
  // With exec the sleep takes the shell's place, leaving a single process that does not read its
  // input.
  auto transport = StartProcessTransport({.argv = {"sh", "-c", "exec sleep 1000"}});
  ASSERT_TRUE(transport.ok());
  // Connecting does not wait for the server to speak; this one stays silent, yet the connection is
  // expected to succeed.
  auto client = Client::Connect(std::move(*transport));
  ASSERT_TRUE(client.ok());
  // Far more than the socket holds, so the write must wait for a reader that never comes.
  const Json big = {{"text", std::string(8 << 20, 'x')}};
  // Runs on the system clock, because the blocked write to a real process has to be interrupted in
  // real time.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
  auto result = (*client)->CallTool(ctx, "x", big);
  cancel();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Is(base::kDeadlineExceeded)) << result.error().message();
  // When part of the message went out, the connection is over and says why; when the
  // deadline came before the write began, the stream is intact and a later call is again
  // bounded by its own context. Either way nothing waits beyond its context.
  auto [later_ctx, later_cancel] =
      base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
  // Takes a new context because the first has run out and would fail the ping by itself.
  auto later = (*client)->Ping(later_ctx);
  later_cancel();
  ASSERT_FALSE(later.ok());
  const std::string why = later.error().message();
  EXPECT_TRUE(why.find("a message to the server was cut short") != std::string::npos ||
              later.error().Is(base::kDeadlineExceeded))
      << why;
}

}  // namespace
}  // namespace platform::mcp
