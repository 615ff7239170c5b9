// The server on Boost.Beast: Beast parses requests; responses are written as raw
// HTTP/1.1 bytes so that a whole response and a chunked stream share one write queue.
#include "platform/http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "base/descriptors.h"
#include "base/own_listeners.h"
#include "platform/http/loop_cover.h"

namespace platform::http {
namespace {

// Processes the application starts (the webview's helpers among them, which inherit every
// descriptor not marked close-on-exec) must not inherit our sockets: a child holding the
// listener keeps the port bound after we close it, so the server could not listen on it
// again and clients would wait on a queue nobody accepts from. The mark is set as the
// descriptor is made: marking it a moment later leaves a window in which a helper started
// by another thread takes the socket along.
int OpenCloseOnExec(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

std::string StatusLine(int status) {
  const auto text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(text.data(), text.size()) +
         "\r\n";
}

std::string Hex(std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[n % 16]);
    n /= 16;
  } while (n != 0);
  return out;
}

// Splits "host:port" or "[v6]:port".
base::Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& address) {
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return base::Error("invalid address " + address);
    return std::pair{address.substr(1, close - 1), address.substr(close + 2)};
  }
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::Error("missing port in address " + address);
  return std::pair{address.substr(0, colon), address.substr(colon + 1)};
}

std::atomic<std::size_t> g_open_connections{0};

}  // namespace

// The handler a network thread is in, for RunAfterHandler.
struct DispatchSite {
  detail::LoopCover* cover;
  const std::atomic<bool>* stopping;
  std::size_t loop;
};
thread_local const DispatchSite* t_dispatch = nullptr;

std::size_t ConnectionBudget() {
  return base::DescriptorBudget();
}

std::size_t OpenConnections() {
  return g_open_connections.load();
}

bool CanRunAfterHandler() {
  const DispatchSite* site = t_dispatch;
  return site != nullptr && site->cover != nullptr && !site->stopping->load() &&
         site->cover->Open(site->loop);
}

void RunAfterHandler(std::function<void()> job) {
  const DispatchSite* site = t_dispatch;
  site->cover->Defer(site->loop, std::move(job));
}

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  class Connection;
  class Exchange;

  Impl(ServerOptions options, Handler handler)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        acceptor_(io_),
        accept_retry_(io_),
        idle_sweep_(io_) {
    for (int i = 1; i < options_.threads; ++i)
      more_io_.push_back(std::make_unique<asio::io_context>(1));
  }
  ~Impl();

  base::Status Listen();
  base::Status Serve();
  base::Status Shutdown(std::chrono::steady_clock::time_point deadline);

  ServerOptions options_;
  Handler handler_;
  // One loop per network thread, each connection on one of them for its life: a response
  // posted from a worker then wakes the one thread that owns the connection, and the threads
  // never hand work to each other. The loops beyond the first are declared before it, so that
  // they outlive the accept pending on it, whose socket belongs to one of them.
  std::vector<std::unique_ptr<asio::io_context>> more_io_;
  // The listener's loop, and the first connections' loop.
  asio::io_context io_{1};
  std::size_t next_loop_ = 0;  // touched by the accept handler alone
  // Loops that have a thread; connections go to these only.
  std::size_t live_loops_ = 1;
  // Work that handlers leave to their network thread; made before the threads run it.
  std::unique_ptr<detail::LoopCover> cover_;
  tcp::acceptor acceptor_;
  tcp protocol_ = tcp::v4();  // of the listener, for the connections it accepts
  // Waits before accepting again after a failed accept (out of descriptors), never spinning.
  asio::steady_timer accept_retry_;
  // Closes connections left idle past the header timeout after a worker answered on them
  // (their loop set no timer for the wait, see Connection::SendDirect).
  asio::steady_timer idle_sweep_;
  std::atomic<int> port_{0};
  base::OwnListener listed_;  // under mu_
  std::vector<std::thread> threads_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool listening_ = false;
  bool shutting_down_ = false;
  // shutting_down_ for the workers that answer directly, read under a connection's lock.
  std::atomic<bool> stopping_{false};
  bool serving_ = false;
  std::optional<base::Error> serve_error_;
  // By arrival: the first one is the longest open.
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::uint64_t next_connection_ = 0;
  // Exchanges check this before posting work, so that none posts into a torn-down loop.
  std::shared_mutex life_mu_;
  bool alive_ = true;

  void Accept();
  void RetryAccept();
  void SweepIdle();
  void OnAccepted(beast::error_code ec, tcp::socket socket, std::size_t loop);
  // The loop of the next connection, in turn, by number (0 for io_).
  std::size_t NextLoop();
  asio::io_context& LoopAt(std::size_t loop) { return loop == 0 ? io_ : *more_io_[loop - 1]; }
  // Under mu_: whether a new connection may stay, closing the longest-open idle one when the
  // bound is reached. False when the bound is reached and every connection is busy.
  // Counts a descriptor for it from the process's budget, or takes over an idle one's.
  bool MakeRoom();
  // Under mu_: closes an idle connection, giving its descriptor back when `give_back`.
  bool EvictIdle(bool give_back);
  void Forget(std::uint64_t seq);
  void StopThreads();
};

