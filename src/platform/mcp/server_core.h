// Internals shared by server.cpp and session.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/mcp/catalog.h"
#include "platform/mcp/server.h"

namespace platform::mcp {

// What the server has learned of a handler's calls, for choosing the thread a call runs on.
struct CallProfile {
  HandlerTraits traits;
  // A running mean of the calls' durations, each counted as at most kCap, so that one slow
  // call (the first on a thread builds its engine) is soon outweighed, and a handler that
  // often runs long stays off the network threads, where it would hold up other peers. A
  // handler starts as a slow one: only a run of quick calls (a dozen or more) shows it quick.
  static constexpr std::int64_t kCap = 5'000'000;
  std::atomic<std::int64_t> typical_ns{kCap};

  void Record(std::int64_t ns) {
    const std::int64_t old = typical_ns.load(std::memory_order_relaxed);
    typical_ns.store(old + (std::min(ns, kCap) - old) / 8, std::memory_order_relaxed);
  }
  // Quick enough for a network thread; a busy machine that preempts calls now and then does
  // not make a quick handler look slow.
  bool quick() const { return typical_ns.load(std::memory_order_relaxed) < 1'000'000; }
};

struct ToolEntry {
  Tool tool;
  std::shared_ptr<const ToolHandler> handler;
  std::shared_ptr<CallProfile> profile;
};
struct PromptEntry {
  Prompt prompt;
  std::shared_ptr<const PromptHandler> handler;
};
struct ResourceEntry {
  Resource resource;
  std::shared_ptr<const ResourceHandler> handler;
};
struct TemplateEntry {
  ResourceTemplate resource_template;
  std::shared_ptr<const UriTemplate> matcher;
  std::shared_ptr<const ResourceHandler> handler;
};

struct Server::Core {
  explicit Core(ServerOptions opts);

  ServerOptions options;
  std::shared_ptr<WorkerPool> pool;
  TaskStore tasks;

  mutable std::mutex items_mu;
  Catalog<ToolEntry> tools;
  Catalog<PromptEntry> prompts;
  Catalog<ResourceEntry> resources;
  Catalog<TemplateEntry> templates;

  mutable std::mutex sessions_mu;
  std::map<std::string, std::shared_ptr<Session>> sessions;

  // Handler jobs of this server that have not finished; the server waits for them before
  // it goes, so that no job holds the last reference to it.
  std::mutex jobs_mu;
  std::condition_variable jobs_cv;
  // Counted without the lock but for the last job's end, which wakes the waiter.
  std::atomic<std::size_t> jobs{0};
  // Runs `job` on the pool in the turn of `key` (a session's pool key); false when the pool
  // refused it, which then never runs.
  bool Submit(const std::string& key, std::function<void()> job);
  // Counts a job that runs elsewhere (see WaitForJobs).
  void BeginJob();
  void EndJob();
  void WaitForJobs();

  std::vector<std::shared_ptr<Session>> OpenSessions() const;
  base::TimePoint Now() const;
  void Broadcast(std::string_view method, const Json& params);
};

struct Session::State : std::enable_shared_from_this<Session::State> {
  State(std::shared_ptr<Server::Core> core, std::string id);

  std::shared_ptr<Server::Core> core;
  const std::string id;
  // The session's turn in the worker pool. Sessions without an id (requests that carry none)
  // each get a key of their own, so that they are not counted against one shared cap.
  const std::string pool_key;
  base::ContextPtr ctx;
  base::CancelFunc cancel;

  mutable std::mutex mu;
  bool initialized = false;
  bool closed = false;
  std::string version;
  Json client_info = Json::object();
  Json client_capabilities = Json::object();
  Peer peer = Peer::kRemote;
  base::TimePoint last_used;
  // Requests being handled, by the text of their id, with what cancels them.
  std::map<std::string, base::CancelFunc> in_flight;
  std::shared_ptr<Outbox> standalone;
  std::deque<Json> pending;
  std::set<std::string> subscriptions;

  void Receive(const Incoming& frame, const std::shared_ptr<Outbox>& out);
  void DeliverStandalone(Json notification);
  void Close(bool drop_tasks);

 private:
  void Dispatch(const Message& m, const std::shared_ptr<Outbox>& out);
  void OnNotification(const Message& m);
  void OnRequest(const Message& m, const std::shared_ptr<Outbox>& out);
  // Sends the answer of a request and runs the hooks around it.
  void Reply(const Message& m, const std::shared_ptr<Outbox>& out, base::Result<Json> result);
  void ReplyError(const Message& m, const std::shared_ptr<Outbox>& out, const RpcError& e);

  base::Result<Json> Initialize(const Message& m);
  base::Result<Json> List(const Message& m);
  void CallTool(const Message& m, const std::shared_ptr<Outbox>& out);
  void GetPrompt(const Message& m, const std::shared_ptr<Outbox>& out);
  void ReadResource(const Message& m, const std::shared_ptr<Outbox>& out);
  base::Result<Json> Subscribe(const Message& m, bool on);
  void TaskRequest(const Message& m, const std::shared_ptr<Outbox>& out);

  // Runs `work` as a cancellable request, with the job's own copy of `m`: on the thread that
  // read it when the frame's site takes it and the handler's `profile` allows, else on the
  // pool; its answer goes out unless the request was cancelled meanwhile.
  void RunHandler(const Message& m, const std::shared_ptr<Outbox>& out, std::string task_id,
                  std::function<base::Result<Json>(const RequestContext&, const Message&)> work,
                  std::shared_ptr<CallProfile> profile = nullptr);
  std::shared_ptr<RequestContext::Link> MakeLink(const Message& m,
                                                 const std::shared_ptr<Outbox>& out,
                                                 std::string task_id);
};

struct RequestContext::Link {
  std::weak_ptr<Session::State> session;
  std::weak_ptr<Outbox> out;
  std::string session_id;
  std::string method;
  Json meta = Json::object();
  Json progress_token;
  std::string task_id;
  Peer peer = Peer::kRemote;

  base::Status Send(Json notification) const;
};

}  // namespace platform::mcp
