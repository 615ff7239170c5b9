#include "platform/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/http/testing/test_client.h"

namespace platform::http {
namespace {

using testing::Fetch;
using testing::Stream;

// A server on a free loopback port, serving on a background thread.
class Running {
 public:
  explicit Running(Handler handler, ServerOptions options = {}) {
    options.address = "127.0.0.1:0";
    server_ = std::make_unique<Server>(options, std::move(handler));
    EXPECT_TRUE(server_->Listen().ok());
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  ~Running() { (void)Stop(); }
  base::Status Stop() {
    if (stopped_) return base::Ok();
    stopped_ = true;
    auto status = server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    serve_result_ = serving_.get();
    return status;
  }
  int port() const { return server_->port(); }
  const std::optional<base::Status>& serve_result() const { return serve_result_; }

 private:
  std::unique_ptr<Server> server_;
  std::future<base::Status> serving_;
  std::optional<base::Status> serve_result_;
  bool stopped_ = false;
};

TEST(HttpServerTest, WholeResponsesCarryRequestPartsAndHeaders) {
  Running server([](Request& req, const ResponseWriterPtr& w) {
    w->SetHeader("X-Seen", req.method + " " + req.path + " " + req.query);
    w->Send(201, "text/plain", req.body + "|" + req.headers.Get("x-custom").value_or("none"));
  });
  Headers headers;
  headers.Add("X-Custom", "yes");
  auto r = Fetch(server.port(), "POST", "/a/b?x=1&y=%20z", headers, "payload");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "payload|yes");
  EXPECT_EQ(r->headers.Get("x-seen"), "POST /a/b x=1&y=%20z");
  EXPECT_EQ(r->headers.Get("Content-Type"), "text/plain");
}

// Work a handler leaves to its network thread runs there once the handler has returned; while
// such work runs long, another thread serves the loop's other connections.
TEST(HttpServerTest, WorkLeftToTheNetworkThreadRunsThereAndALongOneHoldsUpNoOtherPeer) {
  std::promise<void> long_started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> seen;  // path: deferred on the handler's thread, or answered at once
  Running server(
      [&](Request& req, const ResponseWriterPtr& w) {
        if (!CanRunAfterHandler()) {
          {
            std::lock_guard lock(mu);
            seen.push_back(req.path + ": at once");
          }
          return w->Send(200, "text/plain", "at once");
        }
        RunAfterHandler([&, w, path = req.path, handler = std::this_thread::get_id()] {
          {
            std::lock_guard lock(mu);
            seen.push_back(path + (std::this_thread::get_id() == handler ? ": same thread"
                                                                         : ": other thread"));
          }
          if (path == "/long") {
            long_started.set_value();
            released.wait();
          }
          w->Send(200, "text/plain", "later");
        });
      },
      ServerOptions{.threads = 1});
  EXPECT_FALSE(CanRunAfterHandler());  // not a handler's thread
  auto first = Fetch(server.port(), "GET", "/quick");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->body, "later");
  // A thread the first work called up to cover the loop (a slow build may take it past the
  // cover's delay) serves it for a few more milliseconds, and work is left to the loop's own
  // thread only while that thread serves alone: until then "/long" is answered at once, and
  // is asked again.
  std::future<decltype(Fetch(server.port(), "GET", "/long"))> slow;
  std::future<void> started = long_started.get_future();
  for (int asked = 0;; ++asked) {
    ASSERT_LT(asked, 1000);
    slow = std::async(std::launch::async, [&] { return Fetch(server.port(), "GET", "/long"); });
    while (started.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           slow.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    }
    if (started.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  }
  // The loop's one thread is inside the long work: another serves this request.
  auto during = Fetch(server.port(), "GET", "/other");
  ASSERT_TRUE(during.ok());
  EXPECT_EQ(during->body, "at once");
  release.set_value();
  auto long_answer = slow.get();
  ASSERT_TRUE(long_answer.ok());
  EXPECT_EQ(long_answer->body, "later");
  std::lock_guard lock(mu);
  std::erase(seen, "/long: at once");
  EXPECT_EQ(seen, (std::vector<std::string>{"/quick: same thread", "/long: same thread",
                                            "/other: at once"}));
}

TEST(HttpServerTest, AnswersFromAnotherThreadLater) {
  Running server([](Request&, const ResponseWriterPtr& w) {
    std::thread([w] { w->Send(200, "text/plain", "late"); }).detach();
  });
  auto r = Fetch(server.port(), "GET", "/");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "late");
}

TEST(HttpServerTest, LargeBodiesAreRefusedWith413) {
  ServerOptions options;
  options.body_limit = 16;
  Running server([](Request&, const ResponseWriterPtr& w) { w->Send(200, "", "ok"); }, options);
  auto r = Fetch(server.port(), "POST", "/", {}, std::string(100, 'x'));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 413);
}