class Server::Impl::Exchange : public ResponseWriter,
                               public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::weak_ptr<Impl> server, std::weak_ptr<Connection> conn, bool keep_alive)
      : server_(std::move(server)), conn_(std::move(conn)), keep_alive_(keep_alive) {}

  void SetHeader(std::string name, std::string value) override {
    std::lock_guard lock(mu_);
    headers_.Set(std::move(name), std::move(value));
  }
  void Send(int status, std::string content_type, std::string body) override;
  void StartStream(int status, std::string content_type) override;
  bool Write(std::string data) override;
  void End() override;
  void Drop() override;
  bool Closed() const override { return closed_.load(); }
  void OnClose(std::function<void()> fn) override;

  // Strand side.
  void Abort();  // the peer went away or the server closes the connection
  bool streaming() const { return streaming_.load(); }
  bool started() const { return started_.load(); }

 private:
  std::string HeaderBlock(int status, const std::string& content_type, bool chunked,
                          std::size_t length);
  bool Post(std::function<void(Connection&)> fn);
  void Finish();

  std::weak_ptr<Impl> server_;
  std::weak_ptr<Connection> conn_;
  const bool keep_alive_;
  std::mutex mu_;
  Headers headers_;
  std::vector<std::function<void()>> on_close_;
  std::atomic<bool> started_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> closed_{false};
  friend class Connection;
};

class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket, std::uint64_t seq, std::size_t loop)
      : seq_(seq), loop_(loop), server_(server), stream_(std::move(socket)) {
    fd_ = stream_.socket().native_handle();
    beast::error_code ec;
    const auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

  // Strand side.
  void ReadHeader();
  // Serves a request that the buffer holds whole; false when more of it must be read.
  bool ParseBuffered();
  void OnHeader(beast::error_code ec);
  void OnBody(beast::error_code ec);
  void Dispatch();
  void Watch();
  void Queue(std::string bytes, bool last);
  void Flush();
  void ExchangeDone(bool keep_alive);
  void Close();
  // Closes the connection once the queued bytes went out.
  void CloseAfterFlush();
  // Ends an open stream or closes an idle connection; requests in progress go on.
  void Quiesce();
  void ForceClose() { Close(); }
  // Closes the connection when it still waits for a request after an answer written by a
  // worker, since `since` (steady-clock nanoseconds) or earlier.
  void CloseIfIdleSince(std::int64_t since);

  // Any thread. Writes as much of a whole response as the socket takes at once, when the
  // exchange in progress may be answered that way, and returns the bytes written; the rest
  // is for Queue. Once all of it went out the connection waits for its next request on the
  // read that watches it, and the loop's thread need not wake at all for this answer.
  std::size_t SendDirect(std::string_view bytes);
  // Steady-clock nanoseconds since which the connection waits after a direct answer; 0 when not.
  std::int64_t idle_since() const { return idle_since_.load(); }

  asio::any_io_executor executor() { return stream_.get_executor(); }
  // Waiting for a request: nothing would be lost by closing it.
  bool idle() const { return idle_.load(); }
  const std::uint64_t seq_;
  const std::size_t loop_;

 private:
  void SendError(int status, const std::string& text);

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_;
  std::shared_ptr<Exchange> exchange_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool last_queued_ = false;
  bool close_after_flush_ = false;
  bool watching_ = false;
  bool resume_after_watch_ = false;
  bool reading_header_ = false;
  std::atomic<bool> idle_{true};
  bool closed_ = false;
  std::array<char, 4096> watch_buf_{};
  int fd_ = -1;
  // Shared by the loop and the worker that answers; guards the socket against being closed
  // under a direct write.
  std::mutex direct_mu_;
  // The exchange in progress may be answered directly: a handler runs, nothing is queued or
  // being written, no byte of a next request has arrived, the socket is open.
  bool direct_ok_ = false;
  // A direct answer went out whole; the next read's completion starts the next exchange.
  bool answered_ = false;
  std::atomic<std::int64_t> idle_since_{0};
};

