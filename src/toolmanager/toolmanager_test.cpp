/*
 * Tests the tool manager from its own bookkeeping up to real protocol sessions. ListedProvider
 * stands in where only the tables, the routing and Close matter; InternalMCP supplies tools that
 * are plain functions; Served, bare pipes and the SDK servers supply the other end of "stdio" and
 * "http" sessions. Most tests register a provider, change or break something behind the tool
 * manager's back, and then look at the tables, the statistics or the error text. Servers are
 * declared before the ToolManager that uses them, so its destructor closes the providers while
 * their servers still exist.
 */
#include "toolmanager/toolmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/mcp/server.h"
#include "platform/mcp/stream.h"
#include "platform/mcp/testing/sdk_server.h"
#include "toolmanager/inprocess_link.h"
#include "toolmanager/internal_mcp.h"
#include "toolmanager/task_progress.h"
#include "toolmanager/testing/served_engine_test.h"

namespace toolmanager {
namespace {

using base::Json;
namespace mcp = platform::mcp;
using namespace std::chrono_literals;
using testing::Served;

// A provider whose lists the test sets, for the tool manager's own bookkeeping.
class ListedProvider final : public MCPProvider {
 public:
  explicit ListedProvider(std::string name) : name_(std::move(name)) {}
  void SetTools(std::vector<std::pair<std::string, std::string>> tools) {
    // Setting the lists changes only the provider; the tool manager's tables keep the old items
    // until RefreshProvider runs.
    std::lock_guard lock(mu_);
    tools_.clear();
    for (auto& [name, description] : tools) {
      schemas::Tool t;
      t.type = "function";
      t.function.name = name;
      t.function.description = description;
      tools_.push_back(t);
    }
  }
  void SetPrompts(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    prompts_.clear();
    for (auto& n : names)
      prompts_.push_back({.name = n});
  }
  std::vector<std::string> Called() const {
    std::lock_guard lock(mu_);
    return called_;
  }
  bool closed() const { return closed_; }

  std::string GetName() const override { return name_; }
  bool IsInternal() const override { return true; }
  std::vector<schemas::Tool> GetTools() const override {
    std::lock_guard lock(mu_);
    return tools_;
  }
  std::vector<schemas::Prompt> GetPrompts() const override {
    std::lock_guard lock(mu_);
    return prompts_;
  }
  std::vector<schemas::Resource> GetResources() const override { return {}; }
  base::Result<Json> CallTool(const base::ContextPtr& ctx, const schemas::Tool& t,
                              const Json& a) override {
    // A call without metadata is the same call with an empty metadata object.
    return CallToolInternal(ctx, t, Json::object(), a);
  }
  base::Result<Json> CallToolInternal(const base::ContextPtr&, const schemas::Tool& t,
                                      const Json& meta, const Json& args) override {
    std::lock_guard lock(mu_);
    // Recorded before the failure check, so Called() also shows the calls that failed, under the
    // name the tool manager passed on.
    called_.push_back(t.function.name);
    // An argument named "fail" makes the call fail as a Result, which is what the error statistics
    // count.
    if (args.contains("fail")) return base::Error("session failed");
    return Json{{"meta", meta}, {"args", args}};
  }
  base::Result<Json> CallPrompt(const schemas::Prompt&, const Json&) override { return Json(); }
  base::Result<Json> CallResource(const schemas::Resource&, const Json&) override { return Json(); }
  // Only the flag is set; the lists stay readable and calls still work, so a test can ask
  // afterwards whether it was closed.
  void Close() override { closed_ = true; }

