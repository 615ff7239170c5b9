#include "platform/mcp/client.h"

#include <condition_variable>

namespace platform::mcp {

struct Client::Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Json> result;
  std::optional<RpcError> error;
  std::string failure;
};

Client::Client(std::shared_ptr<ByteReader> in, std::shared_ptr<ByteWriter> out)
    : in_(std::move(in)), out_(std::move(out)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

Client::~Client() {
  Close();
  if (reader_.joinable()) reader_.join();
}

void Client::Close() {
  if (closed_.exchange(true)) return;
  (void)out_->Close();
  in_->Interrupt();
  FailAll("client closed");
}

void Client::SetNotificationHandler(std::function<void(const Message&)> handler) {
  std::lock_guard lock(mu_);
  on_notification_ = std::move(handler);
}

base::Status Client::Send(const Json& message) {
  std::lock_guard lock(write_mu_);
  if (closed_) return base::Error("client closed");
  return out_->Write(base::ToJsonText(message, base::HtmlEscape::kNo) + "\n");
}

void Client::FailAll(const std::string& why) {
  std::map<std::string, std::shared_ptr<Pending>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(pending_);
  }
  for (auto& [key, p] : all) {
    std::lock_guard lock(p->mu);
    p->done = true;
    p->failure = why;
    p->cv.notify_all();
  }
}

void Client::ReadLoop() {
  LineReader lines(*in_);
  for (;;) {
    auto line = lines.Next();
    if (!line.ok() || !*line) break;
    Incoming frame = ParseIncoming(**line);
    for (const auto& m : frame.messages) {
      if (m.kind == Message::Kind::kResponse || m.kind == Message::Kind::kErrorResponse) {
        std::shared_ptr<Pending> p;
        {
          std::lock_guard lock(mu_);
          auto it = pending_.find(m.id.dump());
          if (it == pending_.end()) continue;
          p = std::move(it->second);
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
      } else if (m.kind == Message::Kind::kRequest) {
        // Servers may ping; no other request of a server is served here.
        if (m.method == "ping") {
          (void)Send(MakeResult(m.id, Json::object()));
        } else {
          (void)Send(MakeErrorResponse(
              m.id,
              RpcError{errc::kMethodNotFound, "Method not found: " + m.method, std::nullopt}));
        }
      } else if (m.kind == Message::Kind::kNotification) {
        std::function<void(const Message&)> handler;
        {
          std::lock_guard lock(mu_);
          handler = on_notification_;
        }
        if (handler) handler(m);
      }
    }
  }
  FailAll("connection closed");
}

base::Result<Json> Client::RequestWithId(const base::ContextPtr& ctx, Json id,
                                         std::string_view method, Json params) {
  auto p = std::make_shared<Pending>();
  const std::string key = id.dump();
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Error("client closed");
    if (!pending_.emplace(key, p).second) return base::Error("request id " + key + " is in use");
  }
  if (auto sent = Send(MakeRequest(id, method, std::move(params))); !sent.ok()) {
    std::lock_guard lock(mu_);
    pending_.erase(key);
    return sent.error();
  }
  const auto wake = ctx->OnDone([p] {
    std::lock_guard lock(p->mu);
    p->cv.notify_all();
  });
  std::unique_lock lock(p->mu);
  p->cv.wait(lock, [&] { return p->done || ctx->Done(); });
  const bool done = p->done;
  lock.unlock();
  ctx->RemoveOnDone(wake);
  if (!done) {
    {
      std::lock_guard guard(mu_);
      pending_.erase(key);
    }
    (void)Send(MakeNotification("notifications/cancelled",
                                {{"requestId", id}, {"reason", ctx->Err()->message()}}));
    return *ctx->Err();
  }
  if (!p->failure.empty()) return base::Error(p->failure);
  if (p->error) return RpcErrorToError(*p->error);
  return std::move(*p->result);
}

base::Result<Json> Client::Request(const base::ContextPtr& ctx, std::string_view method,
                                   Json params) {
  return RequestWithId(ctx, Json(++next_id_), method, std::move(params));
}

base::Status Client::Notify(std::string_view method, Json params) {
  return Send(MakeNotification(method, std::move(params)));
}

base::Result<Json> Client::Initialize(const Implementation& client, std::string_view version,
                                      Json capabilities) {
  Json params = {{"protocolVersion", version},
                 {"capabilities", std::move(capabilities)},
                 {"clientInfo", client.ToJson()}};
  auto result = TRY(Request(base::Background(), "initialize", std::move(params)));
  TRY(Notify("notifications/initialized", nullptr));
  return result;
}

base::Result<std::vector<Json>> Client::ListAll(const base::ContextPtr& ctx,
                                                std::string_view method, const char* key) {
  std::vector<Json> all;
  std::string cursor;
  for (;;) {
    Json params = Json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    Json page = TRY(Request(ctx, method, std::move(params)));
    if (auto it = page.find(key); it != page.end() && it->is_array()) {
      for (auto& item : *it)
        all.push_back(std::move(item));
    }
    auto next = page.find("nextCursor");
    if (next == page.end() || !next->is_string() || next->get<std::string>().empty()) break;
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
  Json params = {{"name", name}, {"arguments", arguments.is_null() ? Json::object() : arguments}};
  if (meta.is_object() && !meta.empty()) params["_meta"] = std::move(meta);
  return Request(ctx, "tools/call", std::move(params));
}

base::Result<Json> Client::GetPrompt(const base::ContextPtr& ctx, const std::string& name,
                                     const PromptArguments& arguments) {
  Json args = Json::object();
  for (const auto& [k, v] : arguments)
    args[k] = v;
  return Request(ctx, "prompts/get", {{"name", name}, {"arguments", std::move(args)}});
}

base::Result<Json> Client::ReadResource(const base::ContextPtr& ctx, const std::string& uri) {
  return Request(ctx, "resources/read", {{"uri", uri}});
}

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