TEST(HttpServerTest, StreamsArriveInOrderAndEnd) {
  Running server([](Request&, const ResponseWriterPtr& w) {
    w->StartStream(200, "text/event-stream");
    std::thread([w] {
      for (int i = 0; i < 50; ++i)
        w->Write("event " + std::to_string(i) + "\n");
      w->End();
    }).detach();
  });
  auto s = Stream::Open(server.port(), "GET", "/events");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->status(), 200);
  EXPECT_EQ((*s)->headers().Get("content-type"), "text/event-stream");
  (*s)->ReadToEnd();
  std::string expected;
  for (int i = 0; i < 50; ++i)
    expected += "event " + std::to_string(i) + "\n";
  EXPECT_EQ((*s)->body(), expected);
}

TEST(HttpServerTest, APeerThatGoesAwayClosesItsStream) {
  std::promise<ResponseWriterPtr> opened;
  std::promise<void> closed;
  Running server([&](Request&, const ResponseWriterPtr& w) {
    w->StartStream(200, "text/event-stream");
    w->Write("hello\n");
    w->OnClose([&] { closed.set_value(); });
    opened.set_value(w);
  });
  auto s = Stream::Open(server.port(), "GET", "/");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->ReadUntil("hello"));
  auto writer = opened.get_future().get();
  (*s)->Close();
  closed.get_future().wait();
  EXPECT_TRUE(writer->Closed());
  EXPECT_FALSE(writer->Write("more\n"));
}

TEST(HttpServerTest, ShutdownEndsOpenStreamsAndServeReportsClosed) {
  std::promise<void> opened;
  Running server([&](Request&, const ResponseWriterPtr& w) {
    w->StartStream(200, "text/event-stream");
    w->Write("open\n");
    opened.set_value();
  });
  auto s = Stream::Open(server.port(), "GET", "/");
  ASSERT_TRUE(s.ok());
  opened.get_future().wait();
  EXPECT_TRUE(server.Stop().ok());
  ASSERT_TRUE(server.serve_result().has_value());
  EXPECT_EQ(server.serve_result()->error().message(), kServerClosed);
  (*s)->ReadToEnd();
  EXPECT_EQ((*s)->body(), "open\n");
}

TEST(HttpServerTest, AServerShutDownBeforeServingStaysClosed) {
  // A Shutdown that wins the race against the serving thread must not be followed by a
  // listener that nobody stops.
  Server server({.address = "127.0.0.1:0"}, [](Request&, const ResponseWriterPtr&) {});
  ASSERT_TRUE(server.Shutdown(std::chrono::steady_clock::now()).ok());
  for (const auto& status : {server.Listen(), server.Serve()}) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), kServerClosed);
  }
  EXPECT_EQ(server.port(), 0);
}