 private:
  std::string name_;
  // Guards the lists and the record of calls; `closed_` is atomic and does without it.
  mutable std::mutex mu_;
  std::vector<schemas::Tool> tools_;
  std::vector<schemas::Prompt> prompts_;
  std::vector<std::string> called_;
  std::atomic<bool> closed_{false};
};

std::vector<std::string> Names(const std::vector<schemas::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools)
    out.push_back(t.function.name);
  // Sorted, so that the expectations do not depend on the order GetTools returns.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RegisterProvider, RefusesBadParametersAndChangesNothing) {
  ToolManager tm;
  auto first = std::make_shared<ListedProvider>("Orlune");
  first->SetTools({{"a", ""}});
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "Orlune", {{"provider", MCPProviderPtr(first)}}).ok());

  // The right type with nothing in it, to set the empty pointer apart from the missing key and
  // from the wrong type.
  std::shared_ptr<mcp::ByteReader> no_reader;
  const mcp::Pipe pipe = mcp::MakePipe();
  struct Case {
    std::string type;
    std::string name;
    ProviderParams params;
    std::string error;
  };
  // Each row stops at the first check it fails. The row with a string as "input" lacks "output" as
  // well, yet must report "input", because that one is checked first.
  const Case cases[] = {
      // The name is checked before the type.
      {"nonsense", "Orlune", {}, "provider Orlune is already registered"},
      {"stdio", "s", {{"output", pipe.writer}}, "missing 'input' parameter for stdio provider"},
      {"stdio",
       "s",
       {{"input", no_reader}, {"output", pipe.writer}},
       "'input' parameter must be a reader for stdio provider"},
      {"stdio",
       "s",
       {{"input", std::string("x")}},
       "'input' parameter must be a reader for stdio provider"},
      {"stdio", "s", {{"input", pipe.reader}}, "missing 'output' parameter for stdio provider"},
      {"stdio",
       "s",
       {{"input", pipe.reader}, {"output", pipe.reader}},
       "'output' parameter must be a writer for stdio provider"},
      {"internal", "i", {}, "missing 'provider' parameter for internal provider"},
      {"internal",
       "i",
       {{"provider", 3}},
       "'provider' parameter must be of type MCPProvider for internal provider"},
      {"http", "h", {}, "missing 'address' parameter for http provider"},
      {"http", "h", {{"address", 5}}, "'address' parameter must be a string for http provider"},
      {"http",
       "h",
       {{"address", std::string("not a url")}},
       "failed to create MCP server h: failed to create client: "},
      {"ftp", "f", {}, "unknown provider type: ftp"},
  };
  for (const Case& c : cases) {
    auto status = tm.RegisterProvider(c.type, c.name, c.params);
    ASSERT_FALSE(status.ok()) << c.error;
    // Only the start is compared: the malformed address adds the client's own reason after the
    // expected text.
    EXPECT_EQ(status.error().message().substr(0, c.error.size()), c.error);
    // No refused name may be left registered; "Orlune" is exempt because it was there before.
    EXPECT_FALSE(tm.GetProvider(c.name).ok() && c.name != "Orlune") << c.name;
  }
  // The refused second registration of "Orlune" must have replaced neither the provider nor its
  // tool.
  EXPECT_EQ(*tm.GetProvider("Orlune"), first);
  EXPECT_EQ(Names(tm.GetTools()), std::vector<std::string>{"Orlune_a"});
}