namespace {
std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// ---- Exchange ----

std::string Server::Impl::Exchange::HeaderBlock(int status, const std::string& content_type,
                                                bool chunked, std::size_t length) {
  std::string out = StatusLine(status);
  std::lock_guard lock(mu_);
  for (const auto& [name, value] : headers_.fields())
    out += name + ": " + value + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\nCache-Control: no-cache\r\n";
  } else {
    out += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (!keep_alive_) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

bool Server::Impl::Exchange::Post(std::function<void(Connection&)> fn) {
  auto server = server_.lock();
  if (!server) return false;
  std::shared_lock life(server->life_mu_);
  if (!server->alive_) return false;
  auto conn = conn_.lock();
  if (!conn) return false;
  asio::post(conn->executor(), [conn, fn = std::move(fn)] { fn(*conn); });
  return true;
}

void Server::Impl::Exchange::Send(int status, std::string content_type, std::string body) {
  if (closed_ || started_.exchange(true)) return;
  ended_ = true;
  std::string bytes = HeaderBlock(status, content_type, false, body.size()) + body;
  if (keep_alive_) {
    if (auto server = server_.lock()) {
      std::shared_lock life(server->life_mu_);
      auto conn = conn_.lock();
      const std::size_t sent = server->alive_ && conn ? conn->SendDirect(bytes) : 0;
      if (sent == bytes.size()) {
        life.unlock();
        return Finish();
      }
      bytes.erase(0, sent);
    }
  }
  if (!Post([bytes = std::move(bytes)](Connection& c) mutable { c.Queue(std::move(bytes), true); }))
    Abort();
}

void Server::Impl::Exchange::StartStream(int status, std::string content_type) {
  if (closed_ || started_.exchange(true)) return;
  streaming_ = true;
  std::string bytes = HeaderBlock(status, content_type, true, 0);
  if (!Post(
          [bytes = std::move(bytes)](Connection& c) mutable { c.Queue(std::move(bytes), false); }))
    Abort();
}

bool Server::Impl::Exchange::Write(std::string data) {
  if (closed_ || ended_ || !streaming_ || data.empty()) return !closed_ && !ended_ && streaming_;
  std::string chunk = Hex(data.size()) + "\r\n" + data + "\r\n";
  return Post(
      [chunk = std::move(chunk)](Connection& c) mutable { c.Queue(std::move(chunk), false); });
}

void Server::Impl::Exchange::End() {
  if (closed_ || !started_ || ended_.exchange(true)) return;
  if (!Post([](Connection& c) { c.Queue("0\r\n\r\n", true); })) Abort();
}

void Server::Impl::Exchange::Drop() {
  if (closed_ || ended_.exchange(true)) return;
  if (!Post([](Connection& c) { c.CloseAfterFlush(); })) Abort();
}

void Server::Impl::Exchange::OnClose(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      on_close_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void Server::Impl::Exchange::Finish() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (closed_.exchange(true)) return;
    callbacks.swap(on_close_);
  }
  for (auto& fn : callbacks)
    fn();
}

void Server::Impl::Exchange::Abort() {
  ended_ = true;
  Finish();
}

// ---- Connection ----

void Server::Impl::Connection::ReadHeader() {
  if (closed_) return;
  bool shutting_down;
  {
    std::lock_guard lock(server_.mu_);
    shutting_down = server_.shutting_down_;
  }
  // Close() forgets the connection under the same lock, so it runs after the lock is let go.
  if (shutting_down) return Close();
  parser_.emplace();
  parser_->body_limit(server_.options_.body_limit);
  if (buffer_.size() > 0 && ParseBuffered()) return;
  reading_header_ = true;
  // Only a connection that has not started a request yet counts as idle: one whose header
  // is partly here may be a slow client, and the header timeout bounds it anyway.
  idle_ = buffer_.size() == 0;
  stream_.expires_after(server_.options_.read_header_timeout);
  bhttp::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

// A kept-alive peer's next request has mostly arrived whole by the time the last answer's
// read hands it over: parsed here, it is served in this turn instead of after two more
// rounds of the loop (each with its poll of the sockets).
bool Server::Impl::Connection::ParseBuffered() {
  beast::error_code ec;
  while (buffer_.size() > 0 && !parser_->is_done()) {
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) return false;
    if (ec || used == 0) break;
  }
  if (ec == bhttp::error::body_limit) {
    SendError(413, "request body too large");
    return true;
  }
  if (ec) {
    Close();
    return true;
  }
  if (!parser_->is_done()) return false;
  idle_ = false;
  stream_.expires_never();
  Dispatch();
  return true;
}

void Server::Impl::Connection::OnHeader(beast::error_code ec) {
  reading_header_ = false;
  idle_ = false;
  if (ec == bhttp::error::body_limit) return SendError(413, "request body too large");
  if (ec) return Close();
  stream_.expires_after(server_.options_.body_timeout);
  auto& req = parser_->get();
  if (bhttp::token_list(req[bhttp::field::expect]).exists("100-continue")) {
    out_.push_back("HTTP/1.1 100 Continue\r\n\r\n");
    Flush();
  }
  bhttp::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec2, std::size_t) { self->OnBody(ec2); });
}

