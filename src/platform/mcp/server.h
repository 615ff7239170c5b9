// platform::mcp::Server — the protocol engine of an MCP server: the offered tools, prompts,
// resources and resource templates (added and removed while clients are connected, with
// list-changed notifications), the sessions of its clients, and tasks.
//
// A transport opens a session per client connection and hands it every frame it reads
// (Session::Receive) together with an Outbox that carries the answers back. Handlers run
// on the server's worker pool, never on the transport's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "platform/mcp/jsonrpc.h"
#include "platform/mcp/tasks.h"
#include "platform/mcp/types.h"
#include "platform/mcp/worker_pool.h"

namespace platform::mcp {

class RequestContext;

// Who is at the other end of a session: a peer reached through a transport, or a part of
// this process linked to the server through in-memory pipes. Handlers may trust what an
// in-process client asks for more than what a remote one does.
enum class Peer { kRemote, kInProcess };

// A failure that a handler wants answered with a particular JSON-RPC error code (invalid
// params, invalid request, method not found or resource not found) and message; any other
// error is answered as an internal error carrying its text.
base::Error ProtocolError(int code, std::string message);
// The JSON-RPC error a handler's failure is answered with.
RpcError ToRpcError(const base::Error& error);

using ToolHandler =
    std::function<base::Result<CallToolResult>(const RequestContext&, const Json& arguments)>;
using PromptHandler =
    std::function<base::Result<GetPromptResult>(const RequestContext&, const PromptArguments&)>;
using ResourceHandler = std::function<base::Result<ReadResourceResult>(const RequestContext&,
                                                                       const ReadResourceRequest&)>;

struct ServerCapabilities {
  bool tools = true;
  bool tools_list_changed = true;
  bool prompts = true;
  bool prompts_list_changed = true;
  bool resources = true;
  bool resources_subscribe = false;
  bool resources_list_changed = true;
  // Task support: listing, cancelling and task-augmented tools/call.
  bool tasks = false;
  bool tasks_list = true;
  bool tasks_cancel = true;
  bool tasks_tool_calls = true;

  Json ToJson() const;
};

// Hooks around request handling, called on the thread that handles the request.
struct Hooks {
  std::function<void(const std::string& session, const Message&)> before_any;
  std::function<void(const std::string& session, const Message&, const Json& result)> on_success;
  std::function<void(const std::string& session, const Message&, const RpcError&)> on_error;
  std::function<void(const std::string& session, const Message&)> before_initialize;
  // A request that this refuses is answered with an error carrying the refusal's text.
  std::function<base::Status(const std::string& session, const Message&)> on_request_initialization;
  std::function<void(const std::string& session, const Message&, const Json& result)>
      after_initialize;
  std::function<void(const std::string& session, const Message&)> before_call_tool;
  std::function<void(const std::string& session, const Message&, const Json& result)>
      after_call_tool;
};

struct ServerOptions {
  Implementation info;
  std::string instructions;
  ServerCapabilities capabilities;
  Hooks hooks;
  std::size_t page_size = 100;
  // Handlers run here, shared fairly among sessions; the server makes its own elastic pool
  // when none is given. A request that the pool refuses is answered with errc::kServerBusy.
  std::shared_ptr<WorkerPool> pool;
  // The clock of task expiry; the system timers when none is given.
  base::Timers* timers = nullptr;
  TaskStoreOptions tasks;
  // Notifications kept for a session while it has no stream to carry them.
  std::size_t pending_notification_limit = 100;
};

// Carries the messages of one received frame back to the client. Transports implement it.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Called once per frame before any response: how many Respond calls will follow.
  virtual void Expect(std::size_t responses) { (void)responses; }
  // A notification that belongs to a request of this frame; false when this outbox cannot
  // carry it (the session's own stream gets it then).
  virtual bool Notify(const Json& notification) = 0;
  // The answer to one request of the frame; none for a request that was cancelled.
  virtual void Respond(std::optional<Json> response) = 0;
  // The session ended: a stream it keeps open should end.
  virtual void Close() {}
  // Runs `fn` once the peer awaiting this frame's answers is gone; it may also run after the
  // answers went out, so `fn` must be harmless then.
  virtual void OnGone(std::function<void()> fn) { (void)fn; }
};

class Server;

class Session : public std::enable_shared_from_this<Session> {
 public:
  ~Session();
  const std::string& id() const { return id_; }

  // Handles one frame; every answer goes to `out`.
  void Receive(const Incoming& frame, const std::shared_ptr<Outbox>& out);
  // The stream for messages that belong to no request (list changes, and progress of
  // requests whose own stream has ended). Queued messages go out on it at once.
  void SetStandaloneStream(const std::shared_ptr<Outbox>& out);
  // Clears the standalone stream when it is still `out`.
  void ClearStandaloneStream(const Outbox* out);
  bool HasStandaloneStream() const;
  // Sends a notification on the standalone stream, keeping it while there is none.
  void Notify(std::string_view method, Json params);

  // Serves a client that skipped the handshake (a stateless HTTP request, or a session
  // that outlived a restart of its server) as if it had initialized with `version`.
  void AssumeInitialized(std::string version);
  bool initialized() const;
  std::string protocol_version() const;
  Json client_info() const;
  // kRemote unless the transport that opened the session said otherwise.
  void SetPeer(Peer peer);
  Peer peer() const;

  // When the client last sent a frame or a request of it ended (on the server's clock).
  base::TimePoint last_used() const;
  // A standalone stream is open or a request is being handled.
  bool busy() const;

