// platform::mcp::Client — one client session with an MCP server over a ClientTransport
// (byte streams, a started process, streamable HTTP).
//
// Every operation may be called from any thread, also while others wait: calls run in
// parallel over the one session. A call waits only as long as its context: when the context
// ends first, the server is told (notifications/cancelled) and the context's error returned.
// A connection that breaks (closed, killed, malformed JSON) fails the calls that wait on it
// with an error naming the cause, and every later call at once; it never touches another
// client.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/mcp/client_transport.h"
#include "platform/mcp/jsonrpc.h"
#include "platform/mcp/protocol.h"
#include "platform/mcp/stream.h"
#include "platform/mcp/types.h"

namespace platform::mcp {

// Everything a server lists, as the protocol JSON of each item, in the server's order.
struct ServerLists {
  std::vector<Json> tools;
  std::vector<Json> prompts;
  std::vector<Json> resources;
  std::vector<Json> resource_templates;
  // Why a kind is empty although the server offers it (its listing failed). A server that
  // does not offer a kind is not asked, and its list is empty without an error.
  std::optional<base::Error> prompts_error;
  std::optional<base::Error> resources_error;
  std::optional<base::Error> resource_templates_error;
};

// One progress report of a task-augmented call.
struct TaskProgressUpdate {
  std::string task_id;
  // The tool's own name, as called.
  std::string tool_name;
  // The task's status; "working" when the server gave none.
  std::string status;
  std::string message;
};
using TaskProgressCallback = std::function<void(const TaskProgressUpdate&)>;

class Client {
 public:
  // Starts the transport; fails when it cannot start.
  static base::Result<std::unique_ptr<Client>> Connect(std::unique_ptr<ClientTransport> transport);

  // Over a byte-stream pair (see NewStreamClientTransport); starts reading `in` at once.
  Client(std::shared_ptr<ByteReader> in, std::shared_ptr<ByteWriter> out);
  // Closes the transport; calls still waiting fail with "client closed".
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Called on the transport's thread for every notification from the server.
  void SetNotificationHandler(std::function<void(const Message&)> handler);

  // The handshake: initialize, then "notifications/initialized". Returns the server's
  // initialize result. Fails when the server answers with a protocol revision this library
  // does not speak. The overload without a context waits without a time limit.
  base::Result<Json> Initialize(const base::ContextPtr& ctx, const Implementation& client,
                                std::string_view version = kLatestProtocolVersion,
                                Json capabilities = Json::object());
  base::Result<Json> Initialize(const Implementation& client,
                                std::string_view version = kLatestProtocolVersion,
                                Json capabilities = Json::object());

  // What the handshake agreed; empty before it.
  std::string protocol_version() const;
  Json server_capabilities() const;
  Json server_info() const;
  Json initialize_result() const;
  // True when the server said it runs tools/call as tasks (capabilities.tasks.requests.tools.call).
  bool server_supports_task_tool_calls() const;

  // Sends a request and waits for its answer; when `ctx` ends first the request is
  // cancelled on the server and the context's error returned. An error answer becomes an
  // error "<message> (code <code>)". Request ids are unique within the session.
  base::Result<Json> Request(const base::ContextPtr& ctx, std::string_view method, Json params);
  // The same with an id of the caller's choice; fails when a request with that id waits.
  base::Result<Json> RequestWithId(const base::ContextPtr& ctx, Json id, std::string_view method,
                                   Json params);
  base::Status Notify(std::string_view method, Json params);
  base::Status Ping(const base::ContextPtr& ctx);

  // Every page of a listing, followed to the end.
  base::Result<std::vector<Json>> ListTools(const base::ContextPtr& ctx);
  base::Result<std::vector<Json>> ListPrompts(const base::ContextPtr& ctx);
  base::Result<std::vector<Json>> ListResources(const base::ContextPtr& ctx);
  base::Result<std::vector<Json>> ListResourceTemplates(const base::ContextPtr& ctx);

  // Lists tools, prompts, resources and resource templates afresh and, once all are in,
  // puts the new lists in place of the old in one step. Calls are never held up by it: the
  // listing runs beside them and the swap takes no lock that a call holds. A failed tool
  // listing fails the refresh and keeps the old lists; a failure of another kind leaves that
  // kind empty and says why in the new lists. Refreshes run one at a time.
  base::Result<std::shared_ptr<const ServerLists>> RefreshLists(const base::ContextPtr& ctx);
  // The lists of the latest successful refresh (empty lists before the first); never
  // changed once returned.
  std::shared_ptr<const ServerLists> lists() const;

  // tools/call. "_meta" is sent only when `meta` is a non-empty object. The result is the
  // server's, also when it reports the tool's failure with "isError".
  base::Result<Json> CallTool(const base::ContextPtr& ctx, const std::string& name, Json arguments,
                              Json meta = nullptr);

  // tools/call as a task: creates the task, polls it (at the interval the server asks for,
  // kept between 100 ms and 5 s, 500 ms when it asks for none) and returns its result as
  // CallTool would. `on_progress` (may be empty) hears of the creation, of every change of
  // status or status message and, while nothing changes, "still running" every 10 s; it
  // runs on the calling thread. When `ctx` ends before the task does, exactly one
  // tasks/cancel is sent for it and the context's error returned. Every poll signals
  // activity to the idle window of `ctx` (base::KickIdleTimeout). Waits run on
  // ctx->timers().
  base::Result<Json> CallTaskAugmentedTool(const base::ContextPtr& ctx, const std::string& name,
                                           Json arguments, Json meta,
                                           const TaskProgressCallback& on_progress = nullptr);

  base::Result<Json> GetPrompt(const base::ContextPtr& ctx, const std::string& name,
                               const PromptArguments& arguments);
  base::Result<Json> ReadResource(const base::ContextPtr& ctx, const std::string& uri);
  base::Result<Json> GetTask(const base::ContextPtr& ctx, const std::string& task_id);
  base::Result<Json> GetTaskResult(const base::ContextPtr& ctx, const std::string& task_id);
  base::Result<Json> CancelTask(const base::ContextPtr& ctx, const std::string& task_id);

  // Ends the session; waiting calls fail with "client closed". A started server process
  // is ended with its process group.
  void Close();
  bool closed() const { return closed_.load(); }
  // Why the connection ended; none while it is open.
  std::optional<base::Error> close_reason() const;

  struct Pending;

 private:
  // The server's answer to one request: its result, or the error object it answered with.
  struct Answer {
    Json result;
    std::optional<RpcError> error;
  };

  explicit Client(std::unique_ptr<ClientTransport> transport);
  base::Status Start();
  base::Result<Answer> Exchange(const base::ContextPtr& ctx, Json id, std::string_view method,
                                Json params);
  // Sends tasks/cancel without waiting for its answer.
  void SendTaskCancel(const std::string& task_id);
  base::Result<std::vector<Json>> ListAll(const base::ContextPtr& ctx, std::string_view method,
                                          const char* key);
  void OnMessage(Json message);
  void OnClose(const base::Error& why);
  void FailAll(const base::Error& why);

  std::unique_ptr<ClientTransport> transport_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::function<void(const Message&)> on_notification_;
  std::optional<base::Error> close_reason_;
  Json initialize_result_;
  std::string protocol_version_;
  std::shared_ptr<const ServerLists> lists_;
  std::mutex refresh_mu_;
  std::atomic<std::int64_t> next_id_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace platform::mcp