TEST(CallToolWithContext, RoutesByPrefixAndCountsPerProvider) {
  // The clock stands still except when the tool moves it, so measured times are exact and no test
  // time is spent.
  auto now = std::chrono::steady_clock::time_point{};
  ToolManagerOptions options;
  options.steady_now = [&] { return now; };
  options.wall_now = [] { return std::chrono::sys_days{std::chrono::year{2026} / 1 / 2}; };
  ToolManager tm(options);

  auto internal = std::make_shared<InternalMCP>("internal", true);
  // The first two calls take 12.9 ms and 7 ms. The expected average of 9.5 shows that fractions of
  // a millisecond are dropped: 19 / 2, where the exact times would give 9.95.
  std::vector<std::chrono::microseconds> durations = {12900us, 7000us};
  std::size_t next = 0;
  ASSERT_TRUE(internal
                  ->AddTool("label_b1_spam", "",
                            [&](int v, const Metadata& m) {
                              // Moves the clock while the call is running, between the two
                              // readings CallToolWithContext takes. The index wraps round, so
                              // later calls may go on using the two durations.
                              now += durations[next++ % durations.size()];
                              return std::make_tuple(
                                  v, m.count("session_id") ? m.at("session_id") : Json());
                            })
                  .ok());
  // The name holds a space and a slash, both among the characters that GetTools leaves out.
  ASSERT_TRUE(internal->AddTool("odd name/with slash", "", [](const Metadata&) { return 1; }).ok());
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "internal", {{"provider", MCPProviderPtr(internal)}}).ok());
  auto other = std::make_shared<ListedProvider>("Orlune");
  other->SetTools({{"search", "finds"}});
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "Orlune", {{"provider", MCPProviderPtr(other)}}).ok());

  auto tool = tm.GetTool("internal_label_b1_spam");
  ASSERT_TRUE(tool);
  // The stored tool itself carries the prefixed name, not just its key in the table.
  EXPECT_EQ(tool->function.name, "internal_label_b1_spam");
  EXPECT_EQ(tool->function.parameters.properties.count("value"), 1u);

  // The prefix is taken off on the way to the provider; the metadata goes with the call.
  auto first = tm.CallToolWithContext(nullptr, "internal_label_b1_spam", {{"session_id", "s1"}},
                                      {{"value", 4}});
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The tuple arrives as an array: the argument 4 and the session id from the metadata, the latter
  // proving that metadata reached the function. The null context did not keep the call from
  // running.
  EXPECT_EQ((*first)["result"], (Json{4, "s1"}));
  ASSERT_TRUE(tm.CallToolWithContext(base::Background(), "internal_label_b1_spam", Json::object(),
                                     {{"value", 1}})
                  .ok());
  // Checked after exactly two calls, since a third would change both the count and the average.
  EXPECT_EQ(tm.GetProviderStatistics("internal"), (Json{{"total_requests", 2},
                                                        {"total_errors", 0},
                                                        {"average_response_time_ms", 9.5},
                                                        {"last_request", "2026-01-02T00:00:00Z"}}));

  // Names that are no key: the bare prefix, the prefix and "_", another case.
  for (const char* name : {"Orlune", "Orlune_", "orlune_search", "internal_label_b1_SPAM"}) {
    auto missing = tm.CallToolWithContext(nullptr, name, Json::object(), Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().Is(ErrToolNotFound)) << name;
    EXPECT_EQ(missing.error().message(), std::string("tool not found: ") + name);
  }
  // The refused names above, two of which begin with "Orlune", count for no provider; one never
  // called has an empty object.
  EXPECT_EQ(tm.GetProviderStatistics("Orlune"), Json::object());

  // A tool's error value counts as an error; a provider that errs leaves the others working.
  auto failed = tm.CallToolWithContext(nullptr, "Orlune_search", Json::object(), {{"fail", 1}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "session failed");
  EXPECT_EQ(tm.GetProviderStatistics("Orlune")["total_errors"], 1);
  EXPECT_TRUE(tm.CallToolWithContext(nullptr, "internal_label_b1_spam", {}, {{"value", 2}}).ok());
  // One call only, under the bare name: the refused names never reached this provider.
  EXPECT_EQ(other->Called(), std::vector<std::string>{"search"});

  // Names with characters a model cannot send stay callable but are not listed.
  EXPECT_EQ(Names(tm.GetTools()),
            (std::vector<std::string>{"Orlune_search", "internal_label_b1_spam"}));
  ASSERT_TRUE(tm.GetTool("internal_odd name/with slash"));
  EXPECT_TRUE(tm.CallToolWithContext(nullptr, "internal_odd name/with slash", {}, {}).ok());

  auto suggestions = tm.SuggestTools("search", 5);
  // The other listed tool splits into "internal" and "label_b1_spam", which is not the wanted
  // name, and is too unlike it as a whole.
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].Name, "Orlune_search");
}