  // Ends the session: requests in flight are cancelled and the standalone stream closed.
  // `drop_tasks` also stops and forgets its tasks.
  void Close(bool drop_tasks = true);
  bool closed() const;

  struct State;
  Session(std::shared_ptr<State> state, std::string id);

 private:
  friend class Server;
  std::shared_ptr<State> state_;
  std::string id_;
};

// Where a tool's handler may run besides the server's worker threads.
struct HandlerTraits {
  // It keeps no state per thread (it runs no WebAssembly, whose engine each thread keeps for
  // its life), so an in-process client that waits for the answer may run it on its own thread.
  bool any_thread = false;
};

// A tool with its handler, as a list change adds it.
struct ToolItem {
  Tool tool;
  ToolHandler handler;
  HandlerTraits traits;
};

struct PromptItem {
  Prompt prompt;
  PromptHandler handler;
};

struct ResourceItem {
  Resource resource;
  ResourceHandler handler;
};

struct ResourceTemplateItem {
  ResourceTemplate resource_template;
  ResourceHandler handler;
};

// One change of the resource lists: fixed resources and templates share one notification.
struct ResourceChange {
  std::vector<std::string> removed_uris;
  std::vector<std::string> removed_templates;
  std::vector<ResourceItem> resources;
  std::vector<ResourceTemplateItem> templates;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  // Closes every session.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const ServerOptions& options() const;

  // Adding an item whose name (or URI) is taken replaces it. Each call that changes a list
  // sends one list-changed notification to every initialized session.
  void AddTool(Tool tool, ToolHandler handler, HandlerTraits traits = {});
  void DeleteTools(const std::vector<std::string>& names);
  // Removes `names` and adds `tools` as one change, with one notification: a client that
  // lists meanwhile sees the list before or after it, never one without the tools a reload
  // puts back.
  void ReplaceTools(const std::vector<std::string>& names, std::vector<ToolItem> tools);
  void AddPrompt(Prompt prompt, PromptHandler handler);
  void DeletePrompts(const std::vector<std::string>& names);
  // The same one-step change for prompts.
  void ReplacePrompts(const std::vector<std::string>& names, std::vector<PromptItem> prompts);
  void AddResource(Resource resource, ResourceHandler handler);
  void DeleteResources(const std::vector<std::string>& uris);
  // Fails when the URI template uses a form this library does not match.
  base::Status AddResourceTemplate(ResourceTemplate resource_template, ResourceHandler handler);
  void DeleteResourceTemplates(const std::vector<std::string>& uri_templates);
  // The same one-step change for resources and templates. A template whose form this library
  // does not match is left out; the answer has an error for each, naming the template.
  std::vector<base::Error> ReplaceResources(ResourceChange change);
  // Takes over every tool, prompt, resource and resource template of `source` in place of
  // this server's own, all at once, and sends each kind's list-changed notification once
  // when that kind's list changed. Sessions stay open; a running call keeps its handler.
  void ReplaceItemsWith(const Server& source);

  std::vector<Tool> Tools() const;
  std::vector<Prompt> Prompts() const;
  std::vector<Resource> Resources() const;
  std::vector<ResourceTemplate> ResourceTemplates() const;

  // Tells the sessions that subscribed to `uri` that it changed.
  void NotifyResourceUpdated(const std::string& uri);
  // Sends a notification to every initialized session.
  void Broadcast(std::string_view method, Json params);

  // A session registered under `id`; the id must be unused (a used one is closed first).
  std::shared_ptr<Session> OpenSession(const std::string& id);
  // A session that is not registered: it receives no broadcasts and ends with its owner.
  std::shared_ptr<Session> OpenEphemeralSession(const std::string& id);
  std::shared_ptr<Session> FindSession(const std::string& id) const;
  std::vector<std::string> SessionIds() const;
  std::vector<std::shared_ptr<Session>> Sessions() const;
  void CloseSession(const std::string& id);
  void CloseAllSessions();
  std::size_t SessionCount() const;
  std::size_t TaskCount() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// What a handler learns about the request it serves, and how it talks back.
class RequestContext {
 public:
  struct Link;
  RequestContext(base::ContextPtr ctx, std::shared_ptr<const Link> link);

  // Ends when the client cancels the request (or the task), or the session ends.
  const base::ContextPtr& context() const { return ctx_; }
  const std::string& session_id() const;
  const std::string& method() const;
  // The request's "_meta" object (empty when absent).
  const Json& meta() const;
  // The progress token of "_meta"; null when absent.
  const Json& progress_token() const;
  // Set when the request runs as a task.
  const std::string& task_id() const;
  bool task_augmented() const { return !task_id().empty(); }
  // Who sent the request (see Peer).
  Peer peer() const;

  // "notifications/progress" for this request; does nothing without a progress token.
  base::Status SendProgress(double progress, std::optional<double> total,
                            std::string message) const;
  // A notification on the request's stream, or the session's when that has ended.
  base::Status SendNotification(std::string_view method, Json params) const;
  // The status message of the task this request runs as; nothing when it is no task.
  void SetTaskStatusMessage(std::string message) const;

 private:
  base::ContextPtr ctx_;
  std::shared_ptr<const Link> link_;
};

// The request context that a handler's context carries, for code below the handler.
std::optional<RequestContext> RequestContextFrom(const base::ContextPtr& ctx);

}  // namespace platform::mcp