void Server::Impl::Connection::OnBody(beast::error_code ec) {
  if (ec == bhttp::error::body_limit) return SendError(413, "request body too large");
  if (ec) return Close();
  stream_.expires_never();
  Dispatch();
}

void Server::Impl::Connection::SendError(int status, const std::string& text) {
  exchange_ = std::make_shared<Exchange>(server_.shared_from_this(), weak_from_this(), false);
  exchange_->Send(status, "text/plain; charset=utf-8", text + "\n");
}

void Server::Impl::Connection::Dispatch() {
  auto message = parser_->release();
  Request req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  const std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : message) {
    req.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(message.body());
  req.remote = remote_;
  exchange_ = std::make_shared<Exchange>(server_.shared_from_this(), weak_from_this(),
                                         message.keep_alive());
  auto exchange = exchange_;
  {
    std::lock_guard lock(direct_mu_);
    direct_ok_ = !writing_ && out_.empty() && buffer_.size() == 0;
    answered_ = false;
  }
  Watch();
  const DispatchSite site{server_.cover_.get(), &server_.stopping_, loop_};
  const DispatchSite* outer = std::exchange(t_dispatch, &site);
  try {
    server_.handler_(req, exchange);
  } catch (const std::exception& e) {
    exchange->Send(500, "text/plain; charset=utf-8", "internal error\n");
  }
  t_dispatch = outer;
}

// While a handler works or a stream is open, a read notices a peer that goes away.
// Bytes that arrive meanwhile belong to the next request and are kept for it.
void Server::Impl::Connection::Watch() {
  if (watching_ || closed_) return;
  watching_ = true;
  stream_.expires_never();
  stream_.async_read_some(asio::buffer(watch_buf_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->watching_ = false;
                            if (n > 0) {
                              auto dest = self->buffer_.prepare(n);
                              std::memcpy(dest.data(), self->watch_buf_.data(), n);
                              self->buffer_.commit(n);
                            }
                            if (self->resume_after_watch_) {
                              self->resume_after_watch_ = false;
                              if (ec && ec != asio::error::operation_aborted) return self->Close();
                              return self->ReadHeader();
                            }
                            bool answered;
                            {
                              std::lock_guard lock(self->direct_mu_);
                              answered = std::exchange(self->answered_, false);
                              // Bytes of a next request: its exchange must not begin before
                              // this one is over, so the answer goes through the loop.
                              if (n > 0) self->direct_ok_ = false;
                            }
                            if (answered) {
                              self->idle_since_ = 0;
                              self->exchange_.reset();
                              if (ec && n == 0) return self->Close();
                              return self->ReadHeader();
                            }
                            if (ec) return self->Close();
                            if (self->buffer_.size() < 65536) self->Watch();
                          });
}