TEST(HttpServerTest, KeptAliveConnectionsServeSeveralRequests) {
  int calls = 0;
  Running server([&](Request& req, const ResponseWriterPtr& w) {
    ++calls;
    w->Send(200, "text/plain", req.path);
  });
  // Stream keeps its connection open; a second request follows on it.
  auto s = Stream::Open(server.port(), "GET", "/one");
  ASSERT_TRUE(s.ok());
  (*s)->ReadToEnd();
  EXPECT_EQ((*s)->body(), "/one");
  auto r = Fetch(server.port(), "GET", "/two");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "/two");
  EXPECT_EQ(calls, 2);
}

TEST(HttpServerTest, ListeningOnABusyAddressFails) {
  Running first([](Request&, const ResponseWriterPtr& w) { w->Send(200, "", ""); });
  ServerOptions options;
  options.address = "127.0.0.1:" + std::to_string(first.port());
  Server second(options, [](Request&, const ResponseWriterPtr&) {});
  auto status = second.Listen();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message().find("listen tcp"), std::string::npos);
}

// The "socket:[inode]" names of the IPv4 TCP sockets whose local port is `port`: a server's
// listener and accepted connections, not the clients that connect to it.
std::set<std::string> SocketsOnLocalPort(int port) {
  std::set<std::string> out;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const auto colon = local.find(':');
    // Inode 0: a connection in TIME_WAIT, which no process holds.
    if (colon != std::string::npos && inode != "0" &&
        std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      out.insert("socket:[" + inode + "]");
  }
  return out;
}

// A program started while a server runs (as the webview starts its helpers) must not inherit
// its sockets, or the port stays bound after the server stops. The child's descriptors are
// read directly: listening again on the port would race other processes for it.
TEST(HttpServerTest, AChildProcessInheritsNoSocketOfTheServer) {
  Running server([](Request&, const ResponseWriterPtr& w) { w->Send(200, "", ""); });
  auto open = Stream::Open(server.port(), "GET", "/");  // an accepted connection too
  ASSERT_TRUE(open.ok());
  char arg0[] = "sleep";
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t child = 0;
  // posix_spawn returns once the child has run exec, so its descriptors are final.
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  const auto server_sockets = SocketsOnLocalPort(server.port());
  ASSERT_EQ(server_sockets.size(), 2u);  // the listener and the accepted connection
  std::vector<std::string> inherited;
  const auto fds = std::filesystem::path("/proc") / std::to_string(child) / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (server_sockets.contains(target)) inherited.push_back(target);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(inherited.empty()) << inherited.front();
}

