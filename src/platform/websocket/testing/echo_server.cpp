/*
 * Runs a websocket server on a loopback port for tests. The constructor binds and starts the
 * accept thread; each client then gets a thread in which Serve() does the TLS handshake if a
 * certificate was given, and Talk() upgrades the connection, echoes messages and obeys the text
 * commands "close" and "flood". Events are recorded under mu, and each change wakes WaitFor(). The
 * destructor shuts the sockets down to free blocked calls, then joins the threads.
 */
#include "platform/websocket/testing/echo_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform::websocket::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = net::ip::tcp;

// Each connection runs on its own thread with blocking calls; the server ends
// them by shutting their sockets down through a duplicate descriptor, which
// stays valid (and never names another socket) even after the thread's stream
// has closed its own.
struct EchoServer::State {
  struct Client {
    tcp::socket socket;
    int shutdown_fd = -1;
    std::thread thread;
  };

  net::io_context io;
  std::optional<net::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  ServerEvents events;
  std::function<bool()> reader_stopped;
  // A list, because each thread keeps a reference to its Client while further ones are added.
  std::list<Client> clients;
  bool stopping = false;

  template <typename Fn>
  void Record(Fn&& change) {
    std::lock_guard lock(mu);
    change(events);
    cv.notify_all();
  }

  void AcceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // Taken after the blocking accept. A client is thus either in the list before the destructor
      // walks it, or sees stopping and is turned away.
      std::lock_guard lock(mu);
      if (ec || stopping) return;
      Client& client = clients.emplace_back(Client{std::move(socket), -1, {}});
      client.shutdown_fd = ::dup(client.socket.native_handle());
      client.thread = std::thread([this, &client] { Serve(client.socket); });
    }
  }

  void Serve(tcp::socket& socket) {
    try {
      if (tls) {
        ws::stream<net::ssl::stream<tcp::socket&>> stream(socket, *tls);
        stream.next_layer().handshake(net::ssl::stream_base::server);
        Talk(stream);
      } else {
        ws::stream<tcp::socket&> stream(socket);
        Talk(stream);
      }
    } catch (const std::exception&) {
      // A client that failed its handshake or vanished; nothing to record.
    }
  }

  // False when the client stopped reading: a flood that makes no progress for
  // half a second, from a client that the test says stopped, is cut off with
  // its connection.
  template <class Stream>
  bool Flood(Stream& stream, const std::string& args) {
    // Copied so that the watchdog can call it without holding mu.
    std::function<bool()> reader_stopped;
    {
      std::lock_guard lock(mu);
      reader_stopped = this->reader_stopped;
    }
    std::istringstream command(args);
    std::size_t count = 0;
    std::size_t bytes = 0;
    // "flood 100 65536" arrives here as "100 65536" and sends 100 binary messages of 65536 bytes
    // each.
    command >> count >> bytes;
    const int fd = beast::get_lowest_layer(stream).native_handle();
    std::mutex progress_mu;
    std::condition_variable progress_cv;
    std::size_t sent = 0;
    bool over = false;
    bool cut = false;
    // A blocked write cannot time itself out, so a second thread watches sent. If it is 3 at one
    // look and still 3 half a second later, the socket is shut down and the write fails; at 4, the
    // watch goes on. With no reader_stopped set, the lack of progress is enough.
    std::thread watchdog([&] {
      std::unique_lock lock(progress_mu);
      for (std::size_t seen = 0; !over; seen = sent) {
        progress_cv.wait_for(lock, std::chrono::milliseconds(500));
        if (!over && sent == seen && (!reader_stopped || reader_stopped())) {
          cut = true;
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
      }
    });
    const std::string data(bytes, 'f');
    stream.binary(true);
    beast::error_code ec;
    for (std::size_t i = 0; i < count && !ec; ++i) {
      stream.write(net::buffer(data), ec);
      if (ec) break;
      // Counts what the write call accepted, which the client may not have read yet.
      Record([&](ServerEvents& e) { e.flood_bytes += bytes; });
      std::lock_guard lock(progress_mu);
      ++sent;
    }
    {
      std::lock_guard lock(progress_mu);
      over = true;
    }
    progress_cv.notify_all();
    // The watchdog uses locals of this function by reference, so it must end before they do; cut
    // may then be read without the lock.
    watchdog.join();
    if (ec || cut) {
      Record([](ServerEvents& e) { ++e.floods_stalled; });
      return false;
    }
    Record([](ServerEvents& e) { ++e.floods_done; });
    return true;
  }

  // Reads the HTTP request itself instead of leaving that to accept(), so it can refuse a target
  // and record the headers before the upgrade.
  template <class Stream>
  void Talk(Stream& stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream.next_layer(), buffer, request);
    // Gives clients a handshake that fails with a real HTTP status, here 403.
    if (request.target() == "/forbidden") {
      http::response<http::string_body> refusal(http::status::forbidden, request.version());
      refusal.body() = "forbidden";
      refusal.prepare_payload();
      http::write(stream.next_layer(), refusal);
      return;
    }
    std::map<std::string, std::string> headers;
    // If a field is repeated, its last value is the one recorded.
    for (const auto& field : request) {
      headers[std::string(field.name_string())] = std::string(field.value());
    }
    // Called from within stream.read(), so pings are counted only while this thread is reading.
    // The stream sends the pongs itself.
    stream.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::ping) Record([](ServerEvents& e) { ++e.pings; });
    });
    // 0 lifts the library's size limit, so large messages can be echoed.
    stream.read_message_max(0);
    // Recorded before answering, so a client that is through its handshake
    // always finds it.
    Record([&](ServerEvents& e) {
      ++e.upgrades;
      e.last_headers = std::move(headers);
    });
    stream.accept(request);

    for (;;) {
      beast::flat_buffer message;
      beast::error_code ec;
      stream.read(message, ec);
      if (ec == ws::error::closed) {
        const auto& reason = stream.reason();
        Record([&](ServerEvents& e) {
          e.closes.push_back({static_cast<int>(reason.code),
                              std::string(reason.reason.data(), reason.reason.size())});
        });
        return;
      }
      if (ec) {
        // Code -1 marks a connection that ended without a close frame.
        Record([&](ServerEvents& e) { e.closes.push_back({-1, ec.message()}); });
        return;
      }
      Record([](ServerEvents& e) { ++e.messages; });
      const bool text = stream.got_text();
      const std::string payload = beast::buffers_to_string(message.data());
      // "close 1001 going away" closes with code 1001 and the reason "going away". A close started
      // here is not added to closes.
      if (text && payload.rfind("close ", 0) == 0) {
        std::istringstream command(payload.substr(6));
        int code = 0;
        std::string reason;
        command >> code;
        std::getline(command >> std::ws, reason);
        ws::close_reason close(static_cast<std::uint16_t>(code));
        close.reason = reason;
        stream.close(close, ec);
        return;
      }
      if (text && payload.rfind("flood ", 0) == 0) {
        if (!Flood(stream, payload.substr(6))) return;
        continue;
      }
      // The echo goes back as the type it came in, text or binary.
      stream.text(text);
      stream.write(message.data(), ec);
      if (ec) return;
    }
  }
};