std::size_t Server::Impl::Connection::SendDirect(std::string_view bytes) {
  std::lock_guard lock(direct_mu_);
  if (!direct_ok_ || server_.stopping_.load()) return 0;
  direct_ok_ = false;
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n <= 0) return 0;  // the loop writes it and meets the error, if any, itself
  const auto sent = static_cast<std::size_t>(n);
  if (sent == bytes.size()) {
    answered_ = true;
    idle_ = true;
    idle_since_ = SteadyNanos();
  }
  return sent;
}

void Server::Impl::Connection::CloseIfIdleSince(std::int64_t since) {
  {
    std::lock_guard lock(direct_mu_);
    if (!answered_) return;
  }
  const std::int64_t at = idle_since_.load();
  if (at != 0 && at <= since) Close();
}

void Server::Impl::Connection::Queue(std::string bytes, bool last) {
  if (closed_ || last_queued_) return;
  {
    std::lock_guard lock(direct_mu_);
    direct_ok_ = false;
  }
  out_.push_back(std::move(bytes));
  if (last) last_queued_ = true;
  Flush();
}

void Server::Impl::Connection::Flush() {
  if (writing_ || out_.empty() || closed_) return;
  writing_ = true;
  // Everything queued goes out in one write: a stream's pieces often come together.
  std::vector<asio::const_buffer> pieces;
  pieces.reserve(out_.size());
  for (const std::string& piece : out_)
    pieces.emplace_back(asio::buffer(piece));
  asio::async_write(
      stream_, pieces,
      [self = shared_from_this(), n = pieces.size()](beast::error_code ec, std::size_t) {
        self->writing_ = false;
        // Pieces queued meanwhile stay; the deque keeps elements in place.
        self->out_.erase(self->out_.begin(), self->out_.begin() + static_cast<std::ptrdiff_t>(n));
        if (ec) return self->Close();
        if (!self->out_.empty()) return self->Flush();
        if (self->close_after_flush_) return self->Close();
        if (self->last_queued_) {
          self->last_queued_ = false;
          const bool keep = self->exchange_ && self->exchange_->keep_alive_;
          self->ExchangeDone(keep);
        }
      });
}

void Server::Impl::Connection::CloseAfterFlush() {
  close_after_flush_ = true;
  if (!writing_ && out_.empty()) Close();
}

void Server::Impl::Connection::ExchangeDone(bool keep_alive) {
  auto exchange = std::move(exchange_);
  if (exchange) exchange->Finish();
  bool shutting_down;
  {
    std::lock_guard lock(server_.mu_);
    shutting_down = server_.shutting_down_;
  }
  if (!keep_alive || shutting_down) return Close();
  if (watching_) {
    resume_after_watch_ = true;
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
    return;
  }
  ReadHeader();
}

void Server::Impl::Connection::Close() {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard lock(direct_mu_);
    direct_ok_ = false;
    answered_ = false;
  }
  idle_since_ = 0;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  if (auto exchange = std::move(exchange_)) exchange->Abort();
  server_.Forget(seq_);
}

void Server::Impl::Connection::Quiesce() {
  if (closed_) return;
  bool answered;
  {
    std::lock_guard lock(direct_mu_);
    answered = answered_;
  }
  if (reading_header_ || !exchange_ || answered) return Close();
  if (exchange_->streaming()) {
    exchange_->ended_ = true;
    Queue("0\r\n\r\n", true);
  }
}

// ---- Impl ----

Server::Impl::~Impl() {
  {
    std::unique_lock life(life_mu_);
    alive_ = false;
  }
  StopThreads();
}

void Server::Impl::StopThreads() {
  io_.stop();
  for (auto& io : more_io_)
    io->stop();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  threads_.clear();
  if (cover_) cover_->Stop();
}