// A raw loopback connection that sends what a test says, byte by byte if need be.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Only a guard: a server that never closes fails the test instead of hanging it.
    const timeval guard{.tv_sec = 60, .tv_usec = 0};
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Whether the last ReadToClose ended because the server closed the connection.
  bool closed_by_server() const { return closed_by_server_; }
  void Send(const std::string& bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Blocks until what arrived contains `text` or the server closes; what arrived.
  std::string ReadUntil(const std::string& text) {
    std::string out;
    char buf[4096];
    while (out.find(text) == std::string::npos) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Blocks until the server closes the connection; what it sent before.
  std::string ReadToClose() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_by_server_ = n == 0;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_by_server_ = false;
};

// Answers sent from another thread, as the MCP workers send them, leave the connection ready
// for the next request without the network thread's help.
Handler AnswerFromAnotherThread() {
  return [](Request& req, const ResponseWriterPtr& w) {
    std::thread([w, path = req.path] { w->Send(200, "text/plain", "<" + path + ">"); }).detach();
  };
}

std::string Get(const std::string& path, bool close = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

// Requests sent one by one and then pipelined (the later ones arrive while the first is being
// answered) on one connection are each answered "<path" + `suffix` + ">", in order.
void ExpectAnswersInOrder(int port, const std::string& suffix) {
  RawConnection c(port);
  ASSERT_TRUE(c.connected());
  for (const std::string path : {"/1", "/2", "/3"}) {
    c.Send(Get(path));
    const std::string answer = "<" + path + suffix + ">";
    EXPECT_NE(c.ReadUntil(answer).find(answer), std::string::npos) << path;
  }
  c.Send(Get("/a") + Get("/b") + Get("/c", /*close=*/true));
  const std::string rest = c.ReadToClose();
  const auto a = rest.find("</a" + suffix + ">"), b = rest.find("</b" + suffix + ">");
  const auto last = rest.find("</c" + suffix + ">");
  ASSERT_NE(last, std::string::npos) << rest;
  EXPECT_LT(a, b) << rest;
  EXPECT_LT(b, last);
}

TEST(HttpServerAnswerTest, OneConnectionServesRequestsInOrderWhetherSentSinglyOrTogether) {
  Running server(AnswerFromAnotherThread());
  ExpectAnswersInOrder(server.port(), "");
}

// Several pieces of work one handler leaves to its network thread run there each once, in the
// order they were left, before the thread serves the connection's next request: requests sent
// one by one and pipelined get answers that every piece wrote into, in order.
TEST(HttpServerAnswerTest, WorkOneHandlerLeavesRunsOnceEachAndInOrder) {
  Running server(
      [](Request& req, const ResponseWriterPtr& w) {
        // Only while a thread covers the loop (work ran long on a slow machine) is none left.
        if (!CanRunAfterHandler()) return w->Send(200, "text/plain", "<" + req.path + " 1 2>");
        auto text = std::make_shared<std::string>("<" + req.path);
        RunAfterHandler([text] { *text += " 1"; });
        RunAfterHandler([text] { *text += " 2"; });
        RunAfterHandler([text, w] { w->Send(200, "text/plain", *text + ">"); });
      },
      ServerOptions{.threads = 1});
  ExpectAnswersInOrder(server.port(), " 1 2");
}

// A client that keeps the connection but sends nothing more is still bound by the header
// timeout after an answer sent from another thread.
TEST(HttpServerAnswerTest, AConnectionLeftIdleAfterAnAnswerIsClosed) {
  ServerOptions options;
  options.read_header_timeout = std::chrono::milliseconds(50);
  Running server(AnswerFromAnotherThread(), options);
  RawConnection c(server.port());
  c.Send(Get("/idle"));
  EXPECT_NE(c.ReadToClose().find("</idle>"), std::string::npos);
  EXPECT_TRUE(c.closed_by_server());
}

// Shutdown closes a connection that waits for its next request after such an answer at once,
// instead of waiting for the deadline as for a request in progress.
TEST(HttpServerAnswerTest, ShutdownClosesConnectionsWaitingAfterAnAnswer) {
  Running server(AnswerFromAnotherThread());
  RawConnection c(server.port());
  c.Send(Get("/kept"));
  ASSERT_NE(c.ReadUntil("</kept>").find("</kept>"), std::string::npos);
  EXPECT_TRUE(server.Stop().ok());
  EXPECT_EQ(c.ReadToClose(), "");
}

// The request after an answer, in whatever pieces it comes, is served as one request; one
// past the body limit gets 413, and bytes that are no request end the connection.
TEST(HttpServerAnswerTest, TheNextRequestIsReadWholeHoweverItArrives) {
  ServerOptions options;
  options.body_limit = 16;
  const auto post = [](const std::string& body, std::size_t length) {
    return "POST /p HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n" + body;
  };
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string answer;  // empty: the connection closes unanswered
  };
  const Case cases[] = {
      {"whole", {post("0123456789", 10)}, "</p:0123456789>"},
      {"body in two pieces", {post("01234", 10), "56789"}, "</p:0123456789>"},
      {"header in two pieces", {"POST /p HTTP/1.1\r\nHost: loc", "alhost\r\n\r\n"}, "</p:>"},
      {"then another", {post("ab", 2) + Get("/q")}, "</q:>"},
      {"too large", {post("", 100)}, "HTTP/1.1 413 "},
      {"not a request", {"NOT HTTP AT ALL\r\n\r\n"}, ""},
  };
  Running server(
      [](Request& req, const ResponseWriterPtr& w) {
        w->Send(200, "text/plain", "<" + req.path + ":" + req.body + ">");
      },
      options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(server.port());
    conn.Send(Get("/first"));
    ASSERT_NE(conn.ReadUntil("</first:>").find("</first:>"), std::string::npos);
    for (const std::string& piece : c.pieces)
      conn.Send(piece);
    if (c.answer.empty()) {
      EXPECT_EQ(conn.ReadToClose(), "");
      EXPECT_TRUE(conn.closed_by_server());
    } else {
      EXPECT_NE(conn.ReadUntil(c.answer).find(c.answer), std::string::npos);
    }
  }
}

// Idle connections cost a descriptor each: past the bound the longest-open idle one makes
// room, and a new client is still served.
TEST(HttpServerLimitsTest, IdleConnectionsPastTheBoundCloseTheOldest) {
  ServerOptions options;
  options.max_connections = 4;
  Running server([](Request& req, const ResponseWriterPtr& w) { w->Send(200, "", req.path); },
                 options);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The first eight were closed for the later ones, oldest first, without an answer.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(idle[i]->ReadToClose(), "") << i;
  auto r = Fetch(server.port(), "GET", "/after");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "/after");
}

