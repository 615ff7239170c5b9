// serviceMCPServer — the Servers page service. MCPServerService owns the application's
// named MCP servers ("Default" among them), lives in memory only, and is bound to the
// pages: they create, start, stop, delete and list servers through it. Its bound
// methods answer a message text (empty on success) instead of failing; the texts the
// person must see also go to the pages as the event "modal.error" with the source
// "mcp-server".
//
// Start-up creates and starts "Default" through NewMCPServer and StartMCPServer and,
// once the initial gene load has filled the registries, rebuilds it
// (RebuildDefaultServerFromRegistry). A deployed gene file is brought up to date on the
// running "Default" by HotReloadGeneFile.
//
// Locks: ActiveServersLock guards the server table. NewMCPServer, DeleteMCPServer and
// ListMCPServers hold it for their whole run (building a server takes each registry's
// mutex in turn); it is always taken before the tool manager's locks and a server's
// statistics lock. The rebuild holds it only for one lookup or removal at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mcpservermanager/mcp_server.h"
#include "platform/webview/event_sink.h"
#include "platform/webview/webview.h"
#include "registrymanager/registries.h"

namespace serviceMCPServer {

inline constexpr const char* kEventSource = "mcp-server";

// One row of ListMCPServers; its JSON keys are the field names.
struct ServerEntry {
  std::string Name;
  std::string RunMode;  // "http", "sse", "unknown", or "internal" for the in-process link
  std::string Address;
  std::string MountPath;
  bool IsActive = false;
  base::Json Statistics = base::Json::object();
  // Why the server is not running when its last creation or start failed; else empty.
  std::string LastError;
  // The address an MCP client connects to (the bound port once listening); empty for the
  // row of the link.
  std::string URL;
  // How many tools the server offers; 0 for the row of the link.
  std::size_t Tools = 0;

  base::Json ToJson() const;
};

// "http://host:port" with the mount path (none for "" or "/"), and "/sse" for the
// server-sent-events transport: the address an MCP client connects to.
std::string ClientURL(const std::string& run_mode, const std::string& host_port,
                      const std::string& mount_path);

// A native question dialog of the window shell; answers the label of the chosen button.
using QuestionDialog =
    std::function<base::Result<std::string>(platform::webview::MessageDialogOptions)>;

// What the service needs of the tool manager, which links "Default" into the process as
// the provider "Orlune". Either may be empty while there is no tool manager.
struct ToolManagerLink {
  // The tool manager's statistics of the provider "Orlune", or none when it has no such
  // provider.
  std::function<std::optional<base::Json>()> orlune_statistics;
  // Links the (rebuilt, running) "Default" to the tool manager again.
  std::function<void()> relink_default;
};

class MCPServerService {
 public:
  // Servers are filled from `registries` and made with `env` (tests choose their own).
  explicit MCPServerService(
      registrymanager::Registries& registries = registrymanager::DefaultRegistries(),
      mcpservermanager::ServerEnvironment env = {});
  // Stops every server that runs.
  ~MCPServerService();
  MCPServerService(const MCPServerService&) = delete;
  MCPServerService& operator=(const MCPServerService&) = delete;

  // Bound to the pages.

  // Creates a stopped server filled from the registries (empty filters select all).
  // `run_mode` is "http" or "sse" in any case; `host_port` an address or URL reduced to
  // "host:port" ("localhost:42600" when blank); a blank name becomes "Orlune_MCP_" and a
  // number below 1000000. The server answers only under `mount_path` unless that is
  // empty or "/".
  std::string NewMCPServer(const std::string& name, const std::string& run_mode,
                           const std::string& host_port, const std::string& mount_path,
                           const std::vector<std::string>& tool_names,
                           const std::vector<std::string>& prompt_names,
                           const std::vector<std::string>& resource_names);
  // Binds the server's address and starts its listener in the background. Refuses a
  // server that runs or is being started, and one whose address another running server
  // has. A server whose address cannot be bound stays stopped with the cause as its
  // LastError; the answer is empty all the same.
  std::string StartMCPServer(const std::string& name);
  std::string StopMCPServer(const std::string& name);
  std::string DeleteMCPServer(const std::string& name);
  // The in-process link's row first (when the tool manager has the provider "Orlune"),
  // then "Default", then the rest by lower-case name. A "Default" that could not be
  // created has a row all the same, not active, with the refusal as LastError.
  std::vector<ServerEntry> ListMCPServers();

