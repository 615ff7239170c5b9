// libFuzzer entry: any POST body (and a few header choices taken from the first byte) goes
// through the streamable-HTTP transport into a session of a server with a tool, a prompt,
// a resource and tasks. Every request must be answered (or refused) without a crash, and
// the session must stay usable.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/mcp/http_transport.h"
#include "platform/mcp/server.h"

namespace {

using platform::mcp::Json;
namespace mcp = platform::mcp;
namespace http = platform::http;

// Collects one response and tells when it is complete.
class Writer final : public http::ResponseWriter {
 public:
  void SetHeader(std::string name, std::string value) override {
    std::lock_guard lock(mu_);
    headers_.Set(std::move(name), std::move(value));
  }
  void Send(int status, std::string, std::string body) override {
    (void)body;
    Finish(status);
  }
  void StartStream(int status, std::string) override {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  bool Write(std::string) override {
    std::lock_guard lock(mu_);
    return !done_;
  }
  void End() override { Finish(status_); }
  bool Closed() const override {
    std::lock_guard lock(mu_);
    return done_;
  }
  void OnClose(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      if (!done_) {
        on_close_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }
  std::string SessionHeader() {
    std::lock_guard lock(mu_);
    return headers_.Get("Mcp-Session-Id").value_or("");
  }

 private:
  void Finish(int status) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
      status_ = status;
      callbacks.swap(on_close_);
    }
    cv_.notify_all();
    for (auto& fn : callbacks)
      fn();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  http::Headers headers_;
  std::vector<std::function<void()>> on_close_;
  int status_ = 0;
  bool done_ = false;
};

struct Fixture {
  std::shared_ptr<mcp::Server> server;
  std::unique_ptr<mcp::StreamableHttpTransport> transport;
  std::string session;

  Fixture() {
    mcp::ServerOptions o;
    o.info = {"fuzz", "1", ""};
    o.capabilities.tasks = true;
    o.capabilities.resources_subscribe = true;
    o.pool = std::make_shared<mcp::WorkerPool>(
        mcp::WorkerPoolOptions{.threads = 2, .stack_size = 1 << 20, .per_key_limit = 1});
    server = std::make_shared<mcp::Server>(std::move(o));
    mcp::Tool tool;
    tool.name = "echo";
    tool.task_support = mcp::TaskSupport::kOptional;
    server->AddTool(
        tool,
        [](const mcp::RequestContext& rc, const Json& args) -> base::Result<mcp::CallToolResult> {
          (void)rc.SendProgress(1, 2, "half");
          mcp::CallToolResult r;
          r.content.push_back(mcp::TextContent(args.dump()));
          return r;
        });
    server->AddPrompt(mcp::Prompt{.name = "p"},
                      [](const mcp::RequestContext&, const mcp::PromptArguments&)
                          -> base::Result<mcp::GetPromptResult> { return mcp::GetPromptResult{}; });
    (void)server->AddResourceTemplate(
        mcp::ResourceTemplate{.uri_template = "test://{name}", .name = "t"},
        [](const mcp::RequestContext&,
           const mcp::ReadResourceRequest& req) -> base::Result<mcp::ReadResourceResult> {
          mcp::ReadResourceResult r;
          r.contents.push_back(mcp::ResourceContents{.uri = req.uri, .text = "x"});
          return r;
        });
    mcp::StreamableHttpOptions options;
    options.heartbeat = std::chrono::milliseconds(0);
    options.session_sweep = std::chrono::milliseconds(0);
    options.response_mode = mcp::ResponseMode::kJson;
    options.max_sessions = 64;
    transport = std::make_unique<mcp::StreamableHttpTransport>(server, options);
    session = Post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)"
                   R"({"protocolVersion":"2025-11-25","capabilities":{}}})",
                   "", "application/json");
  }

  // Posts one body; waits for the whole answer; the session it opened, if any.
  std::string Post(std::string body, const std::string& id, const std::string& accept) {
    http::Request req;
    req.method = "POST";
    req.target = req.path = "/mcp";
    req.headers.Add("Content-Type", "application/json");
    req.headers.Add("Accept", accept);
    if (!id.empty()) req.headers.Add("Mcp-Session-Id", id);
    req.body = std::move(body);
    auto w = std::make_shared<Writer>();
    transport->Handle(req, w);
    w->Wait();
    return w->SessionHeader();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();  // NOLINT: lives for the whole run
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string id = mode & 1 ? fixture->session : "";
  const std::string accept = mode & 2 ? "text/event-stream" : "application/json";
  const std::string opened = fixture->Post(std::move(body), id, accept);
  // A handshake inside the input opened a session of its own: end it, so that runs do not
  // pile sessions up.
  if (!opened.empty() && opened != fixture->session) fixture->server->CloseSession(opened);
  // The session still answers.
  fixture->Post(R"({"jsonrpc":"2.0","id":"check","method":"ping"})", fixture->session,
                "application/json");
  return 0;
}
