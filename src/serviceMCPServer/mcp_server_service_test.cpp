// The Servers page service on real servers listening on loopback, filled from registries
// of the test's own whose gene items are in-process stand-ins.
#include "serviceMCPServer/mcp_server_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "mcpservermanager/testing/items_test_support.h"
#include "platform/http/testing/test_client.h"
#include "platform/mcp/client.h"
#include "platform/mcp/stream.h"
#include "platform/webview/testing/recording_event_sink.h"

namespace serviceMCPServer {
namespace {

using base::Json;
using mcpservermanager::testing::FakeGene;
using platform::webview::testing::RecordingEventSink;
using Strings = std::vector<std::string>;

// A loopback port that was free a moment ago.
int FreePort() {
  // Port 0 has the system choose. The number is read while the probe still exists; the probe ends
  // with the function, which leaves the port to the caller.
  platform::http::ServerOptions options;
  options.address = "127.0.0.1:0";
  platform::http::Server probe(
      options, [](platform::http::Request&, const platform::http::ResponseWriterPtr&) {});
  EXPECT_TRUE(probe.Listen().ok());
  return probe.port();
}

std::string Loopback(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Reads the engine directly, without a client, and sorts so that expectations do not depend on the
// engine's own order.
Strings ToolNames(const mcpservermanager::MCPServer& server) {
  Strings out;
  for (const auto& t : server.engine().Tools())
    out.push_back(t.name);
  std::sort(out.begin(), out.end());
  return out;
}

// A client of a server's engine over in-memory pipes, as the in-process link makes one;
// it keeps the notifications it receives.
class EngineClient {
 public:
  // Serving must be under way on its own thread before Initialize, which waits for the engine's
  // answer. The engine is held by reference and has to outlive this client.
  explicit EngineClient(platform::mcp::Server& engine) {
    auto [ctx, stop] = base::WithCancel(base::Background());
    stop_ = stop;
    serving_ = std::async(std::launch::async, [this, &engine, ctx = ctx] {
      return platform::mcp::ServeStream(engine, ctx, *a_.reader, *b_.writer);
    });
    // The pipes are crossed: the engine reads a_ and writes b_, the client reads b_ and writes a_.
    client = std::make_unique<platform::mcp::Client>(b_.reader, a_.writer);
    client->SetNotificationHandler([this](const platform::mcp::Message& m) {
      std::lock_guard lock(mu_);
      methods_.push_back(m.method);
    });
    EXPECT_TRUE(client->Initialize({"service-test", "1", ""}).ok());
  }
  // The client goes first, then the serving is cancelled, and get() waits for the task to end,
  // because it still uses the pipes and the engine.
  ~EngineClient() {
    client.reset();
    stop_();
    (void)serving_.get();
  }
  // Takes the lock because notifications may arrive on another thread while a test counts. Make a
  // request before counting, so that notices sent earlier on the same pipe have been read.
  std::size_t Count(const std::string& method) const {
    std::lock_guard lock(mu_);
    return std::count(methods_.begin(), methods_.end(), method);
  }
  // Asks over the pipes, so it shows what a connected session sees, unlike ToolNames. A failed
  // listing is reported as a test failure and gives an empty list.
  Strings ListedTools() {
    Strings out;
    auto tools = client->ListTools(base::Background());
    EXPECT_TRUE(tools.ok());
    if (tools.ok()) {
      for (const auto& t : *tools)
        out.push_back(t["name"]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Public so that tests can call tools through it, and a pointer so that the destructor can drop
  // it ahead of the other members.
  std::unique_ptr<platform::mcp::Client> client;

 private:
  platform::mcp::Pipe a_ = platform::mcp::MakePipe();
  platform::mcp::Pipe b_ = platform::mcp::MakePipe();
  base::CancelFunc stop_;
  std::future<base::Status> serving_;
  mutable std::mutex mu_;
  Strings methods_;
};

// The member order matters: the service refers to the registries and the sink, so it is declared
// last and destroyed first, stopping its servers while both still exist.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() : service(registries) { service.SetApp(&sink); }

  // The texts of the "modal.error" events so far, each checked for its source.
  Strings Errors() const {
    // Events come in the order they were sent, so tests compare the whole list and thereby also
    // notice a message too many.
    Strings out;
    for (const auto& e : sink.Named("modal.error")) {
      EXPECT_EQ(e["source"], "mcp-server");
      out.push_back(e["message"]);
    }
    return out;
  }

  // Lists afresh on each call, so a row shows the state of that moment. A missing name fails the
  // test but still returns an empty entry, which lets the remaining checks run.
  ServerEntry Row(const std::string& name) {
    for (auto& row : service.ListMCPServers())
      if (row.Name == name) return row;
    ADD_FAILURE() << "no row " << name;
    return {};
  }

  registrymanager::Registries registries;
  RecordingEventSink sink;
  MCPServerService service;
};

TEST_F(ServiceTest, NewServersTakeTheirNameModeAndAddressOrSayWhyNot) {
  EXPECT_EQ(service.NewMCPServer("", "http", "", "/mcp", {}, {}, {}), "");
  const auto rows = service.ListMCPServers();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].Name.starts_with("Orlune_MCP_"));
  // "Orlune_MCP_" has 11 characters, so what follows from index 11 is the number.
  EXPECT_LT(std::stoi(rows[0].Name.substr(11)), 1000000);
  EXPECT_EQ(rows[0].Address, "localhost:42600");
  EXPECT_FALSE(rows[0].IsActive);

  struct Case {
    std::string name, mode, address, mount, message, run_mode, stored_address;
  } cases[] = {
      {"a", "SSE", "http://localhost:42600/mcp", "mcp", "", "sse", "localhost:42600"},
      {"b", "http", " 127.0.0.1:9/x ", "/", "", "http", "127.0.0.1:9"},
      {"c", "sse ", "", "", "Unknown run mode: sse ", "", ""},
      {"d", "stdio", "", "", "Unknown run mode: stdio", "", ""},
      {"a", "http", "", "", "MCP server 'a' already exists.", "", ""},
  };
  Strings expected_errors;
  for (const auto& c : cases) {
    EXPECT_EQ(service.NewMCPServer(c.name, c.mode, c.address, c.mount, {}, {}, {}), c.message)
        << c.name;
    // A refused case has no row of its own to check; for the second "a", Row would find the server
    // made by the first.
    if (!c.message.empty()) {
      expected_errors.push_back(c.message);
      continue;
    }
    const ServerEntry row = Row(c.name);
    EXPECT_EQ(row.RunMode, c.run_mode);
    EXPECT_EQ(row.Address, c.stored_address);
    EXPECT_EQ(row.MountPath, c.mount);  // as given
  }
  EXPECT_EQ(Errors(), expected_errors);
  // A refusal leaves nothing in the table, while the accepted servers carry a ServerName made of
  // transport and given name.
  EXPECT_FALSE(service.Server("c"));
  EXPECT_EQ(service.Server("a")->ServerName, "OrluneMCPSSE_a");
  EXPECT_EQ(service.Server("b")->ServerName, "OrluneMCPHTTP_b");
}

TEST_F(ServiceTest, ServersOnPortZeroEachGetAFreePortAndAreMetThere) {
  ASSERT_EQ(service.NewMCPServer("a", "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  ASSERT_EQ(service.NewMCPServer("b", "sse", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  ASSERT_EQ(service.StartMCPServer("a"), "");
  ASSERT_EQ(service.StartMCPServer("b"), "") << "port 0 meets no other server";
  const std::string taken = service.ListeningAddress("a");
  EXPECT_NE(taken, service.ListeningAddress("b"));
  ASSERT_EQ(service.NewMCPServer("c", "http", taken, "/mcp", {}, {}, {}), "");
  // The clash is found on the bound port, but the message quotes the address "a" was configured
  // with, hence port 0 in the text.
  EXPECT_EQ(service.StartMCPServer("c"),
            "Another MCP server ('a') is already running on 127.0.0.1:0.");
}

TEST(ClientURL, FromTransportAddressAndMountPath) {
  // The last case gains a slash in front and loses the one behind: "mcp/" gives "/mcp". A mount
  // path of "/" counts as none, so that URL ends at the port.
  const struct {
    const char *mode, *address, *mount, *url;
  } cases[] = {
      {"http", "localhost:42600", "/mcp", "http://localhost:42600/mcp"},
      {"sse", "localhost:42600", "/mcp", "http://localhost:42600/mcp/sse"},
      {"SSE", "127.0.0.1:7", "", "http://127.0.0.1:7/sse"},
      {"http", "127.0.0.1:7", "/", "http://127.0.0.1:7"},
      {"http", "127.0.0.1:7", "mcp/", "http://127.0.0.1:7/mcp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClientURL(c.mode, c.address, c.mount), c.url) << c.mode << " " << c.mount;
}

TEST_F(ServiceTest, StartServesUnderTheMountPathOnceAndRefusesASecondServerOnTheAddress) {
  // Both servers need the same fixed address for the clash below; with port 0 each would get a
  // port of its own.
  const std::string address = Loopback(FreePort());
  ASSERT_EQ(service.NewMCPServer("one", "http", address, "/mcp", {}, {}, {}), "");
  // Creating a second server on the same address is allowed; only starting it while the first runs
  // is refused.
  ASSERT_EQ(service.NewMCPServer("Two", "http", address, "/mcp", {}, {}, {}), "");
  ASSERT_EQ(service.StartMCPServer("one"), "");
  EXPECT_EQ(service.StartMCPServer("one"), "MCP server 'one' is already running.");
  EXPECT_EQ(service.StartMCPServer("Two"),
            "Another MCP server ('one') is already running on " + address + ".");
  EXPECT_EQ(service.StartMCPServer("three"), "No MCP server named 'three' exists.");

  const int port = service.Server("one")->ListeningPort();
  auto outside = platform::http::testing::Fetch(port, "GET", "/elsewhere");
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(outside->status, 404);
  // OPTIONS is answered without opening an MCP session, which makes it a cheap test that the mount
  // path is served.
  auto preflight = platform::http::testing::Fetch(port, "OPTIONS", "/mcp");
  ASSERT_TRUE(preflight.ok());
  EXPECT_EQ(preflight->status, 200);
  // Neither the 404 nor the preflight above is counted as a request or an error.
  EXPECT_EQ(Row("one").Statistics,
            (Json{{"total_requests", 0}, {"total_errors", 0}, {"average_response_ms", 0.0}}));
  // Active from the moment it is bound, with the port a client reaches it on.
  EXPECT_TRUE(Row("one").IsActive);
  EXPECT_EQ(Row("one").URL, "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  EXPECT_EQ(Row("Two").URL, "http://" + address + "/mcp") << "not running: its own address";

  // Stopped, the address is free for the other; started again, it answers as before.
  EXPECT_EQ(service.StopMCPServer("one"), "");
  EXPECT_FALSE(Row("one").IsActive);
  EXPECT_EQ(service.StopMCPServer("one"), "");  // not running: untouched
  // This start succeeds only if stopping "one" has really released the address, and the restart of
  // "one" below needs the same of "Two".
  EXPECT_EQ(service.StartMCPServer("Two"), "");
  EXPECT_EQ(service.StopMCPServer("Two"), "");
  ASSERT_EQ(service.StartMCPServer("one"), "");
  auto again =
      platform::http::testing::Fetch(service.Server("one")->ListeningPort(), "GET", "/elsewhere");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, 404);
  // The mount path is also met with a slash at its end.
  auto mounted =
      platform::http::testing::Fetch(service.Server("one")->ListeningPort(), "OPTIONS", "/mcp/");
  ASSERT_TRUE(mounted.ok());
  EXPECT_EQ(mounted->status, 200);
  EXPECT_EQ(service.ListeningAddress("one"),
            "127.0.0.1:" + std::to_string(service.Server("one")->ListeningPort()));

  // Just the three refusals are sent to the pages; stopping the server that was already stopped
  // adds no event.
  EXPECT_EQ(Errors(), (Strings{"MCP server 'one' is already running.",
                               "Another MCP server ('one') is already running on " + address + ".",
                               "No MCP server named 'three' exists."}));
}

TEST_F(ServiceTest, ConcurrentStartsStartTheListenerOnce) {
  ASSERT_EQ(service.NewMCPServer("racy", "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  // Each future holds the answer of one thread. They race to claim the same server, and the losers
  // must be refused even while the winner is still on its way to listening.
  std::vector<std::future<std::string>> starts;
  for (int i = 0; i < 8; ++i)
    starts.push_back(
        std::async(std::launch::async, [&] { return service.StartMCPServer("racy"); }));
  int started = 0;
  for (auto& s : starts) {
    const std::string message = s.get();
    if (message.empty()) {
      ++started;
    } else {
      EXPECT_EQ(message, "MCP server 'racy' is already running.");
    }
  }
  // Exactly one empty answer means one accepted start. The counter needs no lock, as it is raised
  // only on the test's own thread after get().
  EXPECT_EQ(started, 1);
}

TEST_F(ServiceTest, InternalAndDefaultNamesAreGuarded) {
  ASSERT_EQ(service.NewMCPServer("Default", "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  ASSERT_EQ(service.NewMCPServer("gone", "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  ASSERT_EQ(service.StartMCPServer("gone"), "");
  // The name of the link is recognised despite blanks and capitals. Starting and stopping it
  // succeed without doing anything to the table, and deleting it is answered as cancelled.
  EXPECT_EQ(service.StartMCPServer(" Internal "), "");
  EXPECT_EQ(service.StopMCPServer(" Internal "), "");
  EXPECT_EQ(service.DeleteMCPServer(" Internal "), "Deletion cancelled.");
  // The guard on "Default" ignores case but does not trim, so "default " with a blank is merely an
  // unknown name.
  EXPECT_EQ(service.DeleteMCPServer("DEFAULT"), "The default MCP server cannot be deleted.");
  EXPECT_EQ(service.DeleteMCPServer("Default"), "The default MCP server cannot be deleted.");
  EXPECT_EQ(service.DeleteMCPServer("default "), "No MCP server named 'default ' exists.");
  // A running server is stopped before it goes.
  auto gone = service.Server("gone");
  // The pointer taken beforehand keeps the server alive after its table entry is gone, so that it
  // can still be asked whether it runs.
  EXPECT_EQ(service.DeleteMCPServer("gone"), "");
  EXPECT_FALSE(gone->IsRunning());
  EXPECT_FALSE(service.Server("gone"));
  // "Deletion cancelled." is missing here on purpose: it is returned to the caller but not sent as
  // an error event.
  EXPECT_EQ(Errors(), (Strings{"The default MCP server cannot be deleted.",
                               "The default MCP server cannot be deleted.",
                               "No MCP server named 'default ' exists."}));
}

TEST_F(ServiceTest, ListingPutsTheLinkThenDefaultFirst) {
  // Created out of order, with mixed case: a plain byte comparison would put "Alpha" before
  // "aardvark".
  for (const char* name : {"beta", "Alpha", "Default", "aardvark"})
    ASSERT_EQ(service.NewMCPServer(name, "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  auto names = [&] {
    Strings out;
    for (const auto& row : service.ListMCPServers())
      out.push_back(row.Name);
    return out;
  };
  EXPECT_EQ(names(), (Strings{"Default", "aardvark", "Alpha", "beta"}));

  // Only the statistics callback is set and relink_default stays empty. The row of the link
  // appears because the callback returns a value.
  service.SetToolManagerLink({.orlune_statistics = [] {
    return std::optional<Json>(Json{{"total_requests", 3}});
  }});
  EXPECT_EQ(names(), (Strings{"internal", "Default", "aardvark", "Alpha", "beta"}));
  const ServerEntry link = service.ListMCPServers()[0];
  EXPECT_EQ(link.RunMode, "internal");
  EXPECT_TRUE(link.IsActive);
  EXPECT_EQ(link.Statistics, (Json{{"total_requests", 3}}));
  EXPECT_EQ(link.ToJson()["Statistics"]["total_requests"], 3);
  // One key for each of the nine fields of ServerEntry; a field added to the JSON has to raise
  // this number.
  EXPECT_EQ(Json(link.ToJson()).size(), 9u);
  EXPECT_EQ(link.ToJson()["LastError"], "");
  EXPECT_EQ(link.ToJson()["URL"], "") << "the link has no address";
}

TEST_F(ServiceTest, DialogsSendEventsAndConfirmAsksTheShell) {
  service.DialogInfo("saved");
  // Markup characters and the line break must reach the page unchanged, as the service does no
  // escaping of its own.
  service.DialogError("a<b\nc");
  ASSERT_EQ(sink.Named("modal.info").size(), 1u);
  EXPECT_EQ(sink.Named("modal.info")[0], (Json{{"message", "saved"}, {"source", "mcp-server"}}));
  EXPECT_EQ(Errors(), (Strings{"a<b\nc"}));
  // The fixture sets a sink but no question dialog, and without one the answer is false.
  EXPECT_FALSE(service.DialogConfirm("no dialog yet"));

  platform::webview::MessageDialogOptions asked;
  // SetApp replaces sink and dialog together, so the sink is passed again. This dialog writes to a
  // local variable and must be replaced before the test ends, since the service outlives that
  // variable.
  service.SetApp(&sink, [&](platform::webview::MessageDialogOptions o) {
    asked = o;
    return base::Result<std::string>(std::string("OK"));
  });
  EXPECT_TRUE(service.DialogConfirm("Delete it?"));
  EXPECT_EQ(asked.title, "Confirm");
  EXPECT_EQ(asked.message, "Delete it?");
  EXPECT_EQ(asked.kind, platform::webview::DialogKind::kQuestion);
  ASSERT_EQ(asked.buttons.size(), 2u);
  EXPECT_EQ(asked.buttons[0].label, "Cancel");
  EXPECT_TRUE(asked.buttons[0].is_cancel);
  EXPECT_EQ(asked.buttons[1].label, "OK");
  EXPECT_TRUE(asked.buttons[1].is_default);
  service.SetApp(&sink, [](platform::webview::MessageDialogOptions) {
    return base::Result<std::string>(std::string("Cancel"));
  });
  // Only the label "OK" counts as consent.
  EXPECT_FALSE(service.DialogConfirm("Delete it?"));

  // Without a handle nothing is sent.
  service.SetApp(nullptr);
  // Drops the events of the earlier steps, so that the final check covers only what happens
  // without a sink.
  sink.Clear();
  service.DialogError("lost");
  // The caller still gets the refusal as the return value, although no event can be sent.
  EXPECT_EQ(service.NewMCPServer("x", "ftp", "", "", {}, {}, {}), "Unknown run mode: ftp");
  EXPECT_TRUE(sink.Events().empty());
}

TEST_F(ServiceTest, RebuildKeepsTransportAndAddressAndTakesUpNewItems) {
  FakeGene gene;
  registries.RegisterTool(gene.Tool("first"));
  // Port 0: the system picks a free port; what the rebuild keeps is the address as configured.
  const std::string address = Loopback(0);
  // The mount path other than "/mcp" sends the rebuild down the path that stops, drops and makes
  // the server again. The filter {"first"} is there to show that the rebuild does not keep it.
  ASSERT_EQ(service.NewMCPServer("Default", "SSE", address, "/elsewhere", {"first"}, {}, {}), "");
  ASSERT_EQ(service.StartMCPServer("Default"), "");
  int relinked = 0;
  service.SetToolManagerLink({.relink_default = [&] { ++relinked; }});
  // Reaches the registries only; the running server does not offer it until the rebuild.
  registries.RegisterTool(gene.Tool("second"));

  ASSERT_TRUE(service.RebuildDefaultServerFromRegistry().ok());
  // Fetched by name again, because this kind of rebuild puts a new server object in the table.
  auto rebuilt = service.Server("Default");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->ServerType, mcpservermanager::ServerTypeSSE);
  // The configured address with port 0 is kept, not the port bound before, so clients may find the
  // rebuilt server on another port.
  EXPECT_EQ(rebuilt->Address, address);
  EXPECT_EQ(rebuilt->MountPath, "/mcp");
  EXPECT_EQ(ToolNames(*rebuilt), (Strings{"first", "second"}));
  EXPECT_EQ(relinked, 1);
  const int port = rebuilt->ListeningPort();
  // A bound port shows that the rebuilt server was started again, as the old one had been running.
  ASSERT_NE(port, 0);
  auto mounted = platform::http::testing::Fetch(port, "OPTIONS", "/mcp/sse");
  ASSERT_TRUE(mounted.ok());
  EXPECT_EQ(mounted->status, 200);

  // A stopped "Default" is rebuilt stopped, without a new link.
  EXPECT_EQ(service.StopMCPServer("Default"), "");
  registries.RegisterTool(gene.Tool("third"));
  ASSERT_TRUE(service.RebuildDefaultServerFromRegistry().ok());
  EXPECT_FALSE(service.Server("Default")->IsRunning());
  EXPECT_EQ(ToolNames(*service.Server("Default")), (Strings{"first", "second", "third"}));
  // Still the one link from the first rebuild: a stopped "Default" is not linked again.
  EXPECT_EQ(relinked, 1);
}

TEST_F(ServiceTest, RebuildUnderMcpKeepsTheSessionsAndTellsThemWhatChanged) {
  FakeGene gene("gene", "/genes/gene.orlune.gene");
  FakeGene gone("gone", "/genes/gone.orlune.gene");
  // Registered before the server is made, so the later rebuilds find the prompt unchanged and must
  // not announce it.
  registries.RegisterPrompt(gene.Prompt("ask"));
  ASSERT_EQ(service.NewMCPServer("Default", "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  ASSERT_EQ(service.StartMCPServer("Default"), "");
  auto server = service.Server("Default");
  // Connected before the genes load: it lists no tool yet.
  EngineClient client(server->engine());
  ASSERT_EQ(client.ListedTools(), Strings{});

  // The load: tools of two genes arrive, the prompt stays as it was.
  registries.RegisterTool(gene.Tool("kept"));
  registries.RegisterTool(gone.Tool("leaving"));
  ASSERT_TRUE(service.RebuildDefaultServerFromRegistry().ok());
  // The same object as before: under "/mcp" the items are taken over in place, which is what keeps
  // the client's session alive.
  EXPECT_EQ(service.Server("Default"), server);
  EXPECT_TRUE(server->IsRunning());
  EXPECT_EQ(client.ListedTools(), (Strings{"kept", "leaving"}));
  // Two tools arrived but one notice was sent, because the rebuild announces each changed list
  // once. The listing just above is the round trip that lets the notice arrive first.
  EXPECT_EQ(client.Count("notifications/tools/list_changed"), 1u);
  EXPECT_EQ(client.Count("notifications/prompts/list_changed"), 0u);
  EXPECT_EQ(client.Count("notifications/resources/list_changed"), 0u);

  // A gene removed: its tool goes and the session hears of it once more.
  registries.tool_registry.With([](auto& items) { items.erase("leaving"); });
  ASSERT_TRUE(service.RebuildDefaultServerFromRegistry().ok());
  // Unlike a hot reload, a rebuild also removes tools that have left the registries.
  EXPECT_EQ(client.ListedTools(), Strings{"kept"});
  EXPECT_EQ(client.Count("notifications/tools/list_changed"), 2u);

  // Nothing changed: nothing to hear; the rebuilt tool calls the gene.
  ASSERT_TRUE(service.RebuildDefaultServerFromRegistry().ok());
  // Besides proving that the tool still works, the call is a round trip: a notice wrongly sent by
  // the last rebuild would have arrived before the count below.
  auto called = client.client->CallTool(base::Background(), "kept", Json::object());
  ASSERT_TRUE(called.ok()) << called.error().message();
  EXPECT_EQ(gene.Calls().size(), 1u);
  EXPECT_EQ(client.Count("notifications/tools/list_changed"), 2u);
}

TEST_F(ServiceTest, AServerThatCannotStartSaysWhyInItsRow) {
  // The port is taken by another listener.
  platform::http::ServerOptions options;
  options.address = "127.0.0.1:0";
  // Keeps the port occupied until Shutdown, so the service's own bind has to fail.
  platform::http::Server taken(
      options, [](platform::http::Request&, const platform::http::ResponseWriterPtr&) {});
  ASSERT_TRUE(taken.Listen().ok());
  const std::string address = Loopback(taken.port());
  ASSERT_EQ(service.NewMCPServer("Default", "http", address, "/mcp", {}, {}, {}), "");
  // A failed bind is not a refusal: the answer is empty, and the cause is found only in LastError
  // and the row.
  EXPECT_EQ(service.StartMCPServer("Default"), "");
  EXPECT_EQ(service.ListeningAddress("Default"), "");
  const std::string why = service.LastError("Default");
  // Only parts of the text are compared, since the wording of the cause comes from the system.
  EXPECT_NE(why.find(address), std::string::npos) << why;
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
  EXPECT_FALSE(Row("Default").IsActive);
  EXPECT_EQ(Row("Default").LastError, why);
  EXPECT_EQ(Row("Default").ToJson()["LastError"], why);

  // Once the port is free it starts, and the error is gone.
  ASSERT_TRUE(taken.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5)).ok());
  ASSERT_EQ(service.StartMCPServer("Default"), "");
  // A successful start clears the recorded error, so the row no longer shows an old cause.
  EXPECT_EQ(service.LastError("Default"), "");
  EXPECT_EQ(Row("Default").LastError, "");

  // A "Default" that could not be made at all still has its row.
  MCPServerService other(registries);
  // The unknown mode is refused before a server exists. The second service has its own table, so
  // the "Default" of the fixture does not get in the way.
  EXPECT_EQ(other.NewMCPServer("Default", "stdio", "127.0.0.1:1", "/mcp", {}, {}, {}),
            "Unknown run mode: stdio");
  auto rows = other.ListMCPServers();
  // The only row comes from the remembered request, address included, as the table itself is
  // empty.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "Default");
  EXPECT_FALSE(rows[0].IsActive);
  EXPECT_EQ(rows[0].Address, "127.0.0.1:1");
  EXPECT_EQ(rows[0].LastError, "Unknown run mode: stdio");
}

TEST_F(ServiceTest, RebuildWithoutDefaultMakesAStoppedHttpServerOnTheDefaultAddress) {
  // With no earlier server to take transport and address from, the rebuild falls back to its
  // defaults, and with none running it leaves the new one stopped.
  ASSERT_TRUE(service.RebuildDefaultServerFromRegistry().ok());
  const ServerEntry row = Row("Default");
  EXPECT_EQ(row.RunMode, "http");
  EXPECT_EQ(row.Address, "localhost:42600");
  EXPECT_EQ(row.MountPath, "/mcp");
  EXPECT_FALSE(row.IsActive);
}

TEST_F(ServiceTest, HotReloadReplacesOneFilesItemsOnTheRunningDefault) {
  FakeGene gene("gene", "/genes/gene.orlune.gene");
  FakeGene other("other", "/genes/other.orlune.gene");
  registries.RegisterTool(gene.Tool("old_name"));
  registries.RegisterTool(gene.Tool("kept"));
  registries.RegisterTool(other.Tool("elsewhere"));
  registries.RegisterTask(gene.Task("job"));
  registries.RegisterPrompt(gene.Prompt("ask"));
  // This resource has a URI template and no fixed URI, the next one the reverse, so the engine
  // holds them in two lists that are checked separately below.
  registries.RegisterResource(gene.Resource("notes", "", "notes://{topic}"));
  registries.RegisterResource(gene.Resource("fixed", "orlune-resource:///fixed"));
  ASSERT_EQ(service.NewMCPServer("Default", "http", "127.0.0.1:0", "/mcp", {}, {}, {}), "");
  auto server = service.Server("Default");

  // Stopped: nothing happens.
  registries.tool_registry.With([](auto& items) { items.erase("old_name"); });
  // Together with the removal above this plays a gene file whose tool was renamed: the registries
  // know only the new name, the server only the old one.
  registries.RegisterTool(gene.Tool("new_name"));
  service.HotReloadGeneFile("/genes/gene.orlune.gene");
  // Still the items from creation time. The task "job" is among them because tasks are offered as
  // tools.
  EXPECT_EQ(ToolNames(*server), (Strings{"elsewhere", "job", "kept", "old_name"}));

  ASSERT_EQ(service.StartMCPServer("Default"), "");
  EngineClient client(server->engine());
  ASSERT_EQ(client.ListedTools(), (Strings{"elsewhere", "job", "kept", "old_name"}));
  // Neither an empty path nor a file without registered items may touch the lists or send a
  // notice.
  service.HotReloadGeneFile("");
  service.HotReloadGeneFile("/genes/nobody.orlune.gene");
  EXPECT_EQ(client.Count("notifications/tools/list_changed"), 0u);

  service.HotReloadGeneFile("/genes/gene.orlune.gene");
  // The renamed tool is added; the old name stays until the next rebuild.
  EXPECT_EQ(client.ListedTools(), (Strings{"elsewhere", "job", "kept", "new_name", "old_name"}));
  // One change per list: the gene's tools and its task (a tool too) together, its prompts, and
  // its resource and template together; a client listing meanwhile never sees half a gene.
  EXPECT_EQ(client.Count("notifications/tools/list_changed"), 1u);
  EXPECT_EQ(client.Count("notifications/prompts/list_changed"), 1u);
  EXPECT_EQ(client.Count("notifications/resources/list_changed"), 1u);
  // One template, one resource and one prompt, as before the reload: the items were replaced, not
  // added a second time.
  ASSERT_EQ(server->engine().ResourceTemplates().size(), 1u);
  EXPECT_EQ(server->engine().ResourceTemplates()[0].uri_template, "notes://{topic}");
  ASSERT_EQ(server->engine().Resources().size(), 1u);
  EXPECT_EQ(server->engine().Prompts().size(), 1u);

  // The reloaded tools call the gene of the registry's new entries.
  auto called = client.client->CallTool(base::Background(), "new_name", Json::object());
  ASSERT_TRUE(called.ok()) << called.error().message();
  // The call reached the gene once, so the tool added by the reload is wired to it and not just
  // listed.
  EXPECT_EQ(gene.Calls().size(), 1u);
}

TEST_F(ServiceTest, BoundMethodsTakeJsonArguments) {
  auto bound = BindMCPServerService(service);
  EXPECT_EQ(bound.name, "MCPServerService");
  // Turned into a map so that methods can be called by the name a page would use.
  std::map<std::string, platform::webview::Method> m(bound.methods.begin(), bound.methods.end());
  for (const char* name : {"NewMCPServer", "StartMCPServer", "StopMCPServer", "DeleteMCPServer",
                           "ListMCPServers", "RebuildDefaultServerFromRegistry",
                           "HotReloadGeneFile", "DialogError", "DialogInfo", "DialogConfirm"}) {
    EXPECT_TRUE(m.count(name)) << name;
  }
  FakeGene gene;
  registries.RegisterTool(gene.Tool("only"));
  registries.RegisterTool(gene.Tool("not_this"));
  // The arguments are one JSON array in the order of the C++ parameters. The tool filter names
  // "only", so "not_this" must stay out, while the empty filters select everything.
  auto made = m.at("NewMCPServer")(Json{"page", "http", "127.0.0.1:0", "/mcp", {"only"}, {}, {}});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, "");
  EXPECT_EQ(ToolNames(*service.Server("page")), (Strings{"only"}));
  auto missing = m.at("StartMCPServer")(Json{"nope"});
  // A refusal is not a failed call: the result holds the message text as its value.
  EXPECT_EQ(*missing, "No MCP server named 'nope' exists.");
  auto rows = m.at("ListMCPServers")(Json::array());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  // Rows reach the page as JSON objects under the keys that ServerEntry::ToJson writes.
  EXPECT_EQ((*rows)[0]["Name"], "page");
  EXPECT_EQ((*rows)[0]["MountPath"], "/mcp");
  EXPECT_EQ((*rows)[0]["IsActive"], false);
  // The fixture has no question dialog, so the bound method answers a plain false instead of
  // blocking.
  EXPECT_EQ(*m.at("DialogConfirm")(Json{"sure?"}), false);
}

}  // namespace
}  // namespace serviceMCPServer