EchoServer::EchoServer(std::optional<Certificate> tls) : state_(std::make_unique<State>()) {
  if (tls) {
    state_->tls.emplace(net::ssl::context::tls_server);
    state_->tls->use_certificate_chain(net::buffer(tls->cert_pem));
    state_->tls->use_private_key(net::buffer(tls->key_pem), net::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which port() reads back.
  const tcp::endpoint local(net::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(local.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(local);
  // Listening starts before the constructor returns, so a client can connect at once, even if the
  // accept thread has not run yet.
  state_->acceptor.listen();
  state_->accept_thread = std::thread([state = state_.get()] { state->AcceptLoop(); });
}

EchoServer::~EchoServer() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& client : state_->clients)
      ::shutdown(client.shutdown_fd, SHUT_RDWR);
  }
  // mu must be free by now, since the accept loop takes it before it can see stopping. Once that
  // thread has ended the list no longer grows, so it is walked without the lock.
  state_->accept_thread.join();
  for (auto& client : state_->clients) {
    client.thread.join();
    ::close(client.shutdown_fd);
  }
}

int EchoServer::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string EchoServer::URL(std::string_view path, std::string_view host) const {
  return std::string(state_->tls ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(port()) + std::string(path);
}

// done runs with mu held, so it must look only at its argument; calling events() from it would
// deadlock. Returns false if the limit passes first.
bool EchoServer::WaitFor(const std::function<bool(const ServerEvents&)>& done,
                         std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return done(state_->events); });
}

ServerEvents EchoServer::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

// Applies to floods that start later, as a running one has its own copy.
void EchoServer::SetReaderStopped(std::function<bool()> stopped) {
  std::lock_guard lock(state_->mu);
  state_->reader_stopped = std::move(stopped);
}

}  // namespace platform::websocket::testing
