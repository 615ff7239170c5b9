/*
 * Runs the calls of one MCP session over a transport. Exchange files a Pending under the request's
 * id, sends the request and waits until OnMessage or FailAll completes that entry or the context
 * ends; the named calls build their parameters and reach it through Request. mu_ guards the
 * waiting calls, the close reason, the notification handler and the handshake's results, while
 * each Pending has a mutex of its own. Once a close reason is set, new requests and notifications
 * are refused with it.
 */
#include "platform/mcp/client.h"

#include <condition_variable>

namespace platform::mcp {
namespace {

// How long the notice of a cancelled request may take to go out; the caller has already
// given up and must not wait on a server that does not read.
constexpr auto kCancelNoticeTimeout = std::chrono::seconds(5);

base::Error ClientClosed() {
  return base::Error("client closed");
}

// The context's error when it has ended, also when its deadline has passed and its timer
// has not fired yet (a transport may notice the deadline first).
std::optional<base::Error> Ended(const base::ContextPtr& ctx) {
  if (auto err = ctx->Err()) return err;
  if (auto deadline = ctx->Deadline(); deadline && ctx->timers().Now() >= *deadline) {
    return base::Error(base::kDeadlineExceeded);
  }
  return std::nullopt;
}

}  // namespace

// One waiting call, shared by the caller and the thread that completes it, so either may let go
// first. Whoever completes it sets done together with one of result, error or failure, under mu.
struct Client::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Json> result;
  std::optional<RpcError> error;
  std::optional<base::Error> failure;
};

base::Result<std::unique_ptr<Client>> Client::Connect(std::unique_ptr<ClientTransport> transport) {
  if (!transport) return base::Error("no transport");
  // The constructor is private, out of reach of make_unique. If Start fails, the client is
  // destroyed on return, which closes the transport.
  std::unique_ptr<Client> client(new Client(std::move(transport)));
  TRY(client->Start());
  return client;
}

Client::Client(std::unique_ptr<ClientTransport> transport)
    : transport_(std::move(transport)), lists_(std::make_shared<const ServerLists>()) {}

Client::Client(std::shared_ptr<ByteReader> in, std::shared_ptr<ByteWriter> out)
    : Client(NewStreamClientTransport(std::move(in), std::move(out))) {
  // A constructor cannot return an error, so a failed start is kept as the close reason and later
  // calls fail with it.
  if (auto started = Start(); !started.ok()) OnClose(started.error());
}

Client::~Client() {
  // Members are destroyed in reverse order and transport_ is declared first, so without the
  // explicit reset it would outlive the mutex and map that its callbacks use.
  Close();
  // The transport's thread calls back into this object; it is gone once the transport is.
  transport_.reset();
}

base::Status Client::Start() {
  return transport_->Start(ClientTransport::Callbacks{
      .on_message = [this](Json message) { OnMessage(std::move(message)); },
      .on_close = [this](const base::Error& why) { OnClose(why); },
  });
}

void Client::Close() {
  if (closed_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    // Set before the transport closes, so that an OnClose caused by the closing finds a reason and
    // keeps "client closed".
    if (!close_reason_) close_reason_ = ClientClosed();
  }
  transport_->Close();
  FailAll(ClientClosed());
}

std::optional<base::Error> Client::close_reason() const {
  std::lock_guard lock(mu_);
  return close_reason_;
}

// The first reason wins. It must be stored before FailAll empties the map: a call registering
// meanwhile is then either refused by Exchange or already in the map and failed here.
void Client::OnClose(const base::Error& why) {
  {
    std::lock_guard lock(mu_);
    if (!close_reason_) close_reason_ = why;
  }
  closed_ = true;
  FailAll(why);
}

void Client::SetNotificationHandler(std::function<void(const Message&)> handler) {
  std::lock_guard lock(mu_);
  on_notification_ = std::move(handler);
}

void Client::FailAll(const base::Error& why) {
  std::map<std::string, std::shared_ptr<Pending>> all;
  {
    std::lock_guard lock(mu_);
    // Taking the whole map out lets the entries be completed without mu_. Exchange can take mu_
    // while it holds an entry's mutex, so locking an entry under mu_ could deadlock.
    all.swap(pending_);
  }
  for (auto& [key, p] : all) {
    std::lock_guard lock(p->mu);
    p->done = true;
    p->failure = why;
    p->cv.notify_all();
  }
}