// A connection whose request is being served is never closed for a newcomer: the newcomer
// is refused, and the requests in progress still get their answers.
TEST(HttpServerLimitsTest, BusyConnectionsAreKeptAndNewOnesRefused) {
  ServerOptions options;
  options.max_connections = 3;
  std::mutex mu;
  std::vector<ResponseWriterPtr> held;
  std::condition_variable cv;
  Running server(
      [&](Request&, const ResponseWriterPtr& w) {
        std::lock_guard lock(mu);
        held.push_back(w);
        cv.notify_all();
      },
      options);
  std::vector<std::unique_ptr<RawConnection>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<RawConnection>(server.port()));
    busy.back()->Send("GET /busy HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return held.size() == 3; });
  }
  RawConnection refused(server.port());
  EXPECT_EQ(refused.ReadToClose(), "");
  for (auto& w : held)
    w->Send(200, "text/plain", "done");
  for (auto& c : busy)
    EXPECT_NE(c->ReadToClose().find("done"), std::string::npos);
}

// Headers and then a trickle of body bytes: the body timeout ends the connection, the
// handler never sees the request.
TEST(HttpServerLimitsTest, AStalledBodyIsCutOff) {
  ServerOptions options;
  options.body_timeout = std::chrono::milliseconds(200);
  std::atomic<int> calls{0};
  Running server(
      [&](Request&, const ResponseWriterPtr& w) {
        ++calls;
        w->Send(200, "", "");
      },
      options);
  RawConnection slow(server.port());
  slow.Send("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\nx");
  EXPECT_EQ(slow.ReadToClose(), "");
  EXPECT_EQ(calls.load(), 0);
}

// The budget of all servers follows the open-file limit and keeps a reserve below it.
TEST(HttpServerLimitsTest, TheConnectionBudgetKeepsAReserveBelowTheFileLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t soft;
    std::size_t budget;
  } cases[] = {{512, 256}, {1024, 768}, {4096, 3072}, {200, 100}};
  for (const auto& c : cases) {
    if (c.soft > saved.rlim_max) continue;
    rlimit lowered = saved;
    lowered.rlim_cur = c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(ConnectionBudget(), c.budget) << c.soft;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(HttpQueryTest, ParamsAreFoundAndDecoded) {
  struct Case {
    std::string query, name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"sessionId=abc", "sessionId", "abc"},
      {"a=1&sessionId=x%2Fy&b=2", "sessionId", "x/y"},
      {"a=1", "sessionId", std::nullopt},
      {"flag", "flag", ""},
      {"q=a+b", "q", "a b"},
      {"q=%zz", "q", "%zz"},
      {"", "q", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QueryParam(c.query, c.name), c.want) << c.query;
}

}  // namespace
}  // namespace platform::http