TEST(RefreshProvider, AppliesTheDifferenceForItsOwnKeysOnly) {
  ToolManager tm;
  auto internal = std::make_shared<ListedProvider>("internal");
  internal->SetTools({{"keep", "old text"}, {"old_name", ""}});
  internal->SetPrompts({"p1"});
  auto orlune = std::make_shared<ListedProvider>("Orlune");
  orlune->SetTools({{"search", ""}});
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "internal", {{"provider", MCPProviderPtr(internal)}}).ok());
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "Orlune", {{"provider", MCPProviderPtr(orlune)}}).ok());

  // One tool stays with a new description, one goes and one comes, which covers the three ways a
  // listed name can fare in ApplyDiff.
  internal->SetTools({{"keep", "new text"}, {"new_name", ""}});
  internal->SetPrompts({});
  orlune->SetTools({});  // not refreshed: its entries stay
  ASSERT_TRUE(tm.RefreshProvider("internal").ok());
  // "Orlune_search" is still there although its provider now lists nothing: a refresh of
  // "internal" may drop only keys that begin with "internal_".
  EXPECT_EQ(Names(tm.GetTools()),
            (std::vector<std::string>{"Orlune_search", "internal_keep", "internal_new_name"}));
  // The key did not change, so the item stored at registration stays, old description included.
  EXPECT_EQ(tm.GetTool("internal_keep")->function.description, "old text");

  EXPECT_EQ(tm.RefreshProvider("nobody").error().message(), "provider nobody is not registered");
  EXPECT_EQ(tm.DeleteProvider("nobody").error().message(), "provider nobody is not registered");
  EXPECT_EQ(tm.GetProvider("nobody").error().message(), "provider nobody is not registered");

  // Removing drops what the provider lists now, and closes it.
  ASSERT_TRUE(tm.DeleteProvider("internal").ok());
  EXPECT_TRUE(internal->closed());
  // Both remaining "internal" tools are gone, the one added by the refresh too, because
  // DeleteProvider goes by the provider's present list.
  EXPECT_EQ(Names(tm.GetTools()), std::vector<std::string>{"Orlune_search"});
  EXPECT_FALSE(orlune->closed());
}

// Shared by the tests that run an engine in this process. The tasks capability is on for the sake
// of the "job" tool, which can only be run as a task.
mcp::ServerOptions EngineOptions() {
  mcp::ServerOptions o;
  o.info = {"toolmanager-test", "1", ""};
  o.capabilities.tasks = true;
  o.tasks.poll_interval_ms = 100;
  return o;
}