void Client::OnMessage(Json message) {
  const Message m = Classify(message);
  switch (m.kind) {
    case Message::Kind::kResponse:
    case Message::Kind::kErrorResponse: {
      std::shared_ptr<Pending> p;
      {
        std::lock_guard lock(mu_);
        // The key is the id's JSON text, so the number 7 (7) and the text "7" (with its quotes)
        // stay apart.
        auto it = pending_.find(m.id.dump());
        // An answer nobody waits for (its caller gave up) is dropped.
        if (it == pending_.end()) return;
        p = std::move(it->second);
        // Removed before it is filled, so a second answer with the same id finds nothing and each
        // entry is completed only once.
        pending_.erase(it);
      }
      std::lock_guard lock(p->mu);
      p->done = true;
      if (m.kind == Message::Kind::kResponse) {
        p->result = m.result;
      } else {
        p->error = m.error;
      }
      p->cv.notify_all();
      return;
    }
    case Message::Kind::kRequest: {
      // Servers may ping; this client offers nothing else to a server.
      const Json answer =
          m.method == "ping"
              ? MakeResult(m.id, Json::object())
              : MakeErrorResponse(m.id, RpcError{errc::kMethodNotFound,
                                                 "Method not found: " + m.method, std::nullopt});
      // No caller's context applies here, so the answer gets a time limit of its own; a failed
      // send is ignored.
      auto [ctx, cancel] = base::WithTimeout(base::Background(), kCancelNoticeTimeout);
      (void)transport_->Send(ctx, answer);
      cancel();
      return;
    }
    case Message::Kind::kNotification: {
      std::function<void(const Message&)> handler;
      {
        std::lock_guard lock(mu_);
        // The handler is copied and called without mu_, so it can use methods of this client that
        // take the lock, even to replace itself.
        handler = on_notification_;
      }
      if (handler) handler(m);
      return;
    }
    case Message::Kind::kInvalid:
      return;
  }
}

// Sends one request and waits for its outcome. An error object from the server is a successful
// Exchange with Answer::error set; a failed Result means that the call was refused, the connection
// broke or the context ended.
base::Result<Client::Answer> Client::Exchange(const base::ContextPtr& ctx, Json id,
                                              std::string_view method, Json params) {
  auto p = std::make_shared<Pending>();
  const std::string key = id.dump();
  {
    std::lock_guard lock(mu_);
    if (close_reason_) return *close_reason_;
    // Registered before sending, since the answer may arrive before Send returns. The close reason
    // is checked under the same lock, so no call slips in after FailAll has emptied the map.
    if (!pending_.emplace(key, p).second) return base::Error("request id " + key + " is in use");
  }
  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(key);
  };
  auto tell_cancelled = [&](const base::Error& why) {
    // The handshake itself is never cancelled by notice; the server drops a half-made session.
    if (method == "initialize") return;
    // The caller's context has ended and could not carry the notice, so it goes out under a fresh
    // one.
    auto [notice_ctx, cancel] = base::WithTimeout(base::Background(), kCancelNoticeTimeout);
    (void)transport_->Send(notice_ctx,
                           MakeNotification("notifications/cancelled",
                                            {{"requestId", id}, {"reason", why.message()}}));
    cancel();
  };

  // Nothing has been sent yet, so the server needs no notice of cancellation.
  if (ctx->Done()) {
    forget();
    return *ctx->Err();
  }
  auto sent = transport_->Send(ctx, MakeRequest(id, method, std::move(params)));
  if (!sent.ok()) {
    forget();
    // A send cut short by the context may still have reached the server, so the request is
    // cancelled there and the context's error is returned rather than the transport's.
    if (auto ended = Ended(ctx)) {
      tell_cancelled(*ended);
      return *ended;
    }
    return sent.error();
  }
  if (transport_->answers_within_send()) {
    std::lock_guard lock(p->mu);
    // With such a transport no answer follows once Send has returned, so waiting on would last
    // until the context ended.
    if (!p->done) {
      forget();
      return base::Error("the server ended the exchange without answering " + std::string(method));
    }
  }

  bool done;
  {
    // A server in this process may have answered on this very thread already.
    std::lock_guard lock(p->mu);
    done = p->done;
  }
  if (!done) {
    // The callback holds its own reference to the entry. It takes the mutex before notifying, so
    // the wake cannot fall between the waiter's check of ctx->Done() and its going to sleep, where
    // it would be lost.
    const auto wake = ctx->OnDone([p] {
      std::lock_guard lock(p->mu);
      p->cv.notify_all();
    });
    std::unique_lock lock(p->mu);
    p->cv.wait(lock, [&] { return p->done || ctx->Done(); });
    done = p->done;
    // Unlocked first, so that a callback running at this moment can get the mutex and finish.
    lock.unlock();
    ctx->RemoveOnDone(wake);
  }
  if (!done) {
    // An answer that comes after this finds no entry and is dropped.
    forget();
    tell_cancelled(*ctx->Err());
    return *ctx->Err();
  }
  // A server that ran the call on this thread ended it with the context: the context's end
  // is the outcome, as when the answer had not come yet.
  if (ctx->Done()) return *ctx->Err();
  // Read without the lock: done was seen under it, and the entry left the map before it was
  // filled, so nobody writes to it any more.
  if (p->failure) return *p->failure;
  if (p->error) return Answer{nullptr, std::move(p->error)};
  return Answer{std::move(*p->result), std::nullopt};
}