  // Fills "Default" afresh from the registries. A "Default" mounted under "/mcp" keeps its
  // listener and its clients' sessions: it takes the new items over in place, and every
  // session hears once of each kind of item whose list changed. Otherwise "Default" is
  // stopped, dropped and made again with its transport and address (else "http" on
  // "localhost:42600") under "/mcp", and started again when it was running. A running
  // "Default" is linked to the tool manager again either way.
  base::Status RebuildDefaultServerFromRegistry();
  // Replaces the items of the gene file on the running "Default" by those the registries
  // hold for it now; nothing without a running "Default" or with an empty path.
  void HotReloadGeneFile(const std::string& path);

  void DialogError(const std::string& message);
  void DialogInfo(const std::string& message);
  // "Confirm" with "Cancel" and "OK" (the default); true for "OK". False without an
  // application handle; blocks until the person answers.
  bool DialogConfirm(const std::string& message);

  // Not bound.

  // Events go to `events` and questions to `question` (either may be null), from now on.
  void SetApp(platform::webview::EventSink* events, QuestionDialog question = nullptr);
  void SetToolManagerLink(ToolManagerLink link);
  // The server of that name, or none.
  std::shared_ptr<mcpservermanager::MCPServer> Server(const std::string& name) const;
  // "host:port" a running server listens on (the bound port when it was given port 0);
  // empty when it does not run.
  std::string ListeningAddress(const std::string& name) const;
  // Why the server of that name does not run, when its last creation or start failed
  // ("cannot listen on 127.0.0.1:42600: Address already in use", "Unknown run mode: ftp");
  // empty otherwise.
  std::string LastError(const std::string& name) const;

 private:
  // A server in the table with its listener task.
  struct Slot {
    std::shared_ptr<mcpservermanager::MCPServer> server;
    // From the moment a start is accepted until the listener has ended.
    std::atomic<bool> listening{false};
    // Told when the listener has ended.
    std::mutex ended_mu;
    std::condition_variable ended;
    std::thread listener;
    ~Slot();
  };
  using SlotPtr = std::shared_ptr<Slot>;

  std::string stopMCPServerInternal(const std::string& name);
  // A server of `type` named `label`, filled from the registries (empty filters: all).
  base::Result<std::unique_ptr<mcpservermanager::MCPServer>> MakeFilledServer(
      int type, const std::string& label, const std::string& address,
      const std::vector<std::string>& tool_names, const std::vector<std::string>& prompt_names,
      const std::vector<std::string>& resource_names);
  void SetLastError(const std::string& name, std::string error);
  // Has the tool manager link the running "Default" again.
  void Relink();
  SlotPtr Find(const std::string& name) const;
  void Emit(const char* event, const std::string& message);
  // `message` also as "modal.error" when not empty.
  std::string Refuse(std::string message);

  registrymanager::Registries& registries_;
  const mcpservermanager::ServerEnvironment env_;

  mutable std::shared_mutex app_mu_;
  platform::webview::EventSink* app_ = nullptr;
  QuestionDialog question_;
  ToolManagerLink link_;

  mutable std::mutex ActiveServersLock;
  std::map<std::string, SlotPtr> Servers;

  // LastError by server name; taken alone, or after ActiveServersLock.
  mutable std::mutex errors_mu_;
  std::map<std::string, std::string> last_errors_;
  // The transport and address "Default" was last asked for, for its row while it is missing.
  std::string default_mode_;
  std::string default_address_;
};

// The service as the window shell binds it, under the name "MCPServerService".
platform::webview::BoundService BindMCPServerService(MCPServerService& service);

}  // namespace serviceMCPServer