TEST(StdioProvider, CallsCarryMetadataTasksReportProgressAndAFailedSessionStaysAlone) {
  mcp::Server engine(EngineOptions());
  // The handler runs on the serving side while the test thread reads `metas`, so both take this
  // lock.
  std::mutex mu;
  std::vector<Json> metas;
  engine.AddTool({.name = "echo", .input_schema = {{"type", "object"}}},
                 [&](const mcp::RequestContext& rc, const Json& args) {
                   std::lock_guard lock(mu);
                   metas.push_back(rc.meta());
                   mcp::CallToolResult r;
                   r.content.push_back(mcp::TextContent(args.value("text", "")));
                   // The tool reports its own failure inside a result that is delivered normally,
                   // unlike a call that fails on the way.
                   r.is_error = args.contains("bad");
                   return base::Result<mcp::CallToolResult>(r);
                 });
  // With task support required, one plain-looking call through the tool manager has to go through
  // a task and still return the final result.
  engine.AddTool({.name = "job", .task_support = mcp::TaskSupport::kRequired},
                 [](const mcp::RequestContext& rc, const Json&) {
                   rc.SetTaskStatusMessage("half way");
                   mcp::CallToolResult r;
                   r.content.push_back(mcp::TextContent("done"));
                   return base::Result<mcp::CallToolResult>(r);
                 });
  // Serves on its own thread with a reference to `engine`, so it must be declared after the engine
  // and be destroyed before it.
  Served served(engine);
  ToolManager tm;
  ASSERT_TRUE(tm.RegisterProvider("stdio", "Orlune", served.Params()).ok());
  auto internal = std::make_shared<InternalMCP>("internal", true);
  ASSERT_TRUE(internal->AddTool("ping", "", [](const Metadata&) { return 1; }).ok());
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "internal", {{"provider", MCPProviderPtr(internal)}}).ok());
  EXPECT_EQ(tm.GetTool("Orlune_job")->task_support, "required");
  // A tool that states no task support comes through with an empty string, not with a default
  // word.
  EXPECT_EQ(tm.GetTool("Orlune_echo")->task_support, "");

  auto echoed =
      tm.CallToolWithContext(nullptr, "Orlune_echo", {{"session_id", "s1"}}, {{"text", "hi"}});
  ASSERT_TRUE(echoed.ok()) << echoed.error().message();
  EXPECT_EQ((*echoed)["content"][0]["text"], "hi");
  EXPECT_FALSE(echoed->contains("isError"));
  auto bad = tm.CallToolWithContext(nullptr, "Orlune_echo", Json::object(), {{"bad", 1}});
  // The Result is ok although the tool reported an error; that is told by "isError" in the answer,
  // which the good call above does not have at all.
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ((*bad)["isError"], true);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0], (Json{{"session_id", "s1"}}));
    EXPECT_EQ(metas[1], Json::object());  // no "_meta" without metadata
  }

  std::vector<TaskProgressUpdate> updates;
  // The sink reaches the provider by way of the context alone; CallToolWithContext has no
  // parameter for it.
  auto ctx = WithTaskProgressSink(base::Background(),
                                  [&](const TaskProgressUpdate& u) { updates.push_back(u); });
  auto job = tm.CallToolWithContext(ctx, "Orlune_job", Json::object(), Json::object());
  ASSERT_TRUE(job.ok()) << job.error().message();
  EXPECT_EQ((*job)["content"][0]["text"], "done");
  ASSERT_FALSE(updates.empty());
  // Updates name the tool as its server knows it, "job" and not "Orlune_job".
  EXPECT_EQ(updates.front().ToolName, "job");
  EXPECT_FALSE(updates.front().TaskID.empty());
  // Two echo calls and the job make three. The echo with "isError" is a completed call, so the
  // error count stays at 0.
  EXPECT_EQ(tm.GetProviderStatistics("Orlune")["total_requests"], 3);
  EXPECT_EQ(tm.GetProviderStatistics("Orlune")["total_errors"], 0);

  // The server goes away: that provider's calls fail, the others' do not.
  served.End();
  auto gone = tm.CallToolWithContext(nullptr, "Orlune_echo", Json::object(), Json::object());
  ASSERT_FALSE(gone.ok());
  // rfind with position 0 tests for a prefix. The rest of the message depends on how the session
  // ended and is only printed on failure.
  EXPECT_EQ(gone.error().message().rfind("failed to call tool echo: ", 0), 0u)
      << gone.error().message();
  // A lost session is a failed Result and raises the count from 0 to 1, while the other provider's
  // call below still succeeds.
  EXPECT_EQ(tm.GetProviderStatistics("Orlune")["total_errors"], 1);
  EXPECT_TRUE(tm.CallToolWithContext(nullptr, "internal_ping", {}, {}).ok());
}

// The "http" provider against a server on the official SDK in its resumable set-up, whose
// every POST stream opens with a priming event.
TEST(StreamableProvider, ListsAndCallsTheToolsOfAResumableSdkServer) {
  mcp::testing::SdkHttpServer server(mcp::testing::SdkHttpSetUp::kResumable);
  ASSERT_FALSE(server.url().empty());
  ToolManager tm;
  auto registered = tm.RegisterProvider("http", "sdk", {{"address", server.url()}});
  ASSERT_TRUE(registered.ok()) << registered.error().message();
  auto provider = tm.GetProvider("sdk");
  ASSERT_TRUE(provider.ok());
  EXPECT_FALSE((*provider)->IsInternal());
  EXPECT_EQ(tm.GetTools().size(), 18u);
  EXPECT_EQ(tm.GetTool("sdk_stepper")->task_support, "required");
  EXPECT_EQ(tm.GetTool("sdk_t01")->task_support, "forbidden");

  auto echoed = tm.CallToolWithContext(nullptr, "sdk_echo_meta", {{"session_id", "s1"}}, {});
  ASSERT_TRUE(echoed.ok()) << echoed.error().message();
  // The tool answers with the metadata it received as JSON text, so the session id has made the
  // whole way over HTTP and back.
  EXPECT_EQ((*echoed)["content"][0]["text"], R"({"session_id":"s1"})");

  std::vector<TaskProgressUpdate> updates;
  auto ctx = WithTaskProgressSink(base::Background(),
                                  [&](const TaskProgressUpdate& u) { updates.push_back(u); });
  auto job = tm.CallToolWithContext(ctx, "sdk_stepper", Json::object(), {{"label", "job"}});
  ASSERT_TRUE(job.ok()) << job.error().message();
  // The text is itself a JSON document and has to be parsed before "done" can be compared with the
  // label that was sent.
  EXPECT_EQ(Json::parse((*job)["content"][0]["text"].get<std::string>())["done"], "job");
  ASSERT_FALSE(updates.empty());
  // The last update is the one checked, because the number of updates before it can vary with
  // timing.
  EXPECT_EQ(updates.back().Status, "completed");
}