base::Result<Json> Client::RequestWithId(const base::ContextPtr& ctx, Json id,
                                         std::string_view method, Json params) {
  Answer answer = TRY(Exchange(ctx, std::move(id), method, std::move(params)));
  if (answer.error) return RpcErrorToError(*answer.error);
  return std::move(answer.result);
}

base::Result<Json> Client::Request(const base::ContextPtr& ctx, std::string_view method,
                                   Json params) {
  // The atomic increment gives concurrent calls different ids, starting at 1.
  return RequestWithId(ctx, Json(++next_id_), method, std::move(params));
}

// No answer comes to a notification, so success means only that the transport took it. The send
// has its own limit of 5 seconds, as there is no caller's context.
base::Status Client::Notify(std::string_view method, Json params) {
  {
    std::lock_guard lock(mu_);
    if (close_reason_) return *close_reason_;
  }
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kCancelNoticeTimeout);
  auto sent = transport_->Send(ctx, MakeNotification(method, std::move(params)));
  cancel();
  return sent;
}

base::Status Client::Ping(const base::ContextPtr& ctx) {
  TRY(Request(ctx, "ping", Json::object()));
  return base::Ok();
}

base::Result<Json> Client::Initialize(const Implementation& client, std::string_view version,
                                      Json capabilities) {
  return Initialize(base::Background(), client, version, std::move(capabilities));
}

// The order matters: the answer is checked, the result and version are stored, the transport
// learns the version, and only then is the server told that the client is initialized. A refused
// version leaves the stored state untouched; a failed notification returns an error although the
// result is already stored.
base::Result<Json> Client::Initialize(const base::ContextPtr& ctx, const Implementation& client,
                                      std::string_view version, Json capabilities) {
  Json params = {{"protocolVersion", version},
                 {"capabilities", std::move(capabilities)},
                 {"clientInfo", client.ToJson()}};
  auto result = TRY(Request(ctx, "initialize", std::move(params)));
  if (!result.is_object()) return base::Error("initialize: the server's answer is not an object");
  const std::string agreed = result.value("protocolVersion", "");
  if (!IsSupportedProtocolVersion(agreed)) {
    return base::Error("initialize: the server speaks protocol version \"" + agreed +
                       "\", which this client does not");
  }
  {
    std::lock_guard lock(mu_);
    initialize_result_ = result;
    protocol_version_ = agreed;
  }
  transport_->SetProtocolVersion(agreed);
  TRY(Notify("notifications/initialized", nullptr));
  return result;
}

std::string Client::protocol_version() const {
  std::lock_guard lock(mu_);
  return protocol_version_;
}

Json Client::initialize_result() const {
  std::lock_guard lock(mu_);
  return initialize_result_;
}

Json Client::server_capabilities() const {
  std::lock_guard lock(mu_);
  if (!initialize_result_.is_object()) return Json::object();
  return initialize_result_.value("capabilities", Json::object());
}

