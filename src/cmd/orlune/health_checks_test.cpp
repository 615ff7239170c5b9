/*
 * Runs the health checks against real resources: SQLite files and work folders in temporary
 * directories, an MCP server on loopback, and a message bus started for the test. Most tests call
 * one check directly with its input and judge the status, plus the message where its wording
 * matters. The others fill a HealthSources with callbacks, let DefaultHealthChecks turn it into a
 * list and execute entries through RunCheck. An empty path counts as skipped, whereas an empty MCP
 * address counts as a failure.
 */
#include "cmd/orlune/health_checks.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/path.h"
#include "mcpservermanager/mcp_server.h"
#include "mcpservermanager/mount_router.h"
#include "platform/dbus/testing/test_bus.h"
#include "platform/sql/sql.h"
#include "registrymanager/folders.h"
#include "serviceMCPServer/mcp_server_service.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a fresh directory for one test. The destructor deletes it with everything inside, so
// declare it before whatever uses files in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/orlune-health-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(HealthChecks, DatabaseReadsTheRealStore) {
  TempDir dir;
  const std::string good = dir.path() + "/config.db";
  {
    // The inner scope ends before the check runs, so this handle is gone by the time CheckDatabase
    // looks at the file.
    auto db = platform::sql::OpenSQLite(good);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->Exec("CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT)").ok());
  }
  const std::string junk = dir.path() + "/junk.db";
  // 8192 bytes of 'x' carry no SQLite header: the file exists but is no database, which must fail,
  // unlike a file that is absent.
  ASSERT_TRUE(base::WriteFile(junk, std::string(8192, 'x'), 0600).ok());

  EXPECT_EQ(CheckDatabase(good).status, kHealthOK);
  const auto damaged = CheckDatabase(junk);
  EXPECT_EQ(damaged.status, kHealthFail);
  EXPECT_NE(damaged.message.find("configuration store"), std::string::npos) << damaged.message;
  const auto missing = CheckDatabase(dir.path() + "/none.db");
  EXPECT_EQ(missing.status, kHealthSkipped);
  EXPECT_FALSE(fs::exists(dir.path() + "/none.db"));  // a check never creates the store
  EXPECT_EQ(CheckDatabase("").status, kHealthSkipped);
}

TEST(HealthChecks, FilesystemWritesAProbeAndLeavesNothing) {
  TempDir dir;
  // Creates the folders the check expects, among them Data/Reference/Resources and Journal.
  registrymanager::CreateWorkSubfolders(dir.path(), true);
  const auto ok = CheckFilesystem(dir.path());
  EXPECT_EQ(ok.status, kHealthOK) << ok.message;
  EXPECT_TRUE(fs::is_empty(dir.path() + "/Data/Reference/Resources"));
  // Counts what lies directly under Data, so a probe left one level above Resources or higher in
  // that tree would show up too.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() + "/Data"))
    ++entries;
  EXPECT_EQ(entries, 1u);  // only Reference

  // Removes a single empty directory; fs::remove throws on one that still has contents.
  fs::remove(dir.path() + "/Journal");
  const auto missing = CheckFilesystem(dir.path());
  EXPECT_EQ(missing.status, kHealthFail);
  EXPECT_EQ(missing.message, "work folder lacks its folder Journal");
  EXPECT_EQ(CheckFilesystem(dir.path() + "/gone").status, kHealthFail);
  EXPECT_EQ(CheckFilesystem("").status, kHealthSkipped);
}

// A real MCP server under "/mcp" on a free loopback port.
struct RunningServer {
  // The listener thread uses this object through a raw pointer, so it must stay alive until that
  // thread is joined.
  std::unique_ptr<mcpservermanager::MCPServer> server;
  std::thread listener;
  int port = 0;

  RunningServer() {
    auto made = mcpservermanager::NewServer(mcpservermanager::ServerTypeStreamableHTTP, "t", "v1",
                                            "127.0.0.1:0", std::nullopt, {});
    server = std::move(*made);
    server->SetHTTPBroker(mcpservermanager::httpNewServeMuxWithMount(server->HTTPBroker(), "/mcp"));
    EXPECT_TRUE(server->Listen().ok());
    port = server->ListeningPort();
    // Serves only what Listen opened: a Stop that overtakes this thread leaves nothing running.
    listener = std::thread([s = server.get()] { (void)s->ServeListening(); });
  }
  ~RunningServer() {
    (void)server->Stop();
    // Waits for ServeListening to return, which is why Stop comes first. Without the join,
    // destroying a running std::thread would terminate the process.
    listener.join();
  }
};

// Gets a port number by binding with port 0, reading back the system's choice with getsockname and
// closing the socket. The result is in host byte order, ready for an address string.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // bound, never listened: nothing answers there
  return ntohs(a.sin_port);
}