base::Status Server::Impl::Listen() {
  std::lock_guard lock(mu_);
  // A shut-down server stays closed: listening now would leave a port that nobody stops.
  if (shutting_down_) return base::Error(std::string(kServerClosed));
  if (listening_) return base::Ok();
  auto parts = SplitHostPort(options_.address);
  if (!parts.ok()) return parts.error();
  auto [host, port] = *parts;
  if (host.empty()) host = "0.0.0.0";
  beast::error_code ec;
  tcp::resolver resolver(io_);
  auto results = resolver.resolve(host, port, ec);
  if (ec || results.empty())
    return base::Error("listen tcp " + options_.address + ": " + ec.message());
  // One address is bound: for a name with several (localhost), its IPv4 one.
  tcp::endpoint endpoint = results.begin()->endpoint();
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) {
      endpoint = r.endpoint();
      break;
    }
  }
  if (const int fd = OpenCloseOnExec(endpoint.protocol().family()); fd < 0) {
    ec.assign(errno, beast::system_category());
  } else {
    acceptor_.assign(endpoint.protocol(), fd, ec);
    if (ec) ::close(fd);
  }
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    return base::Error("listen tcp " + options_.address + ": " + ec.message());
  }
  port_ = acceptor_.local_endpoint().port();
  if (options_.own_listener) listed_ = base::OwnListener(port_);
  protocol_ = endpoint.protocol();
  listening_ = true;
  const int n = std::max(1, options_.threads);
  std::vector<asio::io_context*> loops = {&io_};
  for (auto& io : more_io_)
    loops.push_back(io.get());
  cover_ = std::make_unique<detail::LoopCover>(std::move(loops));
  live_loops_ = static_cast<std::size_t>(n);
  // Out of threads (or memory for them) is reported, not a reason to end the process; one
  // network thread is enough to serve.
  for (int i = 0; i < n; ++i) {
    asio::io_context& io = i == 0 ? io_ : *more_io_[i - 1];
    try {
      // A loop with no connection yet waits for one; only StopThreads ends it.
      threads_.emplace_back([this, &io, i] {
        auto work = asio::make_work_guard(io);
        cover_->Run(static_cast<std::size_t>(i));
      });
    } catch (const std::system_error& e) {
      if (!threads_.empty()) {
        live_loops_ = threads_.size();  // connections go to running loops only
        break;
      }
      beast::error_code ignored;
      acceptor_.close(ignored);
      listening_ = false;
      return base::Error("listen tcp " + options_.address + ": " + e.what());
    }
  }
  Accept();
  SweepIdle();
  return base::Ok();
}

void Server::Impl::Accept() {
  // Raw `this`: the loop and its handlers die with this object, never after it.
  acceptor_.async_wait(tcp::acceptor::wait_read, [self = this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
    // accept4 marks the connection close-on-exec as it is made (see OpenCloseOnExec).
    int fd = -1;
    if (!ec) {
      fd = ::accept4(self->acceptor_.native_handle(), nullptr, nullptr,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0 &&
          (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) {
        return self->Accept();  // the client left before we took it
      }
      if (fd < 0) ec.assign(errno, beast::system_category());
    }
    const std::size_t loop = fd < 0 ? 0 : self->NextLoop();
    tcp::socket socket(asio::make_strand(self->LoopAt(loop)));
    if (fd >= 0) {
      socket.assign(self->protocol_, fd, ec);
      if (ec) ::close(fd);
    }
    self->OnAccepted(ec, std::move(socket), loop);
  });
}

void Server::Impl::OnAccepted(beast::error_code ec, tcp::socket socket, std::size_t loop) {
  if (ec) {
    // Out of descriptors, most likely: give back an idle connection's and try again a
    // little later instead of failing the same accept in a busy loop.
    {
      std::lock_guard lock(mu_);
      if (shutting_down_) return;
      EvictIdle(true);
    }
    return RetryAccept();
  }
  // Streams go out in small pieces; batching them would cost each answer tens of
  // milliseconds against delayed acknowledgements.
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mu_);
    if (shutting_down_) return;
    if (MakeRoom()) {
      const std::uint64_t seq = next_connection_++;
      conn = std::make_shared<Connection>(*this, std::move(socket), seq, loop);
      connections_.emplace(seq, conn);
      ++g_open_connections;
    }
  }
  if (conn) {
    conn->Start();
  } else {
    socket.close(ignored);  // every connection is busy: refuse this one
  }
  Accept();
}

std::size_t Server::Impl::NextLoop() {
  return next_loop_++ % live_loops_;
}

void Server::Impl::RetryAccept() {
  accept_retry_.expires_after(std::chrono::milliseconds(50));
  accept_retry_.async_wait([self = this](beast::error_code ec) {
    if (!ec && self->acceptor_.is_open()) self->Accept();
  });
}