Json Client::server_info() const {
  std::lock_guard lock(mu_);
  if (!initialize_result_.is_object()) return Json::object();
  return initialize_result_.value("serverInfo", Json::object());
}

// Follows the path key by key. Only the presence of the last key counts, so
// {"tasks":{"requests":{"tools":{"call":{}}}}} gives true. The local copy must outlive the loop,
// because node points into it.
bool Client::server_supports_task_tool_calls() const {
  const Json caps = server_capabilities();
  const Json* node = &caps;
  for (const char* key : {"tasks", "requests", "tools", "call"}) {
    if (!node->is_object()) return false;
    auto it = node->find(key);
    if (it == node->end()) return false;
    node = &*it;
  }
  return true;
}

// Asks for page after page, the first without a cursor, until the answer has no cursor, an empty
// one or one that is not text. A page without an array under the key adds nothing. An error on a
// later page fails the whole listing, and the items gathered so far are dropped.
base::Result<std::vector<Json>> Client::ListAll(const base::ContextPtr& ctx,
                                                std::string_view method, const char* key) {
  std::vector<Json> all;
  std::string cursor;
  for (;;) {
    Json params = Json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    Json page = TRY(Request(ctx, method, std::move(params)));
    if (!page.is_object())
      return base::Error(std::string(method) + ": the answer is not an object");
    if (auto it = page.find(key); it != page.end() && it->is_array()) {
      for (auto& item : *it)
        all.push_back(std::move(item));
    }
    auto next = page.find("nextCursor");
    if (next == page.end() || !next->is_string() || next->get<std::string>().empty()) break;
    // A server that hands out the same cursor again would keep us listing for ever.
    if (next->get<std::string>() == cursor) {
      return base::Error(std::string(method) + ": the server repeated the cursor " + cursor);
    }
    cursor = next->get<std::string>();
  }
  return all;
}

base::Result<std::vector<Json>> Client::ListTools(const base::ContextPtr& ctx) {
  return ListAll(ctx, "tools/list", "tools");
}
base::Result<std::vector<Json>> Client::ListPrompts(const base::ContextPtr& ctx) {
  return ListAll(ctx, "prompts/list", "prompts");
}
base::Result<std::vector<Json>> Client::ListResources(const base::ContextPtr& ctx) {
  return ListAll(ctx, "resources/list", "resources");
}
base::Result<std::vector<Json>> Client::ListResourceTemplates(const base::ContextPtr& ctx) {
  return ListAll(ctx, "resources/templates/list", "resourceTemplates");
}

base::Result<Json> Client::CallTool(const base::ContextPtr& ctx, const std::string& name,
                                    Json arguments, Json meta) {
  // Null arguments are sent as an empty object; any other value goes out as given.
  Json params = {{"name", name}, {"arguments", arguments.is_null() ? Json::object() : arguments}};
  if (meta.is_object() && !meta.empty()) params["_meta"] = std::move(meta);
  return Request(ctx, "tools/call", std::move(params));
}

base::Result<Json> Client::GetPrompt(const base::ContextPtr& ctx, const std::string& name,
                                     const PromptArguments& arguments) {
  // Starts as an object so that a prompt without arguments sends {} and not null.
  Json args = Json::object();
  for (const auto& [k, v] : arguments)
    args[k] = v;
  return Request(ctx, "prompts/get", {{"name", name}, {"arguments", std::move(args)}});
}

base::Result<Json> Client::ReadResource(const base::ContextPtr& ctx, const std::string& uri) {
  return Request(ctx, "resources/read", {{"uri", uri}});
}

// This and the two calls below send just the task's id and return the server's result unexamined;
// an error answer becomes an error in RequestWithId.
base::Result<Json> Client::GetTask(const base::ContextPtr& ctx, const std::string& task_id) {
  return Request(ctx, "tasks/get", {{"taskId", task_id}});
}

base::Result<Json> Client::GetTaskResult(const base::ContextPtr& ctx, const std::string& task_id) {
  return Request(ctx, "tasks/result", {{"taskId", task_id}});
}

base::Result<Json> Client::CancelTask(const base::ContextPtr& ctx, const std::string& task_id) {
  return Request(ctx, "tasks/cancel", {{"taskId", task_id}});
}

}  // namespace platform::mcp