TEST(HealthChecks, MCPConnectsToTheServerUnderItsMountPath) {
  RunningServer running;
  const std::string address = "127.0.0.1:" + std::to_string(running.port);
  const auto ok = CheckMCP(address, "/mcp", 5s);
  EXPECT_EQ(ok.status, kHealthOK) << ok.message;
  EXPECT_EQ(ok.message, "\"Default\" answers on " + address);

  // The server is up but has nothing mounted here, so the failure carries its 404, unlike the
  // closed port below, where no connection is made.
  const auto elsewhere = CheckMCP(address, "/other", 5s);
  EXPECT_EQ(elsewhere.status, kHealthFail);
  EXPECT_NE(elsewhere.message.find("404"), std::string::npos) << elsewhere.message;

  const auto closed = CheckMCP("127.0.0.1:" + std::to_string(ClosedPort()), "/mcp", 5s);
  EXPECT_EQ(closed.status, kHealthFail);
  EXPECT_NE(closed.message.find("cannot reach"), std::string::npos) << closed.message;

  const auto none = CheckMCP("", "/mcp", 5s);
  EXPECT_EQ(none.status, kHealthFail);
  EXPECT_EQ(none.message, "MCP server \"Default\" is not running");
  // The last argument is a ready-made cause; it is appended after a colon to the message that the
  // call without it gives.
  const auto why = CheckMCP("", "/mcp", 5s, "listen tcp 127.0.0.1:9: Address already in use");
  EXPECT_EQ(why.status, kHealthFail);
  EXPECT_EQ(
      why.message,
      "MCP server \"Default\" is not running: listen tcp 127.0.0.1:9: Address already in use");
}

// A "Default" whose port is taken: the health page's check and the Servers page's row tell
// the same cause.
TEST(HealthChecks, MCPAndTheServersPageTellWhyDefaultDoesNotRun) {
  platform::http::ServerOptions options;
  options.address = "127.0.0.1:0";
  // The handler stays empty because this server only has to occupy the port.
  platform::http::Server taken(
      options, [](platform::http::Request&, const platform::http::ResponseWriterPtr&) {});
  ASSERT_TRUE(taken.Listen().ok());
  const std::string address = "127.0.0.1:" + std::to_string(taken.port());
  registrymanager::Registries registries;
  serviceMCPServer::MCPServerService servers(registries);
  ASSERT_EQ(servers.NewMCPServer("Default", "http", address, "/mcp", {}, {}, {}), "");
  // Starting reports no error even though the port is taken; the bind failure is read afterwards
  // through LastError.
  ASSERT_EQ(servers.StartMCPServer("Default"), "");

  HealthSources sources;
  // Both callbacks capture the service by reference, so it has to outlive the checks built from
  // them.
  sources.mcp_address = [&] { return servers.ListeningAddress("Default"); };
  sources.mcp_error = [&] { return servers.LastError("Default"); };
  const auto checks = DefaultHealthChecks(sources);
  const auto mcp = RunCheck(checks[3]);
  // One string is compared twice: behind the "not running" prefix in the health message, and bare
  // in the server's row.
  const std::string cause = "listen tcp " + address + ": Address already in use";
  EXPECT_EQ(mcp.status, kHealthFail);
  EXPECT_EQ(mcp.message, "MCP server \"Default\" is not running: " + cause);
  const auto rows = servers.ListMCPServers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].IsActive);
  EXPECT_EQ(rows[0].LastError, cause);
}

TEST(HealthChecks, BrokerAsksTheBusForTheSecretService) {
  auto bus = platform::dbus::testing::TestBus::Start();
  ASSERT_TRUE(bus.ok()) << bus.error().message();
  const std::string address = (*bus)->address();
  // The factory holds its own copy of the address and connects anew on each call, so the same
  // factory serves before and after the service appears.
  const BusFactory factory = [address] { return platform::dbus::Connect(address); };

  const auto without = CheckBroker(factory);
  EXPECT_EQ(without.status, kHealthFail);
  EXPECT_NE(without.message.find("no Secret Service"), std::string::npos) << without.message;

  auto service = platform::dbus::testing::TestService::Start(
      address, "org.freedesktop.secrets",
      [](const platform::dbus::testing::IncomingCall&)
          -> base::Result<std::vector<platform::dbus::Value>> {
        // Every call gets an empty reply, so the OK below cannot depend on any returned content.
        return std::vector<platform::dbus::Value>{};
      });
  ASSERT_TRUE(service.ok()) << service.error().message();
  const auto with = CheckBroker(factory);
  EXPECT_EQ(with.status, kHealthOK) << with.message;

  const auto unreachable =
      CheckBroker([]() -> base::Result<std::shared_ptr<platform::dbus::Connection>> {
        // The factory's error text must reappear behind the "session bus unreachable" prefix.
        return base::Error("no bus here");
      });
  EXPECT_EQ(unreachable.status, kHealthFail);
  EXPECT_EQ(unreachable.message, "session bus unreachable: no bus here");
}

TEST(HealthChecks, DefaultSetIsTheFourChecksInOrder) {
  TempDir dir;
  HealthSources sources;
  // Names a file that is never created, so the Database check is skipped.
  sources.config_db_path = [&] { return dir.path() + "/config.db"; };
  sources.documents_dir = [&] { return dir.path(); };
  sources.mcp_address = [] { return std::string(); };
  const auto checks = DefaultHealthChecks(sources);
  ASSERT_EQ(checks.size(), 4u);
  // The order is fixed: the test of a taken port picks the MCP check by index 3.
  const char* names[] = {"Database", "Broker", "Filesystem", "MCP"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(checks[i].name, names[i]);
  EXPECT_EQ(RunCheck(checks[0]).status, kHealthSkipped);
  EXPECT_EQ(RunCheck(checks[1]).status, kHealthSkipped);  // no bus configured
  EXPECT_EQ(RunCheck(checks[3]).status, kHealthFail);
}

}  // namespace
}  // namespace orlune
