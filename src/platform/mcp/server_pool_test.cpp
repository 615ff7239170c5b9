// The server's own worker pool, driven over streamable HTTP on loopback as clients drive it:
// however the calls that never end are spread over sessions (or come without one), another
// client is answered within a second, and past the pool's bound it hears at once that the
// server is busy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/mcp/client.h"
#include "platform/mcp/client_transport.h"
#include "platform/mcp/http_transport.h"
#include "platform/mcp/server.h"

namespace platform::mcp {
namespace {

using namespace std::chrono_literals;

// Session ids in memory, with requests that carry none let through as the app's own manager
// lets them.
class OpenIds : public SessionIdManager {
 public:
  base::Result<std::string> Generate() override { return ids_->Generate(); }
  base::Result<bool> Validate(const std::string& id) override {
    if (id.empty()) return false;
    return ids_->Validate(id);
  }
  base::Result<bool> Terminate(const std::string& id) override { return ids_->Terminate(id); }

 private:
  std::shared_ptr<SessionIdManager> ids_ = NewInMemorySessionIds();
};

// A server with the pool it makes for itself, a tool that holds its call until the test ends
// and one that answers at once, behind an HTTP listener on loopback.
class PooledServer {
 public:
  // `pool`: the server's own when none.
  explicit PooledServer(std::shared_ptr<WorkerPool> pool = nullptr) {
    ServerOptions options;
    options.info = {"pool-test", "1.0", ""};
    options.pool = std::move(pool);
    server_ = std::make_shared<Server>(std::move(options));
    server_->AddTool(Tool{.name = "endless"},
                     [this](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                       {
                         std::lock_guard lock(mu_);
                         ++running_;
                       }
                       cv_.notify_all();
                       released_.wait();
                       return CallToolResult{};
                     });
    server_->AddTool(Tool{.name = "echo"},
                     [](const RequestContext&, const Json&) -> base::Result<CallToolResult> {
                       CallToolResult r;
                       r.content.push_back(TextContent("here"));
                       return r;
                     });
    transport_ = std::make_unique<StreamableHttpTransport>(
        server_, StreamableHttpOptions{.session_ids = std::make_shared<OpenIds>()});
    http_ = std::make_unique<http::Server>(
        http::ServerOptions{.address = "127.0.0.1:0", .threads = 4},
        [t = transport_.get()](http::Request& r, const http::ResponseWriterPtr& w) {
          t->Handle(r, w);
        });
    EXPECT_TRUE(http_->Listen().ok());
    serving_ = std::async(std::launch::async, [this] { return http_->Serve(); });
  }

  ~PooledServer() {
    release_.set_value();
    for (auto& call : calls_)
      call.wait();
    calls_.clear();
    clients_.clear();
    (void)http_->Shutdown(std::chrono::steady_clock::now() + 5s);
    (void)serving_.get();
    transport_->Close();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_->port()) + "/mcp"; }

  // A new initialized session.
  Client* Connect() {
    auto transport = NewStreamableHttpClientTransport(url());
    EXPECT_TRUE(transport.ok());
    auto client = Client::Connect(std::move(transport).value());
    EXPECT_TRUE(client.ok()) << client.error().message();
    auto init = (*client)->Initialize(base::Background(), {"pool-client", "1", ""});
    EXPECT_TRUE(init.ok()) << init.error().message();
    clients_.push_back(std::move(client).value());
    return clients_.back().get();
  }

  // Starts `n` endless calls of `client`; they end with the test.
  void Hold(Client* client, int n) {
    for (int i = 0; i < n; ++i) {
      calls_.push_back(std::async(std::launch::async, [client] {
        (void)client->CallTool(base::Background(), "endless", Json::object());
      }));
    }
  }