// A tool that an outside server adds while connected reaches the table: over standard
// input and output on the server's notice, with the next listing a minute away; over HTTP,
// where the notice has no open stream to come by, at the next listing.
TEST(ClientProviders, AToolTheServerAddsReachesTheTable) {
  mcp::testing::SdkGrowingStdioServer stdio_server;
  ASSERT_GE(stdio_server.from_server(), 0);
  mcp::testing::SdkHttpServer http_server(mcp::testing::SdkHttpSetUp::kGrowing);
  ASSERT_FALSE(http_server.url().empty());
  // The periods decide what each case proves. With 60 s between listings, only the server's notice
  // can bring the tool within the 2 s allowed below; with 200 ms, about ten periodic listings fit
  // into that time.
  const struct {
    const char* type;
    std::chrono::milliseconds period;
    ProviderParams params;
  } cases[] = {
      {"stdio",
       60s,
       {{"input", std::shared_ptr<mcp::ByteReader>(mcp::FdReader(stdio_server.from_server()))},
        {"output", std::shared_ptr<mcp::ByteWriter>(mcp::FdWriter(stdio_server.to_server()))}}},
      {"http", 200ms, {{"address", http_server.url()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ToolManagerOptions options;
    options.refresh_period = c.period;
    // A new tool manager for each case: it is destroyed at the end of the round and closes its
    // provider while the servers, declared outside the loop, are still there.
    ToolManager tm(options);
    auto registered = tm.RegisterProvider(c.type, "sdk", c.params);
    ASSERT_TRUE(registered.ok()) << registered.error().message();
    // The tool must be absent first, or finding it later would prove nothing.
    ASSERT_FALSE(tm.GetTool("sdk_late"));
    // Makes the server add a tool named "late" while the session is open; the answer says only
    // that it was added, not that the table has it.
    auto grown = tm.CallToolWithContext(nullptr, "sdk_grow", {}, {{"name", "late"}});
    ASSERT_TRUE(grown.ok()) << grown.error().message();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // The table is updated in the background, so the test polls until the tool shows up or the
    // time is over.
    while (!tm.GetTool("sdk_late") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tm.GetTool("sdk_late")) << "not in the table within 2 s";
    EXPECT_EQ(tm.GetTool("sdk_late")->function.description, "added while connected");
    // Being listed is not enough: the new name must also route to the server under its bare name.
    auto late = tm.CallToolWithContext(nullptr, "sdk_late", {}, {});
    ASSERT_TRUE(late.ok()) << late.error().message();
    EXPECT_EQ((*late)["content"][0]["text"], "late");
  }
}

// A server whose tools arrive one by one (genes registering at start-up) sends a notice for
// each; listing the whole list again for every notice made the start quadratic. The tool
// manager lists a stream of notices a few times, and ends with the last tool.
TEST(ClientProviders, AStreamOfNoticesCostsAFewListingsAndEndsWithTheLastTool) {
  // Atomic because the hook counts on the serving side while the test thread reads.
  std::atomic<int> listings = 0;
  mcp::ServerOptions options = EngineOptions();
  // A listing that takes long, as the whole list of a hundred genes does, and that the
  // notices outpace.
  options.hooks.before_any = [&](const std::string&, const mcp::Message& m) {
    if (m.method != "tools/list") return;
    ++listings;
    // Ten times the 2 ms between two new tools, so about ten of them arrive during one listing.
    // The 50 tools take some 100 ms to add, which is room for five listings run back to back.
    std::this_thread::sleep_for(20ms);
  };
  mcp::Server engine(options);
  auto answer = [](const mcp::RequestContext&, const Json&) {
    return base::Result<mcp::CallToolResult>(mcp::CallToolResult{});
  };
  engine.AddTool({.name = "first"}, answer);
  Served served(engine);
  ToolManager tm;
  ASSERT_TRUE(tm.RegisterProvider("stdio", "Orlune", served.Params()).ok());
  // Registration lists the tools itself; taking the count here leaves only the listings caused by
  // notices.
  const int registered = listings;

  constexpr int kTools = 50;
  for (int i = 0; i < kTools; ++i) {
    engine.AddTool({.name = "t" + std::to_string(i)}, answer);
    std::this_thread::sleep_for(2ms);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for the last tool, "Orlune_t49". If the notices that come during a listing were dropped
  // and not followed by another listing, this one could stay missing.
  while (!tm.GetTool("Orlune_t" + std::to_string(kTools - 1)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(tm.GetTool("Orlune_t" + std::to_string(kTools - 1))) << "the last tool never came";
  // The 50 added tools and "first", which was there at registration: none in the middle was lost
  // by listing less often.
  EXPECT_EQ(tm.GetTools().size(), kTools + 1u);
  // Listing at every notice the listing could keep up with gave five or more.
  EXPECT_LE(listings - registered, 3);
}

TEST(StreamableProvider, ARefusedHandshakeNamesTheStatus) {
  mcp::testing::SdkHttpServer server;
  ASSERT_FALSE(server.url().empty());
  ToolManager tm;
  // Points the client at a path that answers its first request with status 401 instead of a
  // session.
  auto refused = tm.RegisterProvider("http", "sdk", {{"address", server.origin() + "/status/401"}});
  ASSERT_FALSE(refused.ok());
  // The text is built in layers: the tool manager names the provider, the client names the step,
  // and the server's status and body come last, so that the cause can be read from the one
  // message.
  EXPECT_EQ(refused.error().message(),
            "failed to create MCP server sdk: Failed to initialize MCP client: the server "
            R"(answered HTTP 401 Unauthorized: {"error":"invalid_token",)"
            R"("error_description":"The access token expired"})");
  EXPECT_FALSE(tm.GetProvider("sdk").ok());
}

TEST(StdioProvider, ServersThatBreakTheHandshakeFailTheirOwnRegistrationOnly) {
  ToolManagerOptions options;
  // The silent server would otherwise hold the test for the default limit of 30 s.
  options.client_timeout = 200ms;  // a server that never answers
  ToolManager tm(options);
  auto internal = std::make_shared<InternalMCP>("internal", true);
  ASSERT_TRUE(internal->AddTool("ping", "", [](const Metadata&) { return 1; }).ok());
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "internal", {{"provider", MCPProviderPtr(internal)}}).ok());

  // The three ways to break the handshake: no answer at all, a line that is not JSON, and a stream
  // that ends.
  struct Case {
    const char* name;
    std::string answer;  // written by the "server" once the client has spoken
    bool close = false;
  };
  const Case cases[] = {
      {"silent", ""},
      {"garbage", "{not json\n"},
      {"closes", "", true},
  };
  for (const Case& c : cases) {
    // One pipe for each direction; the provider gets the reading end of `to_client` and the
    // writing end of `to_server`.
    mcp::Pipe to_server = mcp::MakePipe();
    mcp::Pipe to_client = mcp::MakePipe();
    std::thread server([&] {
      // The read waits until the client has sent something, so the answer or the close comes in
      // the middle of the handshake and not before it.
      char buffer[4096];
      (void)to_server.reader->Read(buffer, sizeof buffer);
      if (!c.answer.empty()) (void)to_client.writer->Write(c.answer);
      if (c.close) (void)to_client.writer->Close();
    });
    // Meanwhile the registry serves the others: the handshake holds no lock of theirs.
    auto registering = std::async(std::launch::async, [&] {
      return tm.RegisterProvider("stdio", c.name,
                                 {{"input", to_client.reader}, {"output", to_server.writer}});
    });
    // Made while the registration runs on another thread. A handshake that held registryLock would
    // make this lookup wait for it.
    EXPECT_TRUE(tm.CallToolWithContext(nullptr, "internal_ping", {}, {}).ok());
    auto status = registering.get();
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message().rfind(std::string("failed to create MCP stdio server ") +
                                                 c.name + ": failed to initialize MCP client: ",
                                             0),
              0u)
        << status.error().message();
    // The failed name is not registered, and its reservation has ended as well.
    EXPECT_FALSE(tm.GetProvider(c.name).ok());
    (void)to_client.writer->Close();
    // Wakes the server thread should it still be waiting in Read, so that the join below can
    // finish.
    to_server.reader->Interrupt();
    server.join();
  }
}

TEST(InProcessLink, RetriesAndGivesUpWithoutASecondLinkWhenTheNameIsTaken) {
  mcp::Server engine(EngineOptions());
  engine.AddTool({.name = "t"}, [](const mcp::RequestContext&, const Json&) {
    return base::Result<mcp::CallToolResult>(mcp::CallToolResult{});
  });
  // The link takes a shared_ptr, but the engine lives on the stack; the empty deleter keeps the
  // last reference from deleting it.
  auto engine_ptr = std::shared_ptr<mcp::Server>(&engine, [](mcp::Server*) {});
  ToolManager tm;
  std::vector<std::chrono::milliseconds> waits;
  LinkOptions options;
  // Records each wait instead of sleeping: the 20 waits of 750 ms expected below would take 15 s.
  options.wait = [&](std::chrono::milliseconds d) { waits.push_back(d); };

  // Holds the name that the link wants, so that each attempt to register is refused.
  auto squatter = std::make_shared<ListedProvider>("Orlune");
  ASSERT_TRUE(
      tm.RegisterProvider("internal", "Orlune", {{"provider", MCPProviderPtr(squatter)}}).ok());
  InProcessLink link(tm, options);
  // Without the relink flag the link may not remove the provider in its way; it tries, waits and
  // finally gives up.
  EXPECT_FALSE(link.Link(engine_ptr, false));
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(20, 750ms));
  // Giving up leaves the provider that had the name in place and registered.
  EXPECT_EQ(*tm.GetProvider("Orlune"), squatter);
  EXPECT_FALSE(link.linked());

  // A relink removes the provider of the name first; the removed one is closed.
  waits.clear();
  ASSERT_TRUE(link.Link(engine_ptr, true));
  // With the name freed first, the very first attempt succeeds and there is nothing to wait for.
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(squatter->closed());
  EXPECT_TRUE(tm.CallToolWithContext(nullptr, "Orlune_t", {}, {}).ok());
  // Keeps the first link's provider alive after it is replaced, so that its state can be tested
  // directly.
  auto first = *tm.GetProvider("Orlune");

  // Linking again replaces the link: the old provider is closed, not left running.
  ASSERT_TRUE(link.Link(engine_ptr, true));
  EXPECT_NE(*tm.GetProvider("Orlune"), first);
  // Called on the object itself, since a call by name would already go to the new provider. It
  // must fail because the old session was closed.
  EXPECT_FALSE(first
                   ->CallToolInternal(
                       base::Background(),
                       [] {
                         schemas::Tool t;
                         // The bare name, as the tool manager would pass it on after removing the
                         // prefix.
                         t.function.name = "t";
                         return t;
                       }(),
                       Json::object(), Json::object())
                   .ok());
  EXPECT_TRUE(tm.CallToolWithContext(nullptr, "Orlune_t", {}, {}).ok());

  link.Unlink();
  EXPECT_FALSE(tm.GetProvider("Orlune").ok());
  // A link without an engine is refused, even when it may replace what is there.
  EXPECT_FALSE(link.Link(nullptr, true));
}

}  // namespace
}  // namespace toolmanager