void Server::Impl::SweepIdle() {
  const auto timeout = std::max(options_.read_header_timeout, std::chrono::milliseconds(1));
  idle_sweep_.expires_after(timeout / 2);
  idle_sweep_.async_wait([self = this, timeout](beast::error_code ec) {
    if (ec) return;
    const std::int64_t since =
        SteadyNanos() - std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    {
      std::lock_guard lock(self->mu_);
      if (self->shutting_down_) return;
      for (const auto& [seq, c] : self->connections_) {
        const std::int64_t at = c->idle_since();
        if (at != 0 && at <= since)
          asio::post(c->executor(), [c, since] { c->CloseIfIdleSince(since); });
      }
    }
    self->SweepIdle();
  });
}

bool Server::Impl::MakeRoom() {
  if (connections_.size() < options_.max_connections &&
      base::TakeDescriptors(1, base::DescriptorUse::kServing)) {
    return true;
  }
  // The newcomer takes over the descriptor of an idle connection, which goes.
  return EvictIdle(false);
}

bool Server::Impl::EvictIdle(bool give_back) {
  for (auto& [seq, c] : connections_) {
    if (!c->idle()) continue;
    auto victim = c;
    // Out of the count now, so that one idle connection is never chosen twice; its close on
    // its own strand forgets it for good.
    connections_.erase(seq);
    --g_open_connections;
    if (give_back) base::GiveDescriptors();
    cv_.notify_all();
    asio::post(victim->executor(), [victim] { victim->ForceClose(); });
    return true;
  }
  return false;
}

void Server::Impl::Forget(std::uint64_t seq) {
  std::lock_guard lock(mu_);
  if (connections_.erase(seq) > 0) {
    --g_open_connections;
    base::GiveDescriptors();
  }
  cv_.notify_all();
}

base::Status Server::Impl::Serve() {
  TRY(Listen());
  std::unique_lock lock(mu_);
  serving_ = true;
  cv_.wait(lock, [&] { return shutting_down_ || serve_error_.has_value(); });
  serving_ = false;
  if (serve_error_) return *serve_error_;
  return base::Error(std::string(kServerClosed));
}

base::Status Server::Impl::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mu_);
    if (shutting_down_) return base::Ok();
    shutting_down_ = true;
    stopping_ = true;
    for (const auto& [seq, c] : connections_)
      open.push_back(c);
    cv_.notify_all();
  }
  asio::post(io_, [self = this] {
    beast::error_code ignored;
    self->acceptor_.close(ignored);
    self->accept_retry_.cancel();
    self->idle_sweep_.cancel();
  });
  for (auto& c : open)
    asio::post(c->executor(), [c] { c->Quiesce(); });
  bool drained;
  {
    std::unique_lock lock(mu_);
    drained = cv_.wait_until(lock, deadline, [&] { return connections_.empty(); });
    open.clear();
    for (const auto& [seq, c] : connections_)
      open.push_back(c);
  }
  for (auto& c : open)
    asio::post(c->executor(), [c] { c->ForceClose(); });
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(1), [&] { return connections_.empty(); });
  }
  {
    std::unique_lock life(life_mu_);
    alive_ = false;
  }
  StopThreads();
  // The close posted above may not have run before the loop stopped, and a response writer
  // still held elsewhere keeps this object (and so the acceptor) alive: the port must be
  // free when Shutdown returns. No loop thread runs any more, so closing here races nothing.
  {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }
  {
    std::lock_guard lock(mu_);
    listed_ = base::OwnListener();
  }
  if (!drained) return base::Error("context deadline exceeded");
  return base::Ok();
}

// ---- Server ----

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() {
  if (impl_) {
    bool listening;
    {
      std::lock_guard lock(impl_->mu_);
      listening = impl_->listening_ && !impl_->shutting_down_;
    }
    if (listening) (void)impl_->Shutdown(std::chrono::steady_clock::now());
    impl_->StopThreads();
  }
}

base::Status Server::Listen() {
  return impl_->Listen();
}
base::Status Server::Serve() {
  return impl_->Serve();
}
base::Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}
int Server::port() const {
  return impl_->port_.load();
}
const std::string& Server::address() const {
  return impl_->options_.address;
}

}  // namespace platform::http