  // Starts `n` endless calls as plain POSTs that carry no session id.
  void HoldWithoutSession(int n) {
    for (int i = 0; i < n; ++i) {
      calls_.push_back(std::async(std::launch::async, [this, i] {
        http::ClientRequest request;
        request.method = "POST";
        request.url = url();
        request.headers = {{"Content-Type", "application/json"},
                           {"Accept", "application/json, text/event-stream"}};
        request.body = MakeRequest(i, "tools/call", {{"name", "endless"}}).dump();
        (void)http_client_.Do(base::Background(), request);
      }));
    }
  }

  void WaitRunning(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ >= n; });
  }

  // The echo tool called by a new client, which must have its answer within a second.
  base::Result<Json> CallFromNewClient() {
    Client* client = Connect();
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 1s);
    auto answer = client->CallTool(ctx, "echo", Json::object());
    cancel();
    return answer;
  }

 private:
  std::shared_ptr<Server> server_;
  std::unique_ptr<StreamableHttpTransport> transport_;
  std::unique_ptr<http::Server> http_;
  std::future<base::Status> serving_;
  http::Client http_client_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::future<void>> calls_;
};

TEST(ServerPool, AnotherClientIsAnsweredWithinASecondWhateverOthersHold) {
  struct Load {
    const char* name;
    int sessions;
    int calls_per_session;
    int calls_without_session;
  };
  for (const Load& load : {Load{"two sessions x 8", 2, 8, 0}, Load{"16 sessions x 1", 16, 1, 0},
                           Load{"one session and 16 POSTs without one", 1, 8, 16}}) {
    SCOPED_TRACE(load.name);
    PooledServer server;
    for (int s = 0; s < load.sessions; ++s)
      server.Hold(server.Connect(), load.calls_per_session);
    server.HoldWithoutSession(load.calls_without_session);
    server.WaitRunning(load.sessions * load.calls_per_session + load.calls_without_session);
    auto answer = server.CallFromNewClient();
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ((*answer)["content"][0]["text"], "here");
  }
}

// A tool whose calls have been quick runs on the network thread that read the request: with the
// pool's one thread held by an endless call, its calls are still answered.
TEST(ServerPool, QuickCallsRunOnTheNetworkThreadThatReadThem) {
  PooledServer server(std::make_shared<WorkerPool>(WorkerPoolOptions{.threads = 1}));
  Client* client = server.Connect();
  // A run of quick calls (on the pool while the tool is new) shows the tool quick.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(client->CallTool(base::Background(), "echo", Json::object()).ok());
  server.Hold(server.Connect(), 1);
  server.WaitRunning(1);
  // On the pool it would wait behind the endless call.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 5s);
  auto answer = client->CallTool(ctx, "echo", Json::object());
  cancel();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ((*answer)["content"][0]["text"], "here");
}

// Calls up to the bound are all served though each client sends its next call the moment it
// has its answer: 60 calls that never end and four clients calling one call after another
// fill the pool's bound of 64 threads.
TEST(ServerPool, CallsUpToTheBoundAreAllServed) {
  PooledServer server;
  for (int s = 0; s < 4; ++s)
    server.Hold(server.Connect(), 15);
  server.WaitRunning(60);
  std::vector<std::future<std::string>> clients;
  for (int c = 0; c < 4; ++c) {
    clients.push_back(std::async(std::launch::async, [client = server.Connect()] {
      for (int i = 0; i < 50; ++i) {
        auto answer = client->CallTool(base::Background(), "echo", Json::object());
        if (!answer.ok()) return answer.error().message();
      }
      return std::string();
    }));
  }
  for (auto& c : clients)
    EXPECT_EQ(c.get(), "");
}

// Four sessions at their cap fill the pool's bound of 64 threads.
TEST(ServerPool, PastTheBoundAClientHearsAtOnceThatTheServerIsBusy) {
  PooledServer server;
  for (int s = 0; s < 4; ++s)
    server.Hold(server.Connect(), 16);
  server.WaitRunning(64);
  auto answer = server.CallFromNewClient();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(),
            "server busy: too many calls are running; try again later (code -32000)");
}

}  // namespace
}  // namespace platform::mcp
